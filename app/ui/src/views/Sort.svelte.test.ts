import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { make_info } from '../test/fixtures';
import { button, buttons, cleanup, click, text } from '../test/dom';
import { reject, settle } from '../test/fake_bridge';
import { main, open_page, page_bridge, step, type_into } from '../test/page';
import type { AppInfo, Box, Preview, Rule, SourceRecord, Track } from '../lib/records';
import { GRAB_COLOR } from '../lib/sort';
import { STRICTNESS_SETTLE_MS } from '../lib/state/sort.svelte';
import { RecordingContext } from '../test/recording_context';

const a: SourceRecord = { id: 1, name: 'Belt', kind: { type: 'webcam', device: 'USB Cam' }, config: { model: 'standard', width: 960, sort: null } };
const b2: SourceRecord = {
  id: 2, name: 'Tray', kind: { type: 'file', path: '/v/t.mp4', realtime: true },
  config: { model: 'standard', sort: { enabled: true, region: [0.1, 0.1, 0.5, 0.5], intervalMs: 250, strictness: 0.7 } },
};

function info(sources: SourceRecord[], running: number[], sort_pack = true): AppInfo {
  const i = make_info({ sources, running });
  i.packs[3].installed = sort_pack;
  return i;
}

const LABELS = [{ id: 1, name: 'good', examples: 1 }, { id: 2, name: 'bad', examples: 0 }];

const track = (id: number, bbox: Box, state = 'confirmed') => ({ id, label: 'person', peak: 0.9, bbox, state, sort: null, sortSimilarity: null }) as Track;

function preview(sourceId: number, tracks: Track[] = [], sortCounts: [string, number][] = []): Preview {
  return { sourceId, seq: 1, width: 960, height: 540, tracks, sortRegion: null, stats: { analyzeFps: 5, detectMs: 30, processor: 'cpu', sortCounts } };
}

// The preview canvas draws into a recording context, 900 px wide.
function record_canvas(): RecordingContext[] {
  const contexts: RecordingContext[] = [];
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    const self = this as HTMLCanvasElement & { __ctx?: RecordingContext };
    if (!self.__ctx) contexts.push((self.__ctx = new RecordingContext()));
    return self.__ctx as unknown as CanvasRenderingContext2D;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('preview') ? 900 : 0;
  });
  return contexts;
}

const grab_buttons = (root: HTMLElement) => buttons(main(root)).filter((x) => x.textContent!.startsWith('This is ')).map((x) => x.disabled);

