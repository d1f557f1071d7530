import { afterEach, describe, expect, it, vi } from 'vitest';
import { make_info } from '../test/fixtures';
import { button, buttons, cleanup, click, text } from '../test/dom';
import { reject } from '../test/fake_bridge';
import { field, main, open_page, page_bridge, step, type_into, type OpenPage } from '../test/page';
import type { AppInfo, SourceRecord } from '../lib/records';

const yard: SourceRecord = {
  id: 1, name: 'Yard', kind: { type: 'file', path: '/v/yard.mp4', realtime: true }, created: 1700000000,
  config: {
    model: 'extended', fps: 5, minScore: 0.5, classes: ['person', 'storage box', 'car', 'dog', 'cat', 'bus', 'truck'], processor: 'auto', size: 0,
    width: 1280, masks: [], autostart: false, sort: { enabled: true, region: null, intervalMs: 250, strictness: 0.7 }, future: 'kept',
  },
};
const door: SourceRecord = {
  id: 2, name: 'Door', kind: { type: 'stream', url: 'rtsp://admin:s3cret@10.0.0.5:554/live' }, created: 1700000001,
  config: { model: 'standard', classes: [], masks: [], sort: null },
};

function info(over: Partial<AppInfo> = {}): AppInfo {
  const base = make_info({ sources: [yard, door], running: [1] });
  base.packs[1].installed = true;
  return { ...base, ...over };
}

async function sources_page(over: Record<string, unknown> = {}) {
  const b = page_bridge({ app_info: info(), add_source: 9, update_source: null, remove_source: null, ...over });
  const p = await open_page();
  p.app.show_view('sources');
  await step();
  return { b, ...p };
}

