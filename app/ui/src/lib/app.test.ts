import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, reject, settle } from '../test/fake_bridge';
import { wizard_items_of } from './app.svelte';
import { Page } from './page';
import { make_info } from '../test/fixtures';
import type { Preview } from './records';

const EVENTS = ['action:test', 'app:quitting', 'event:new', 'event:updated', 'model:done', 'model:error', 'model:progress', 'preview', 'source:phase', 'store:trouble'];

const NULL_SETTINGS = {
  analytics: null, checkUpdates: null, storageDir: null, retentionDays: null, background: null, quiet: null, autostartSources: null, theme: null,
};

function bridge(): FakeBridge {
  return new FakeBridge({
    get_settings: NULL_SETTINGS,
    onboarded: true,
    app_info: make_info(),
    list_rules: [],
    check_updates: { latest: '1.0.0', url: null, notes: null, updateAvailable: false, updateRequired: false },
    set_settings: null,
    set_onboarded: null,
    start_source: null,
    stop_source: null,
    download_pack: null,
    list_events: [],
  }).install();
}

const preview = (sourceId: number, seq: number): Preview => ({
  sourceId, seq, width: 960, height: 540, tracks: [], sortRegion: null,
  stats: { analyzeFps: 5, detectMs: 30, processor: 'cpu', sortCounts: [] },
});

let end: (() => void) | null = null;
afterEach(() => {
  end?.();
  end = null;
  delete window.__VISTREL_BRIDGE__;
});

async function mounted(b: FakeBridge): Promise<Page> {
  const page = new Page();
  end = page.app.mount();
  await settle();
  b.calls.length = 0;
  return page;
}

describe('start-up', () => {
  it('registers every listener at mount, before any answer, then runs the sequence in order', async () => {
    const b = bridge().hold('get_settings');
    const { app, settings } = new Page();
    end = app.mount();
    await settle();
    expect(b.listening()).toEqual(EVENTS);
    expect(b.commands()).toEqual(['get_settings']);
    b.pending('get_settings').resolve(NULL_SETTINGS);
    await settle();
    expect(b.commands()).toEqual(['get_settings', 'onboarded', 'app_info', 'list_rules', 'check_updates']);
    expect(settings.page_settings.analytics).toBe(true);
    expect(settings.page_settings.checkUpdates).toBe(true);
    expect(app.info?.running).toEqual([1]);
    expect(app.update_status?.latest).toBe('1.0.0');
  });

  it.each([
    ['false skips the check', false, false],
    ['true checks', true, true],
    ['null checks', null, true],
    ['absent checks', undefined, true],
  ])('checkUpdates %s', async (_name, value, checks) => {
    const b = bridge().answer('get_settings', value === undefined ? {} : { checkUpdates: value });
    await mounted(b);
    const { app } = new Page();
    b.calls.length = 0;
    await app.start();
    expect(b.of('check_updates').length > 0).toBe(checks);
  });

  it.each([
    ['get_settings', ['get_settings']],
    ['onboarded', ['get_settings', 'onboarded']],
    ['list_rules', ['get_settings', 'onboarded', 'app_info', 'list_rules']],
  ])('a failing %s ends the sequence silently', async (failing, called) => {
    const b = bridge().answer(failing, reject('store is locked'));
    const { app } = new Page();
    await app.start();
    expect(b.commands()).toEqual(called);
    expect(app.notice).toBe('');
  });

  it('a failing app_info shows its text and the sequence goes on', async () => {
    const b = bridge().answer('app_info', reject('database disk image is malformed'));
    const { app } = new Page();
    await app.start();
    expect(b.commands()).toEqual(['get_settings', 'onboarded', 'app_info', 'list_rules', 'check_updates']);
    expect(app.notice).toBe('database disk image is malformed');
  });

  it('a source that did not start with the program says why on its card and in the notice', async () => {
    const info = make_info();
    const b = bridge().answer('app_info', {
      ...info,
      sources: [{ ...info.sources[0], id: 3, name: 'Porch' }],
      startProblems: [{ sourceId: 3, message: 'PACK_REQUIRED' }],
    });
    const { app } = new Page();
    await app.start();
    expect(b.commands()).toContain('list_rules');
    expect(app.notice).toMatch(/^Porch did not start: /);
    expect(app.notice).not.toContain('PACK_REQUIRED');
    expect(app.phases.get(3)).toEqual({ phase: 'error', message: app.notice.replace('Porch did not start: ', '') });
  });

  it('ignores a failing update check', async () => {
    bridge().answer('check_updates', reject('could not reach api.velmora.invalid: timeout'));
    const { app } = new Page();
    await app.start();
    expect(app.update_status).toBeNull();
    expect(app.notice).toBe('');
  });

  it('asks onboarded once per page load', async () => {
    const b = bridge();
    const { app } = await mounted(b);
    app.show_view('rules');
    b.emit('source:phase', { sourceId: 2, phase: { phase: 'loadingModels' } });
    await settle();
    expect(b.of('onboarded')).toHaveLength(0);
  });
});

