import { afterEach, describe, expect, it, vi } from 'vitest';
import { make_info } from '../test/fixtures';
import { button, buttons, cleanup, click, text } from '../test/dom';
import { reject, settle } from '../test/fake_bridge';
import { main, open_page, page_bridge, step, type_into } from '../test/page';
import type { AppInfo, Preview, SourceRecord } from '../lib/records';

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
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('choosing a source', () => {
  it.each([
    ['the first with Sort on', [a, b2], 2],
    ['else the first', [a, { ...b2, config: { sort: null } }], 1],
  ])('%s', async (_, sources, id) => {
    const { app } = await sort_page({ app_info: info(sources as SourceRecord[], []) });
    expect(app.sort_source_id).toBe(id);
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
    const { b, root, app } = await sort_page();
    app.sort_source_id = 1;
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
    await step();
    expect((b.of('update_source')[1].args.config as { sort: { strictness: unknown } }).sort.strictness).toBe(0.65);
  });

  it('a drawn box is saved from its first two points with Sort on; Cancel sends nothing', async () => {
    const { b, root, app } = await sort_page();
    click(button(main(root), 'Fixed region (drag on the preview)'));
    expect(button(main(root), 'Use this region').disabled).toBe(true);
    click(button(main(root), 'Cancel'));
    expect(b.of('update_source')).toHaveLength(0);
    click(button(main(root), 'Fixed region (drag on the preview)'));
    app.region_points = [[0.2, 0.3], [0.6, 0.8]];
    await step();
    click(button(main(root), 'Use this region'));
    await step();
    expect((b.of('update_source')[0].args.config as { sort: unknown }).sort).toEqual({ enabled: true, region: [0.2, 0.3, 0.6, 0.8], intervalMs: 250, strictness: 0.7 });
    expect(app.drawing_region).toBe(false);
  });

  it('a running source shows its preview and the counts as tiles', async () => {
    const { b, root } = await sort_page();
    const p: Preview = {
      sourceId: 2, seq: 1, width: 960, height: 540, tracks: [], sortRegion: null,
      stats: { analyzeFps: 5, detectMs: 30, processor: 'cpu', sortCounts: [['good', 12], ['bad', 3]] },
    };
    b.emit('preview', p);
    await step();
    expect(main(root).querySelector('canvas')).not.toBeNull();
    expect([...main(root).querySelectorAll('.statgrid > div')].map((t) => text(t))).toEqual(['12good', '3bad']);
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

describe('labels and examples', () => {
  it('lists labels with example counts and the hint while fewer than two have examples', async () => {
    const { root } = await sort_page();
    expect([...main(root).querySelectorAll('tbody tr td:first-child')].map((td) => text(td))).toEqual(['good 1 example', 'bad 0 examples']);
    expect(text(main(root))).toContain('Two labels with examples are needed before sorting starts.');
    expect(button(main(root), 'This is good').disabled).toBe(false);
  });

  it('adds a label as typed; a blank one is not sent and stays in the field', async () => {
    const { b, root, app } = await sort_page();
    const input = main(root).querySelector('input[aria-label="New label"]') as HTMLInputElement;
    type_into(input, '   ');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await step();
    expect(b.of('add_sort_label')).toHaveLength(0);
    expect(app.new_label_name).toBe('   ');
    type_into(input, ' Full bin ');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await step();
    expect(b.of('add_sort_label')[0].args).toEqual({ name: ' Full bin ' });
    expect(app.new_label_name).toBe('');
    expect(b.of('sort_labels')).toHaveLength(2);
  });

  it('removing asks about "its 1 examples" and closes that label\'s panel', async () => {
    const { b, root, app } = await sort_page();
    const confirm = vi.fn(() => true);
    vi.stubGlobal('confirm', confirm);
    click(button(main(root), 'Examples'));
    await step();
    const tiles = [...main(root).querySelectorAll('.thumb')];
    expect(tiles.map((t) => t.querySelector('img')?.getAttribute('src') ?? null)).toEqual(['vistrel://localhost/file?p=%2Fsort%2F9.jpg', null]);
    expect(tiles[0].querySelector('img')!.getAttribute('alt')).toBe('');
    click(buttons(main(root)).filter((x) => x.textContent === 'Remove')[0]);
    await step();
    expect(confirm).toHaveBeenCalledWith('Remove the label "good" and its 1 examples?');
    expect(b.of('remove_sort_label')[0].args).toEqual({ id: 1 });
    expect(app.open_label).toBeNull();
  });

  it('a grab reloads the counts and the open panel 900 ms later, even after leaving the view', async () => {
    const { b, app } = await sort_page();
    await app.show_examples(LABELS[0]);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const grab = app.grab_label_example(LABELS[0]);
    await vi.advanceTimersByTimeAsync(0);
    await grab;
    expect(b.of('grab_example')[0].args).toEqual({ sourceId: 2, labelId: 1, region: null });
    app.show_view('monitor');
    const before = [b.of('sort_labels').length, b.of('sort_examples').length];
    await vi.advanceTimersByTimeAsync(899);
    expect([b.of('sort_labels').length, b.of('sort_examples').length]).toEqual(before);
    await vi.advanceTimersByTimeAsync(1);
    expect([b.of('sort_labels').length, b.of('sort_examples').length]).toEqual([before[0] + 1, before[1] + 1]);
  });

  it('a refused grab shows the command text', async () => {
    const { app } = await sort_page({ grab_example: reject('start the source first') });
    await app.grab_label_example(LABELS[0]);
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