async function sort_page(over: Record<string, unknown> = {}) {
  const bridge = page_bridge({
    app_info: info([a, b2], [2]), sort_labels: LABELS, update_source: null, add_sort_label: 3, remove_sort_label: null, grab_example: null,
    sort_examples: [{ id: 9, thumb: '/sort/9.jpg' }, { id: 8, thumb: null }], remove_sort_example: null, ...over,
  });
  const p = await open_page();
  p.app.show_view('sort');
  await step();
  return { b: bridge, ...p };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('choosing a source', () => {
  it.each([
    ['the first with Sort on', [a, b2], 2],
    ['else the first', [a, { ...b2, config: { sort: null } }], 1],
  ])('%s', async (_, sources, id) => {
    const { sort } = await sort_page({ app_info: info(sources as SourceRecord[], []) });
    expect(sort.sort_source_id).toBe(id);
  });

  it('without sources: no form, the labels still work, every grab button is disabled', async () => {
    const { root } = await sort_page({ app_info: info([], []) });
    expect(main(root).querySelector('.field')).toBeNull();
    expect(buttons(main(root)).filter((x) => x.textContent!.startsWith('This is ')).map((x) => [x.textContent, x.disabled])).toEqual([
      ['This is good', true], ['This is bad', true],
    ]);
  });
});

describe('sort settings', () => {
  it('switching Sort on for a source without settings sends the defaults with enabled true and the rest of the source', async () => {
    const { b, root, sort } = await sort_page();
    sort.sort_source_id = 1;
    await step();
    const sw = main(root).querySelector('.field input.switch') as HTMLInputElement;
    expect(text(sw.parentElement)).toBe('Sort mode on for Belt');
    sw.click();
    await step();
    expect(b.of('update_source')[0].args).toEqual({
      id: 1, name: 'Belt', kind: a.kind, config: { model: 'standard', width: 960, sort: { enabled: true, region: null, intervalMs: 500, strictness: 0.5 } },
    });
    expect(text(main(root))).toContain('Start the source to draw the region and grab examples.');
    expect(button(main(root), 'Fixed region (drag on the preview)').disabled).toBe(true);
  });

  it('"Each detected thing" sends region null with enabled true; the slider sends a number', async () => {
    const { b, root } = await sort_page();
    click(button(main(root), 'Each detected thing'));
    await step();
    expect((b.of('update_source')[0].args.config as { sort: unknown }).sort).toEqual({ enabled: true, region: null, intervalMs: 250, strictness: 0.7 });
    const slider = main(root).querySelector('#sort-strictness') as HTMLInputElement;
    expect(slider.value).toBe('0.7');
    type_into(slider, '0.65', 'change');
    slider.dispatchEvent(new FocusEvent('blur'));
    await step();
    expect((b.of('update_source')[1].args.config as { sort: { strictness: unknown } }).sort.strictness).toBe(0.65);
  });

  it('a drawn box is saved from its first two points with Sort on; Cancel sends nothing', async () => {
    const { b, root, sort } = await sort_page();
    click(button(main(root), 'Fixed region (drag on the preview)'));
    expect(button(main(root), 'Use this region').disabled).toBe(true);
    click(button(main(root), 'Cancel'));
    expect(b.of('update_source')).toHaveLength(0);
    click(button(main(root), 'Fixed region (drag on the preview)'));
    sort.region_points = [[0.2, 0.3], [0.6, 0.8]];
    await step();
    click(button(main(root), 'Use this region'));
    await step();
    expect((b.of('update_source')[0].args.config as { sort: unknown }).sort).toEqual({ enabled: true, region: [0.2, 0.3, 0.6, 0.8], intervalMs: 250, strictness: 0.7 });
    expect(sort.drawing_region).toBe(false);
  });

  it('a running source shows its preview and the counts as tiles, in a row that is there before the first counts', async () => {
    const { b, root } = await sort_page();
    const tally = main(root).querySelector('.statgrid.tally');
    expect(tally).not.toBeNull();
    // The row sits between the picture and the labels, so its filling moves no button.
    expect(tally!.compareDocumentPosition(button(main(root), 'This is good')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    b.emit('preview', preview(2, [], [['good', 12], ['bad', 3]]));
    await step();
    expect(main(root).querySelector('canvas')).not.toBeNull();
    expect(main(root).querySelector('.statgrid.tally')).toBe(tally);
    expect([...main(root).querySelectorAll('.statgrid > div')].map((t) => text(t))).toEqual(['12good', '3bad']);
  });

  it('a stopped source keeps no empty tally row', async () => {
    const { root } = await sort_page({ app_info: info([a, b2], []) });
    expect(main(root).querySelector('.statgrid')).toBeNull();
  });

  it('a refused update shows its text', async () => {
    const { root, app } = await sort_page({ update_source: reject('SORT_PACK_REQUIRED') });
    click(button(main(root), 'Each detected thing'));
    await step();
    expect(app.notice).toBe('SORT_PACK_REQUIRED');
  });

  it('without the Sort pack offers its download and disables grabbing', async () => {
    const { b, root } = await sort_page({ app_info: info([a, b2], [2], false), download_pack: null });
    const offer = button(main(root), 'Download (88 MB)');
    expect(text(offer.parentElement)).toContain('Sort mode needs its model pack.');
    expect(button(main(root), 'This is good').disabled).toBe(true);
    click(offer);
    await step();
    expect(b.of('download_pack')[0].args).toEqual({ pack: 'sort' });
    expect(button(main(root), 'Download (88 MB)').disabled).toBe(true);
  });
});

describe('what a grab takes', () => {
  const each: SourceRecord = { ...a, config: { ...a.config, sort: { enabled: true, region: null, intervalMs: 500, strictness: 0.5 } } };
  const small: Box = [0.1, 0.1, 0.2, 0.2];
  const big: Box = [0.5, 0.25, 0.75, 0.75];

  it('with each detected thing, the buttons wait for a confirmed track, and again while the source restarts', async () => {
    const { b, root } = await sort_page({ app_info: info([each], [1]) });
    expect(grab_buttons(root)).toEqual([true, true]);
    expect(button(main(root), 'This is good').title).toBe('Waiting for a tracked thing to take as the example');
    b.emit('preview', preview(1, [track(1, big, 'lost')]));
    await step();
    expect(grab_buttons(root)).toEqual([true, true]);
    b.emit('preview', preview(1, [track(1, big, 'lost'), track(2, small)]));
    await step();
    expect(grab_buttons(root)).toEqual([false, false]);
    b.emit('source:phase', { sourceId: 1, phase: { phase: 'stopped', reason: 'user' } });
    await step();
    expect(grab_buttons(root)).toEqual([true, true]);
  });

  it('a fixed region can be grabbed from the first picture on, without any track', async () => {
    const { b, root } = await sort_page();
    expect(grab_buttons(root)).toEqual([true, true]);
    b.emit('preview', preview(2));
    await step();
    expect(grab_buttons(root)).toEqual([false, false]);
  });

  // The outline is drawn 4 px outside the box, 3 px wide, labelled under it.
  function outlines(ctx: RecordingContext) {
    return ctx.named('strokeRect').filter((o) => o.strokeStyle === GRAB_COLOR && o.lineWidth === 3).map((o) => o.args);
  }

  it('the live picture outlines the largest confirmed track, which the grab takes', async () => {
    const contexts = record_canvas();
    const { b, root } = await sort_page({ app_info: info([each], [1]) });
    b.emit('preview', preview(1, [track(1, small), track(2, big), track(3, [0, 0, 0.9, 0.9], 'lost')]));
    await step();
    const canvas = main(root).querySelector('canvas')!;
    const ctx = contexts.at(-1)!;
    const [w, h] = [canvas.width, canvas.height];
    expect(outlines(ctx).at(-1)).toEqual([big[0] * w - 4, big[1] * h - 4, (big[2] - big[0]) * w + 8, (big[3] - big[1]) * h + 8]);
    expect(ctx.texts()).toContain('next example');
  });

  it('in fixed-region mode the outline is the region; with Sort off there is none', async () => {
    const contexts = record_canvas();
    const { b, root } = await sort_page();
    b.emit('preview', preview(2, [track(1, big)]));
    await step();
    const canvas = main(root).querySelector('canvas')!;
    const [w, h] = [canvas.width, canvas.height];
    expect(outlines(contexts.at(-1)!).at(-1)).toEqual([0.1 * w - 4, 0.1 * h - 4, 0.4 * w + 8, 0.4 * h + 8]);

    cleanup();
    const off = await sort_page({ app_info: info([a], [1]) });
    off.b.emit('preview', preview(1, [track(1, big)]));
    await step();
    expect(outlines(contexts.at(-1)!)).toEqual([]);
    expect(grab_buttons(off.root)).toEqual([true, true]);
  });
});

describe('labels and examples', () => {
  it('lists labels with example counts and the hint while fewer than two have examples', async () => {
    const { root } = await sort_page();
    expect([...main(root).querySelectorAll('tbody tr td:first-child')].map((td) => text(td))).toEqual(['good 1 example', 'bad 0 examples']);
    expect(text(main(root))).toContain('Two labels with examples are needed before sorting starts.');
  });

  it('the hint needs a label table to refer to', async () => {
    const { root } = await sort_page({ sort_labels: [] });
    expect(text(main(root))).toContain('No labels yet.');
    expect(text(main(root))).not.toContain('Two labels with examples');
  });

  it('adds a label as typed; a blank one is not sent and stays in the field', async () => {
    const { b, root, sort } = await sort_page();
    const input = main(root).querySelector('input[aria-label="New label"]') as HTMLInputElement;
    type_into(input, '   ');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await step();
    expect(b.of('add_sort_label')).toHaveLength(0);
    expect(sort.new_label_name).toBe('   ');
    type_into(input, ' Full bin ');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await step();
    expect(b.of('add_sort_label')[0].args).toEqual({ name: ' Full bin ' });
    expect(sort.new_label_name).toBe('');
    expect(b.of('sort_labels')).toHaveLength(2);
  });

  it('removing asks about "its 1 examples" and closes that label\'s panel', async () => {
    const { b, root, sort } = await sort_page();
    const confirm = vi.fn(() => true);
    vi.stubGlobal('confirm', confirm);
    click(button(main(root), 'Examples'));
    await step();
    const tiles = [...main(root).querySelectorAll('.thumb')];
    expect(tiles.map((t) => t.querySelector('img')?.getAttribute('src') ?? null)).toEqual(['vistrel://localhost/file?p=%2Fsort%2F9.jpg', null]);
    expect(tiles[0].querySelector('img')!.getAttribute('alt')).toBe('');
    click(buttons(main(root)).filter((x) => x.textContent === 'Remove')[0]);
    await step();
    expect(confirm).toHaveBeenCalledWith('Remove the label "good" and its 1 example?');
    expect(b.of('remove_sort_label')[0].args).toEqual({ id: 1 });
    expect(sort.open_label).toBeNull();
  });

  it('a grab reloads the counts and the open panel 900 ms later, even after leaving the view', async () => {
    const { b, app, sort } = await sort_page();
    await sort.show_examples(LABELS[0]);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const grab = sort.grab_label_example(LABELS[0]);
    await vi.advanceTimersByTimeAsync(0);
    await grab;
    expect(b.of('grab_example')[0].args).toEqual({ sourceId: 2, labelId: 1, region: null });
    app.show_view('monitor');
    b.answer('sort_labels', [{ ...LABELS[0], examples: 2 }, LABELS[1]]);
    const before = [b.of('sort_labels').length, b.of('sort_examples').length];
    await vi.advanceTimersByTimeAsync(899);
    expect([b.of('sort_labels').length, b.of('sort_examples').length]).toEqual(before);
    await vi.advanceTimersByTimeAsync(1);
    expect([b.of('sort_labels').length, b.of('sort_examples').length]).toEqual([before[0] + 1, before[1] + 1]);
  });

  it('the stored example shows as soon as the pipeline has stored it, also at a low analysed rate', async () => {
    const { b, root, sort } = await sort_page();
    b.emit('preview', preview(2));
    await step();
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    click(button(main(root), 'This is bad'));
    await vi.advanceTimersByTimeAsync(0);
    // Not stored at the first look: the labels are read again, the panel stays closed.
    await vi.advanceTimersByTimeAsync(900);
    expect(b.of('sort_labels')).toHaveLength(2);
    expect(sort.open_label).toBeNull();
    b.answer('sort_labels', [LABELS[0], { ...LABELS[1], examples: 1 }]).answer('sort_examples', [{ id: 12, thumb: '/sort/12.jpg' }]);
    await vi.advanceTimersByTimeAsync(900);
    flushSync();
    expect(text(main(root))).toContain('Examples of bad');
    expect([...main(root).querySelectorAll('.thumb img')].map((i) => i.getAttribute('src'))).toEqual(['vistrel://localhost/file?p=%2Fsort%2F12.jpg']);
    // Nothing more is read once it is there.
    await vi.advanceTimersByTimeAsync(5000);
    expect(b.of('sort_labels')).toHaveLength(3);
  });

  it('a grab that never lands stops asking after a few tries', async () => {
    const { b, root } = await sort_page();
    b.emit('preview', preview(2));
    await step();
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    click(button(main(root), 'This is bad'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(b.of('sort_labels')).toHaveLength(1 + 6);
  });

  it('a refused grab shows the command text', async () => {
    const { app, sort } = await sort_page({ grab_example: reject('start the source first') });
    await sort.grab_label_example(LABELS[0]);
    await settle();
    expect(app.notice).toBe('start the source first');
  });

  it('removing an example reloads the labels and the open panel', async () => {
    const { b, root } = await sort_page();
    click(button(main(root), 'Examples'));
    await step();
    click(button(main(root).querySelector('.thumb') as HTMLElement, '✕'));
    await step();
    expect(b.of('remove_sort_example')[0].args).toEqual({ id: 9 });
    expect(b.of('sort_examples')).toHaveLength(2);
  });
});

describe('Sort settings that restart the source', () => {
  it('saves the Strictness slider once it settles: three arrow steps, one save and one restart', async () => {
    const { b, root } = await sort_page();
    const slider = main(root).querySelector('#sort-strictness') as HTMLInputElement;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    for (const value of ['0.75', '0.8', '0.85']) {
      type_into(slider, value, 'change');
      await vi.advanceTimersByTimeAsync(STRICTNESS_SETTLE_MS - 1);
    }
    expect(b.of('update_source')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.of('update_source').map((c) => (c.args.config as { sort: { strictness: number } }).sort.strictness)).toEqual([0.85]);
    // A value still waiting when the view is left is saved, for the source it was set on.
    type_into(slider, '0.9', 'change');
    vi.useRealTimers();
    await step();
    expect(b.of('update_source')).toHaveLength(1);
    cleanup();
    await step();
    expect(b.of('update_source').map((c) => [c.args.id, (c.args.config as { sort: { strictness: number } }).sort.strictness])).toEqual([[2, 0.85], [2, 0.9]]);
  });

  it.each<[string, SourceRecord, string | null]>([
    ['off, two rules that ask for detector labels', a,
      'With Sort mode on, things it recognises carry its label instead of the detector\'s, so these rules of Belt stop matching: "Door crossing", "Car stays 60s in the area".'],
    ['on', { ...a, config: { ...a.config, sort: { enabled: true, region: null, intervalMs: 500, strictness: 0.5 } } },
      'Sort mode is on: things it recognises carry its label instead of the detector\'s, so these rules of Belt do not match: "Door crossing", "Car stays 60s in the area".'],
  ])('names the rules of the source that Sort mode keeps from matching (%s)', async (_name, source, note) => {
    const area = { type: 'area', points: [[0, 0], [1, 0], [1, 1]] } as Rule['zone'];
    const line = { type: 'line', a: [0, 0.5], b: [1, 0.5], direction: 'either' } as Rule['zone'];
    const rule_list: Rule[] = [
      { id: 1, name: 'Door crossing', sourceId: 1, enabled: true, zone: line, what: { type: 'labels', labels: ['person'] }, condition: { type: 'appears' } },
      { id: 2, name: '', sourceId: 1, enabled: true, zone: area, what: { type: 'labels', labels: ['car'] }, condition: { type: 'stays', seconds: 60 } },
      // Still matching: any thing, a Sort label, a disabled rule, another source.
      { id: 3, name: 'Anything', sourceId: 1, enabled: true, zone: area, what: { type: 'any' }, condition: { type: 'appears' } },
      { id: 4, name: 'Bad ones', sourceId: 1, enabled: true, zone: area, what: { type: 'labels', labels: ['Bad', 'person'] }, condition: { type: 'appears' } },
      { id: 5, name: 'Off', sourceId: 1, enabled: false, zone: area, what: { type: 'labels', labels: ['person'] }, condition: { type: 'appears' } },
      { id: 6, name: 'Tray rule', sourceId: 2, enabled: true, zone: area, what: { type: 'labels', labels: ['person'] }, condition: { type: 'appears' } },
    ];
    const { root, sort } = await sort_page({ app_info: info([source, b2], [2]), list_rules: rule_list });
    sort.sort_source_id = 1;
    await step();
    expect(main(root).querySelector('[role="note"]')?.textContent ?? null).toBe(note);
    // The rules of the other source are named for it alone.
    sort.sort_source_id = 2;
    await step();
    expect(main(root).querySelector('[role="note"]')?.textContent).toBe(
      'Sort mode is on: things it recognises carry its label instead of the detector\'s, so this rule of Tray does not match: "Tray rule".',
    );
  });
});
