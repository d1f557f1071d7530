import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Preview, SourcePhase } from '../lib/records';
import { cleanup } from '../test/dom';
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