describe('the wizard at start-up', () => {
  it('opens only once the first app_info answer has arrived', async () => {
    const b = bridge().answer('onboarded', false).hold('app_info');
    const { app } = new Page();
    end = app.mount();
    await settle();
    expect(app.wizard_open).toBe(false);
    b.pending('app_info').resolve(make_info());
    await settle();
    expect(app.wizard_open).toBe(true);
  });

  it('after a failed first app_info, opens at the first later success', async () => {
    const b = bridge().answer('onboarded', false).answer('app_info', reject('busy'));
    const { app } = new Page();
    end = app.mount();
    await settle();
    expect(app.wizard_open).toBe(false);
    b.answer('app_info', make_info());
    b.emit('source:phase', { sourceId: 2, phase: { phase: 'loadingModels' } });
    await settle();
    expect(app.wizard_open).toBe(true);
  });

  it('stays closed for an onboarded user', async () => {
    const { app } = await mounted(bridge());
    expect(app.wizard_open).toBe(false);
  });

  it('finishing closes it, marks the setup done and saves both boxes, even when the marker fails', async () => {
    const b = bridge().answer('onboarded', false).answer('set_onboarded', reject('no config directory'));
    const { app, settings } = await mounted(b);
    expect(app.wizard_open).toBe(true);
    settings.page_settings.analytics = false;
    expect(b.of('set_settings')).toHaveLength(0);
    await settings.finish_wizard();
    await settle();
    expect(app.wizard_open).toBe(false);
    expect(app.onboarded_state).toBe(true);
    expect(b.of('set_onboarded')[0].args).toEqual({ on: true });
    expect(b.of('set_settings')[0].args.settings).toMatchObject({ analytics: false, checkUpdates: true });
    expect(app.notice).toBe('');
    // The next refresh does not reopen it.
    await app.refresh_app_info();
    expect(app.wizard_open).toBe(false);
  });
});