async function edit(root: HTMLElement, name: string) {
  const row = [...main(root).querySelectorAll('tbody tr')].find((r) => text(r).startsWith(name))!;
  click(button(row as HTMLElement, 'Edit'));
  await step();
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('source list', () => {
  it('lists feeds with masked credentials, what each looks for, and start or stop', async () => {
    const { root } = await sources_page();
    const rows = [...main(root).querySelectorAll('tbody tr')];
    expect(rows.map((r) => [...r.querySelectorAll('td')].map((td) => text(td)))).toEqual([
      ['Yard', 'File: yard.mp4', 'person, storage box, car, dog, cat… · Sort', 'Stop Edit Remove'],
      ['Door', 'Stream: rtsp://***@10.0.0.5:554/live', 'everything', 'Start Edit Remove'],
    ]);
    expect(rows[0].querySelector('.dot')!.classList.contains('live')).toBe(true);
    expect(main(root).textContent).not.toContain('s3cret');
  });

  it('says how to begin without sources', async () => {
    const b = page_bridge({ app_info: make_info({ sources: [], running: [] }) });
    const { root, app } = await open_page();
    app.show_view('sources');
    await step();
    expect(text(main(root).querySelector('.pad'))).toBe('No sources yet. Add a webcam, a camera address, a screen or a video file.');
    expect(b.of('list_devices')).toHaveLength(1);
  });

  it('removes a source only after the question is confirmed, closing its open editor', async () => {
    const { b, root, app, sources } = await sources_page();
    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(button([...main(root).querySelectorAll('tbody tr')][1] as HTMLElement, 'Remove'));
    await step();
    expect(confirm).toHaveBeenCalledWith('Remove "Door" and its rules?');
    expect(b.of('remove_source')).toHaveLength(0);
    await sources.open_source_editor(app.info!.sources[1]);
    confirm.mockReturnValue(true);
    await sources.confirm_remove_source(app.info!.sources[1]);
    expect(b.of('remove_source').map((c) => c.args)).toEqual([{ id: 2 }]);
    expect(sources.edited_source).toBeNull();
  });
});

describe('source editor', () => {
  it('saves an existing source with every config key it did not edit, never "created", as "Save and restart" while running', async () => {
    const { b, root, app, sources } = await sources_page();
    await edit(root, 'Yard');
    expect(text(main(root).querySelector('.head .name'))).toBe('Edit source');
    const save = button(main(root), 'Save and restart');
    type_into(field(main(root), 'Name').querySelector('input')!, 'Back yard');
    expect(app.info!.sources[0].name).toBe('Yard');
    click(save);
    await step();
    const args = b.of('update_source')[0].args;
    expect(args).toEqual({ id: 1, name: 'Back yard', kind: { type: 'file', path: '/v/yard.mp4', realtime: true }, config: yard.config });
    expect(JSON.stringify(args)).not.toContain('created');
    expect(sources.edited_source).toBeNull();
    expect(app.view).toBe('monitor');
  });

  it('keeps the four kind fields apart and sends only the chosen one', async () => {
    const { b, root, app, sources } = await sources_page();
    click(button(main(root), 'Add source'));
    await step();
    expect(text(main(root).querySelector('.head .name'))).toBe('New source');
    expect((field(main(root), 'Camera').querySelector('select') as HTMLSelectElement).value).toBe('USB Cam');
    click(button(main(root), 'Video file'));
    type_into(field(main(root), 'File').querySelector('input')!, ' /v/a.mp4');
    click(button(main(root), 'Camera / stream'));
    type_into(field(main(root), 'Address').querySelector('input')!, '  rtsp://u:p@h/s  ');
    click(button(main(root), 'Webcam'));
    expect((field(main(root), 'Camera').querySelector('select') as HTMLSelectElement).value).toBe('USB Cam');
    click(button(main(root), 'Camera / stream'));
    expect(button(main(root), 'Camera / stream').getAttribute('aria-pressed')).toBe('true');
    click(button(main(root), 'Save'));
    await step();
    expect(b.of('add_source')[0].args).toMatchObject({ name: 'Camera', kind: { type: 'stream', url: 'rtsp://u:p@h/s' } });
    expect(app.view).toBe('monitor');
    click(button(root.querySelector('nav')!, 'Sources'));
    await sources.open_source_editor();
    expect(sources.edit.path).toBe('');
  });

  it('a window sends monitor null and "Whole monitor" sends window null', async () => {
    const { b, root, sources } = await sources_page();
    click(button(main(root), 'Add source'));
    await step();
    click(button(main(root), 'Screen or window'));
    const monitor = field(main(root), 'Monitor').querySelector('select')!;
    const window_select = field(main(root), 'Or a window').querySelector('select')!;
    expect(text(monitor)).toBe('Screen 1: 1920x1080 (main)');
    type_into(window_select, 'Editor', 'change');
    expect(sources.edit.window).toBe('Editor');
    expect(monitor.disabled).toBe(true);
    await sources.save_source();
    expect(b.of('add_source')[0].args).toMatchObject({ name: 'Editor', kind: { type: 'screen', monitor: null, window: 'Editor' } });
    await sources.open_source_editor();
    click(button(main(root), 'Screen or window'));
    type_into(field(main(root), 'Or a window').querySelector('select')!, '', 'change');
    await sources.save_source();
    expect(b.of('add_source')[1].args).toMatchObject({ name: 'Screen 1', kind: { type: 'screen', monitor: 0, window: null } });
  });

  it('a refused save shows the text unchanged and keeps the editor with the default name written in', async () => {
    const { b, root, app, sources } = await sources_page({
      add_source: reject('give the source a name'),
      list_devices: { cameras: [], monitors: [], windows: [], ffmpeg: false },
    });
    click(button(main(root), 'Add source'));
    await step();
    expect(text(field(main(root), 'Camera').querySelector('select'))).toBe('Download the Standard pack to list cameras');
    click(button(main(root), 'Save'));
    await step();
    expect(b.of('add_source')[0].args.name).toBe('');
    expect(app.notice).toBe('give the source a name');
    expect(sources.edited_source).not.toBeNull();
    await edit_running_failure(b, app, sources);
  });

  async function edit_running_failure(b: ReturnType<typeof page_bridge>, app: OpenPage['app'], sources: OpenPage['sources']) {
    b.answer('update_source', reject('PACK_REQUIRED'));
    await sources.open_source_editor(app.info!.sources[0]);
    await sources.save_source();
    expect(app.notice).toBe('PACK_REQUIRED');
    expect(sources.edited_source?.name).toBe('Yard');
  }

  it('Browse sets the path and, while the name is empty, the name', async () => {
    const { b, root, sources } = await sources_page({ 'plugin:dialog|open': '/home/me/Videos/drive way.mkv' });
    click(button(main(root), 'Add source'));
    await step();
    click(button(main(root), 'Video file'));
    click(button(main(root), 'Browse'));
    await step();
    expect(b.of('plugin:dialog|open')[0].args.options).toEqual({
      multiple: false, title: 'Choose a video file', filters: [{ name: 'Video', extensions: ['mp4', 'mkv', 'mov', 'avi', 'webm', 'm4v', 'ts', 'mpg', 'wmv'] }],
    });
    expect((field(main(root), 'Name').querySelector('input') as HTMLInputElement).value).toBe('drive way.mkv');
    sources.edited_source!.name = 'Kept';
    b.answer('plugin:dialog|open', null);
    await sources.choose_video_file();
    expect(sources.edit.path).toBe('/home/me/Videos/drive way.mkv');
    b.answer('plugin:dialog|open', '/x/other.mp4');
    await sources.choose_video_file();
    expect(sources.edited_source!.name).toBe('Kept');
  });

  it('detectors without their pack are disabled with " ↓"; a model change drops labels the new model lacks', async () => {
    const { b, root, sources } = await sources_page();
    await edit(root, 'Yard');
    const seg = field(main(root), 'Detector');
    expect(buttons(seg).map((x) => [x.textContent, x.disabled, x.title, x.classList.contains('on')])).toEqual([
      ['Standard', false, expect.stringContaining('People'), false],
      ['Extended (365 kinds)', false, expect.stringContaining('365'), true],
      ['Accurate ↓', true, 'Download it in Settings', false],
    ]);
    click(button(seg, 'Standard'));
    await step();
    expect(sources.edited_source!.config.classes).toEqual(['person', 'car', 'dog', 'cat', 'bus', 'truck']);
    expect(b.of('list_labels').map((c) => c.args.model)).toEqual(['extended', 'standard']);
  });

  it('group chips count only known labels; search shows matching chips; label_search survives closing', async () => {
    const { root, sources } = await sources_page();
    await edit(root, 'Door');
    const look = field(main(root), 'Look for');
    expect(text(look)).toContain('Everything the detector knows.');
    click(button(look, 'Vehicles'));
    expect(sources.edited_source!.config.classes).toEqual(['car', 'truck', 'bus', 'motorcycle', 'bicycle']);
    expect(button(look, 'Vehicles').classList.contains('on')).toBe(true);
    click(button(look, 'car ✕'));
    expect(button(look, 'Vehicles').classList.contains('some')).toBe(true);
    type_into(look.querySelector('input')!, ' CELL ');
    const chip = button(look, 'cell phone');
    click(chip);
    expect(sources.edited_source!.config.classes).toContain('cell phone');
    click(button(main(root), 'Cancel'));
    await edit(root, 'Door');
    expect(sources.label_search).toBe(' CELL ');
  });

  it('a stored config without its optional keys is saved with their defaults, not the sliders\' midpoints', async () => {
    const bare: SourceRecord = { id: 3, name: 'Bare', kind: { type: 'webcam', device: 'USB Cam' }, config: {} };
    const { b, root, sources } = await sources_page({ app_info: info({ sources: [yard, door, bare] }) });
    await edit(root, 'Bare');
    expect(text(field(main(root), 'Analyze'))).toBe('Analyze 5 frames per second');
    expect(text(field(main(root), 'Sureness'))).toBe('Sureness start following a thing at 50% sure');
    await sources.save_source();
    expect(b.of('update_source')[0].args.config).toMatchObject({ fps: 5, minScore: 0.5, width: 960, sort: null, model: 'standard' });
  });

  it('draws ignore areas on the running source: Finish needs three corners; chips renumber; masks are saved', async () => {
    const { b, root, sources } = await sources_page();
    await edit(root, 'Yard');
    click(button(main(root), 'Draw an area to ignore'));
    sources.mask_points = [[0.1, 0.1], [0.5, 0.1]];
    await step();
    expect(button(main(root), 'Finish area').disabled).toBe(true);
    sources.mask_points = [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5]];
    await step();
    click(button(main(root), 'Finish area'));
    sources.drawing_mask = true;
    sources.mask_points = [[0.6, 0.6], [0.9, 0.6], [0.9, 0.9]];
    sources.finish_mask();
    await step();
    expect(buttons(main(root)).filter((x) => x.textContent!.startsWith('area')).map((x) => x.textContent)).toEqual(['area 1 ✕', 'area 2 ✕']);
    click(button(main(root), 'area 1 ✕'));
    expect(button(main(root), 'area 1 ✕')).toBeTruthy();
    expect(main(root).querySelector('canvas')).not.toBeNull();
    await sources.save_source();
    expect((b.of('update_source')[0].args.config as { masks: unknown }).masks).toEqual([[[0.6, 0.6], [0.9, 0.6], [0.9, 0.9]]]);
  });

  it('a stopped source shows no preview and asks to start it', async () => {
    const { root } = await sources_page();
    await edit(root, 'Door');
    expect(main(root).querySelector('canvas')).toBeNull();
    expect(text(field(main(root), 'Ignore areas'))).toBe('Ignore areas Start the source to draw areas on its preview (a busy road, a TV, a tree).');
    expect(button(main(root), 'Save')).toBeTruthy();
  });

  it('the editor survives switching views with what was typed', async () => {
    const { root, app } = await sources_page();
    await edit(root, 'Door');
    click(button(main(root), 'Video file'));
    type_into(field(main(root), 'File').querySelector('input')!, '/tmp/x.mp4');
    app.show_view('monitor');
    await step();
    app.show_view('sources');
    await step();
    expect((field(main(root), 'File').querySelector('input') as HTMLInputElement).value).toBe('/tmp/x.mp4');
  });

  it('a failing label list leaves the view where it was', async () => {
    const { app, sources } = await sources_page({ list_labels: reject('no labels') });
    app.view = 'monitor';
    await sources.open_source_editor();
    expect(sources.edited_source).not.toBeNull();
    expect(app.view).toBe('monitor');
  });
});

