import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppInfo, Preview, SourcePhase } from '../lib/records';
import { cleanup } from '../test/dom';
import { make_info } from '../test/fixtures';
import { settle } from '../test/fake_bridge';
import { open_page, page_bridge } from '../test/page';
import { RecordingContext } from '../test/recording_context';

let frames: FrameRequestCallback[] = [];
let ctx: RecordingContext;

beforeEach(() => {
  frames = [];
  ctx = new RecordingContext();
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.stubGlobal('fetch', async (url: string) => ({ ok: true, status: 200, blob: async () => url }));
  vi.stubGlobal('createImageBitmap', async (url: string) => ({ url, close() {} }));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function paint(): Promise<void> {
  await settle();
  flushSync();
  for (const cb of frames.splice(0)) cb(0);
}

const preview = (seq: number): Preview => ({
  sourceId: 1, seq, width: 960, height: 540, sortRegion: null,
  tracks: [{ id: 4, label: 'person', peak: 0.9, bbox: [0.1, 0.1, 0.3, 0.5], state: 'confirmed', sort: null, sortSimilarity: null }],
  stats: { analyzeFps: 5, detectMs: 30, processor: 'cpu', sortCounts: [] },
} as unknown as Preview);

// What the live canvas shows after its last paint.
function last_paint() {
  const start = ctx.ops.map((o) => o.name).lastIndexOf('clearRect');
  const ops = ctx.ops.slice(start);
  return { boxes: ops.filter((o) => o.name === 'strokeRect').length, pictures: ops.filter((o) => o.name === 'drawImage').length };
}

describe('Monitor live card', () => {
  it('asks for no picture of a started source before its first preview', async () => {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => (fetched.push(url), { ok: true, status: 200, blob: async () => url }));
    page_bridge();
    await open_page();
    await paint();
    await paint();
    expect(document.querySelectorAll('.card.live canvas')).toHaveLength(1);
    // The program still holds the last picture of the previous run: it must not be shown.
    expect(fetched).toEqual([]);
    expect(last_paint()).toEqual({ boxes: 0, pictures: 0 });
  });

  it.each<[string, SourcePhase]>([
    ['lost feed', { phase: 'source', state: { state: 'reconnecting', message: 'the stream ended', retryIn: 4 } }],
    ['capture failed', { phase: 'source', state: { state: 'failed', message: 'no such file' } }],
    ['models loading again', { phase: 'loadingModels' }],
  ])('shows neither the old picture nor its boxes once the source is not live (%s)', async (_name, phase) => {
    const bridge = page_bridge();
    await open_page();
    bridge.emit('source:phase', { sourceId: 1, phase: { phase: 'source', state: { state: 'running', width: 960, height: 540 } } });
    bridge.emit('preview', preview(3));
    await paint();
    await paint();
    expect(last_paint()).toEqual({ boxes: 1, pictures: 1 });
    bridge.emit('source:phase', { sourceId: 1, phase });
    await paint();
    await paint();
    expect(last_paint()).toEqual({ boxes: 0, pictures: 0 });
  });
});

describe('why a source is not running', () => {
  const NO_FILE: SourcePhase = { phase: 'source', state: { state: 'failed', message: 'no such file: /v/yard.mp4' } };
  const CAUSE = 'Could not open: no such file: /v/yard.mp4';

  // Every place the page shows a source's state: the Monitor's row or card, the side bar's dot, the
  // Sources list's dot.
  function shown_states(root: HTMLElement, name = 'Yard') {
    const row = [...root.querySelectorAll('main table.list tr')].find((r) => r.querySelector('b')?.textContent === name);
    const card = [...root.querySelectorAll('.card.live')].find((c) => c.querySelector('.name')?.textContent === name);
    const side = [...root.querySelectorAll('.side .folder')].find((f) => f.querySelector('.folder__name')?.textContent === name);
    return {
      monitor: (row?.querySelector('.small') ?? card?.querySelector('.stage'))?.textContent ?? null,
      side: side?.querySelector('.dot')?.getAttribute('title') ?? null,
    };
  }

  it('keeps the cause of a failed capture after the stop, on every view, until the source starts again', async () => {
    const bridge = page_bridge();
    const { root, app } = await open_page();
    bridge.answer('app_info', make_info({ running: [] }));
    for (const phase of [{ phase: 'loadingModels' }, NO_FILE, { phase: 'stopped', reason: 'failed' }] as SourcePhase[]) {
      bridge.emit('source:phase', { sourceId: 1, phase });
    }
    await paint();
    expect(shown_states(root)).toEqual({ monitor: `File: yard.mp4 · ${CAUSE}`, side: CAUSE });
    app.show_view('sources');
    await paint();
    const dot = [...root.querySelectorAll('main table.list tr')].find((r) => r.textContent?.includes('Yard'))?.querySelector('.dot');
    expect(dot?.classList.contains('bad')).toBe(true);
    expect(dot?.getAttribute('title')).toBe(CAUSE);

    // Started again: the old cause goes.
    bridge.answer('app_info', make_info());
    await app.launch_source(1);
    app.show_view('monitor');
    await paint();
    expect(shown_states(root)).toEqual({ monitor: 'Loading the models', side: null });
  });

  it.each<[string, Partial<AppInfo>, { monitor: string; side: string | null }, string]>([
    [
      'an autostart source whose file was moved',
      { running: [], phases: [{ sourceId: 1, phase: { phase: 'stopped', reason: 'failed' }, failure: NO_FILE }] },
      { monitor: `File: yard.mp4 · ${CAUSE}`, side: CAUSE },
      '0 running · 2 events today',
    ],
    [
      'a source that runs',
      { phases: [{ sourceId: 1, phase: { phase: 'source', state: { state: 'running', width: 960, height: 540 } }, failure: null }] },
      { monitor: 'Live 960x540', side: null },
      '1 running · 2 events today',
    ],
    [
      'a running source whose capture failed',
      { phases: [{ sourceId: 1, phase: NO_FILE, failure: NO_FILE }] },
      { monitor: CAUSE, side: CAUSE },
      '0 running · 1 with a problem · 2 events today',
    ],
  ])('a page loaded after the events shows what they said (%s)', async (_name, info, states, header) => {
    page_bridge({ app_info: make_info(info) });
    const { root } = await open_page();
    await paint();
    expect(shown_states(root)).toEqual(states);
    expect(root.querySelector('header .who')?.textContent).toBe(header);
  });
});