describe('listeners', () => {
  it('are all ended on destroy, also those whose subscription answers later', async () => {
    const b = bridge().hold('plugin:event|listen');
    const { app } = new Page();
    end = app.mount();
    await settle();
    const held = b.of('plugin:event|listen');
    b.settle_listen(held[0]);
    b.settle_listen(held[1]);
    await settle();
    end();
    end = null;
    for (const call of held.slice(2)) b.settle_listen(call);
    await settle();
    expect(b.listening()).toEqual([]);
    expect(b.unlistened.sort()).toEqual([...held.map((c) => c.args.event as string)].sort());
  });

  it('"preview" keeps the newest payload per source, as sent', async () => {
    const b = bridge();
    const { app } = await mounted(b);
    b.emit('preview', preview(1, 4));
    b.emit('preview', preview(1, 5));
    b.emit('preview', preview(2, 1));
    expect(app.previews.get(1)?.seq).toBe(5);
    expect(app.previews.get(2)?.seq).toBe(1);
    expect(b.commands()).toEqual([]);
  });

  it.each([
    ['stopped drops the preview and refreshes', 1, { phase: 'stopped', reason: 'ended' }, false, 1],
    ['error drops the preview and refreshes', 1, { phase: 'error', message: 'x' }, false, 1],
    ['a phase of a listed running source does not refresh', 1, { phase: 'source', state: { state: 'connecting' } }, true, 0],
    ['a phase of a source not yet listed refreshes', 2, { phase: 'loadingModels' }, true, 1],
  ])('"source:phase": %s', async (_name, id, phase, keeps_preview, refreshes) => {
    const b = bridge();
    const { app } = await mounted(b);
    b.emit('preview', preview(id, 1));
    b.emit('source:phase', { sourceId: id, phase });
    await settle();
    expect(app.phases.get(id)).toEqual(phase);
    expect(app.previews.has(id)).toBe(keeps_preview);
    expect(b.of('app_info')).toHaveLength(refreshes);
  });

  it('"source:phase" before info has arrived refreshes', async () => {
    const b = bridge().hold('get_settings');
    const { app } = new Page();
    end = app.mount();
    await settle();
    b.emit('source:phase', { sourceId: 1, phase: { phase: 'loadingModels' } });
    await settle();
    expect(b.of('app_info')).toHaveLength(1);
    expect(app.info).not.toBeNull();
  });

  it('"app:quitting" says that clips are being finished', async () => {
    const b = bridge();
    const { app } = await mounted(b);
    b.emit('app:quitting', {});
    await settle();
    expect(app.notice).toBe('Finishing clips before quitting…');
  });

  it('"app:quitting" says how many events cannot be saved', async () => {
    const cases: [number, string][] = [
      [0, 'Finishing clips before quitting…'],
      [1, '1 event cannot be saved and will be lost. Finishing clips before quitting…'],
      [25, '25 events cannot be saved and will be lost. Finishing clips before quitting…'],
    ];
    const b = bridge();
    const { app } = await mounted(b);
    for (const [unsaved, notice] of cases) {
      b.emit('app:quitting', { unsaved });
      await settle();
      expect(app.notice).toBe(notice);
    }
  });

  it('"store:trouble" names the cause until no source has events waiting', async () => {
    const kept = 'Events cannot be saved: database or disk is full. They are kept and saved once writing works again.';
    const full = (error: string | null, sourceId: number, dropped = 0) => ({ sourceId, error, waiting: error ? 2 : 0, dropped });
    // Each step: the report, then the notice it leaves.
    const cases: { name: string; steps: [ReturnType<typeof full>, string][] }[] = [
      {
        name: 'one source',
        steps: [
          [full('database or disk is full', 1), kept],
          [full(null, 1, 3), 'Events are saved again (3 could not be kept).'],
        ],
      },
      {
        name: 'another source recovers first',
        steps: [
          [full('database or disk is full', 1), kept],
          [full('database or disk is full', 2), kept],
          [full(null, 2), kept],
          [full(null, 1), 'Events are saved again.'],
        ],
      },
      {
        name: 'rows dropped past the bound, said at once',
        steps: [
          [full('database or disk is full', 1), kept],
          [
            full('database or disk is full', 1, 4),
            'Events cannot be saved: database or disk is full. The newest are kept and saved once writing works again; 4 could not be kept.',
          ],
          [full('database or disk is full', 2), 'Events cannot be saved: database or disk is full. The newest are kept and saved once writing works again; 4 could not be kept.'],
          [full(null, 1, 5), 'Events cannot be saved: database or disk is full. The newest are kept and saved once writing works again; 5 could not be kept.'],
          [full(null, 2), 'Events are saved again (5 could not be kept).'],
        ],
      },
    ];
    for (const c of cases) {
      const b = bridge();
      const { app } = await mounted(b);
      for (const [report, notice] of c.steps) {
        b.emit('store:trouble', report);
        await settle();
        expect(app.notice, c.name).toBe(notice);
      }
      // Recovery does not take over a notice about something else.
      app.notice = 'Saved /x.jpg';
      b.emit('store:trouble', full(null, 3));
      await settle();
      expect(app.notice, c.name).toBe('Saved /x.jpg');
      app.destroy();
    }
  });

  it('"event:new" counts the event in both figures at once and reloads the Events list only on that view', async () => {
    const b = bridge().hold('list_events');
    const { app, events } = await mounted(b);
    b.emit('event:new', { sourceId: 1, eventId: 9 });
    await settle();
    expect(b.commands()).toEqual([]);
    expect([app.info?.stats.eventsToday, app.info?.stats.events]).toEqual([3, 11]);

    app.view = 'events';
    b.emit('event:new', { sourceId: 1, eventId: 10 });
    await settle();
    expect(b.commands()).toEqual(['list_events']);
    expect([app.info?.stats.eventsToday, app.info?.stats.events]).toEqual([4, 12]);
    b.pending('list_events').resolve([{ id: 10 }]);
    await settle();
    expect(events.event_list).toEqual([{ id: 10 }]);
  });

  it('"event:updated" replaces the open event on the Events view, and keeps it when gone', async () => {
    const b = bridge();
    const { app, events } = await mounted(b);
    events.selected_event = { id: 4, clip: null };
    b.answer('list_events', [{ id: 4, clip: '/c/4.mp4' }]);
    b.emit('event:updated', { eventId: 4 });
    await settle();
    expect(b.commands()).toEqual([]);
    app.view = 'events';
    b.emit('event:updated', { eventId: 4 });
    await settle();
    expect(events.selected_event).toEqual({ id: 4, clip: '/c/4.mp4' });
    b.answer('list_events', []);
    b.emit('event:updated', { eventId: 4 });
    await settle();
    expect(events.selected_event).toEqual({ id: 4, clip: '/c/4.mp4' });
  });

  it('"action:test" writes the one-line result', async () => {
    const b = bridge();
    const { app, rules } = await mounted(b);
    b.emit('action:test', { results: [{ action: 'sound', ok: true, message: 'played', path: null }] });
    expect(rules.test_result).toBe('sound: ok (played)');
  });

  it('model events follow a download to its end', async () => {
    const b = bridge();
    const { app } = await mounted(b);
    b.emit('model:progress', { pack: 'sort', received: 25, total: 0 });
    expect([app.downloading_pack, app.download_percent]).toEqual(['sort', 100]);
    b.emit('model:progress', { pack: 'sort', received: 44, total: 88 });
    expect(app.download_percent).toBe(50);
    b.emit('model:done', { pack: 'sort' });
    await settle();
    expect(app.downloading_pack).toBeNull();
    expect(b.of('app_info')).toHaveLength(1);
    b.emit('model:progress', { pack: 'standard', received: 1, total: 2 });
    b.emit('model:error', { pack: 'standard', message: 'download cancelled' });
    expect(app.downloading_pack).toBeNull();
    expect(app.notice).toBe('download cancelled');
  });
});