describe('states and choices the system decides', () => {
  it('"give the source a name" goes away once the source is saved with a name', async () => {
    const { b, root, app } = await sources_page({ add_source: reject('give the source a name') });
    click(button(main(root), 'Add source'));
    await step();
    click(button(main(root), 'Save'));
    await step();
    expect(text(main(root).querySelector('.banner'))).toBe('give the source a name ✕');
    b.answer('add_source', 9);
    type_into(main(root).querySelector('#src-name') as HTMLInputElement, 'Porch');
    click(button(main(root), 'Save'));
    await step();
    expect(app.notice).toBe('');
    expect(main(root).querySelector('.banner')).toBeNull();
  });

  it('on Linux "Graphics card" is offered disabled, with the reason said', async () => {
    const { root } = await sources_page();
    await edit(root, 'Yard');
    const processor = field(main(root), 'Processor');
    const gpu = button(processor, 'Graphics card');
    const reason = 'Graphics cards are not supported on Linux: detection runs on the CPU.';
    expect([gpu.disabled, gpu.title]).toEqual([true, reason]);
    expect(text(processor)).toContain(reason);
    expect([button(processor, 'Auto').disabled, button(processor, 'CPU').disabled]).toEqual([false, false]);
  });

  it('one analysed frame per second reads in the singular', async () => {
    const { root, sources } = await sources_page();
    await edit(root, 'Yard');
    sources.edited_source!.config.fps = 1;
    await step();
    expect(text(field(main(root), 'Analyze'))).toBe('Analyze 1 frame per second');
  });

  it.each([
    ['runs', 'live', undefined],
    ['cannot open its feed', 'bad', { phase: 'source', state: { state: 'failed', message: 'Connection refused' } }],
    ['is retrying its feed', 'bad', { phase: 'source', state: { state: 'reconnecting', message: 'timeout', retryIn: 5 } }],
    ['stopped after an error', 'bad', { phase: 'stopped', reason: 'error' }],
    ['plays its feed', 'live', { phase: 'source', state: { state: 'running', width: 640, height: 360 } }],
  ])('the list and the side bar mark a source that %s as %s', async (_, state, phase) => {
    const { b, root } = await sources_page();
    if (phase) b.emit('source:phase', { sourceId: 1, phase });
    await step();
    const dots = [main(root).querySelector('tbody tr .dot')!, root.querySelector('.side .folder .dot')!];
    for (const dot of dots) {
      expect([dot.classList.contains('live'), dot.classList.contains('bad')]).toEqual([state === 'live', state === 'bad']);
    }
    if (state === 'bad') expect(dots[0].getAttribute('title')).not.toBe('');
  });
});