describe('shared functions', () => {
  it.each([
    ['success', null, 'loadingModels', ''],
    ['MODELS_REQUIRED', reject('MODELS_REQUIRED'), undefined, 'Download the Standard detector first (Settings).'],
    ['other error', reject('that source no longer exists'), undefined, 'that source no longer exists'],
  ])('launch_source: %s', async (_name, answer, phase, notice) => {
    const b = bridge().answer('start_source', answer);
    const { app } = await mounted(b);
    app.notice = 'old notice';
    await app.launch_source(2);
    expect(b.commands()).toEqual(['start_source', 'app_info']);
    expect(b.of('start_source')[0].args).toEqual({ id: 2 });
    expect(app.phases.get(2)?.phase).toBe(phase);
    expect(app.notice).toBe(notice);
  });

  it('launch_source keeps a phase that arrived while the start was answered', async () => {
    const b = bridge().hold('start_source');
    const { app } = await mounted(b);
    const started = app.launch_source(2);
    await settle();
    const live = { phase: 'source', state: { state: 'running', width: 960, height: 540 } };
    b.emit('source:phase', { sourceId: 2, phase: live });
    b.pending('start_source').resolve(null);
    await started;
    expect(app.phases.get(2)).toEqual(live);
  });

  it('halt_source drops the preview and refreshes; a failed stop changes nothing and reaches the caller', async () => {
    const b = bridge();
    const { app } = await mounted(b);
    b.emit('preview', preview(1, 3));
    b.answer('stop_source', reject('boom'));
    await expect(app.halt_source(1)).rejects.toBe('boom');
    expect(app.previews.has(1)).toBe(true);
    expect(b.of('app_info')).toHaveLength(0);
    b.answer('stop_source', null);
    await app.halt_source(1);
    expect(app.previews.has(1)).toBe(false);
    expect(b.commands()).toEqual(['stop_source', 'stop_source', 'app_info']);
  });

  it('of two overlapping refreshes, the answer that arrives last stays', async () => {
    const b = bridge().hold('app_info');
    const { app } = await mounted(b);
    const first = app.refresh_app_info();
    const second = app.refresh_app_info();
    const [a, c] = b.of('app_info');
    c.resolve(make_info({ running: [2] }));
    a.resolve(make_info({ running: [] }));
    await Promise.all([first, second]);
    expect(app.info?.running).toEqual([]);
  });

  it('begin_download starts at 0% and clears itself on failure', async () => {
    const b = bridge().hold('download_pack');
    const { app } = await mounted(b);
    const started = app.begin_download('standard');
    expect([app.downloading_pack, app.download_percent]).toEqual(['standard', 0]);
    b.pending('download_pack').reject('a download is already in progress');
    await started;
    expect(app.downloading_pack).toBeNull();
    expect(app.notice).toBe('a download is already in progress');
    expect(b.of('download_pack')[0].args).toEqual({ pack: 'standard' });
  });

  it.each([
    ['success', '/home/u/captures/snapshots/manual/2026-12-17_101500_1.jpg', 'Saved /home/u/captures/snapshots/manual/2026-12-17_101500_1.jpg'],
    ['failure', reject('that source is not running'), 'that source is not running'],
  ])('take_snapshot: %s', async (_name, answer, notice) => {
    const b = bridge().answer('snapshot_now', answer);
    const { app, monitor } = await mounted(b);
    await monitor.take_snapshot(1);
    expect(b.of('snapshot_now')[0].args).toEqual({ id: 1 });
    expect(app.notice).toBe(notice);
  });

  it('push_settings sends the whole copy; a failure names what was not saved, goes back to it and skips the refresh', async () => {
    const b = bridge().answer('set_settings', reject('cannot use that folder: Permission denied'));
    const { app, settings } = await mounted(b);
    await settings.set_theme('dark');
    expect(b.of('set_settings')[0].args.settings).toMatchObject({ theme: 'dark', analytics: true, checkUpdates: true, storageDir: null });
    expect(app.notice).toBe('Theme not saved: cannot use that folder: Permission denied');
    expect(b.of('app_info')).toHaveLength(0);
    expect(settings.resolved_theme).toBe('light');
  });

  it.each([
    ['monitor', ['app_info']],
    ['sources', ['app_info', 'list_devices']],
    ['rules', ['app_info', 'list_rules']],
    ['events', ['app_info', 'list_events']],
    ['sort', ['app_info', 'sort_labels']],
    ['settings', ['settings_opened', 'mcp_info', 'app_info']],
  ] as const)('show_view(%s) loads %j without waiting', async (view, commands) => {
    const b = bridge().answer('list_devices', { cameras: [], monitors: [], windows: [], ffmpeg: true }).answer('sort_labels', [])
      .answer('settings_opened', null).answer('mcp_info', null);
    const { app } = await mounted(b);
    app.show_view(view);
    expect(app.view).toBe(view);
    await settle();
    expect(b.commands()).toEqual(commands);
    if (view === 'sources') {
      app.show_view('sources');
      await settle();
      expect(b.of('list_devices')).toHaveLength(1);
    }
  });

  it('labels_for asks once per model; a failure reaches the caller', async () => {
    const b = bridge().answer('list_labels', ({ model }: Record<string, unknown>) => (model === 'accurate' ? reject('bad model') : { all: [String(model)], groups: [] }));
    const { app } = await mounted(b);
    expect(await app.labels_for('standard')).toEqual({ all: ['standard'], groups: [] });
    await app.labels_for('standard');
    await expect(app.labels_for('accurate')).rejects.toBe('bad model');
    expect(b.of('list_labels').map((c) => c.args.model)).toEqual(['standard', 'accurate']);
  });
});

describe('wizard_items_of', () => {
  it('offers standard and sort, from info or the built-in sizes', () => {
    expect(wizard_items_of(null, null, 0).map((i) => [i.id, i.size, i.installed, i.optional])).toEqual([
      ['standard', '170 MB', false, false],
      ['sort', '89 MB', false, true],
    ]);
    const items = wizard_items_of(make_info(), 'sort', 37);
    expect(items.map((i) => [i.id, i.title, i.size, i.installed, i.downloading, i.progress])).toEqual([
      ['standard', 'Standard detector', '41 MB', true, false, null],
      ['sort', 'Sort mode', '88 MB', false, true, 0.37],
    ]);
  });
});

beforeEach(() => {
  document.documentElement.removeAttribute('data-theme');
});
