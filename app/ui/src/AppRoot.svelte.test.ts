import { afterEach, describe, expect, it, vi } from 'vitest';
import AppRoot from './AppRoot.svelte';
import { Page } from './lib/page';
import { make_info } from './test/fixtures';
import type { Preview } from './lib/records';
import { button, buttons, cleanup, click, render, text } from './test/dom';
import { FakeBridge, reject, settle } from './test/fake_bridge';

function bridge(over: Record<string, unknown> = {}): FakeBridge {
  return new FakeBridge({
    get_settings: {}, onboarded: true, app_info: make_info(), list_rules: [], check_updates: reject('offline'),
    set_settings: null, set_onboarded: null, start_source: null, stop_source: null, download_pack: null, cancel_download: null,
    open_update_url: null, ...over,
  }).install();
}

async function page(b: FakeBridge): Promise<{ root: HTMLElement } & Page> {
  const state = new Page();
  const root = render(AppRoot, { page: state });
  await settle();
  return Object.assign(state, { root });
}

const preview = (over: Partial<Preview> = {}): Preview => ({
  sourceId: 1, seq: 3, width: 960, height: 540, sortRegion: null,
  tracks: [{ id: 4, label: 'person', peak: 0.9, bbox: [0.1, 0.1, 0.2, 0.5], state: 'confirmed', sort: null, sortSimilarity: null }],
  stats: { analyzeFps: 4.8, detectMs: 35.4, processor: 'cpu', sortCounts: [] },
  ...over,
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('frame', () => {
  it('shows the counts in the header and the side bar', async () => {
    const { root } = await page(bridge());
    expect(text(root.querySelector('.who'))).toBe('1 running · 2 events today');
    expect(text(root.querySelector('.side__foot'))).toBe('1 rule · 10 events kept');
    const rows = [...root.querySelectorAll('.folder')];
    expect(rows.map((r) => [text(r), r.querySelector('.dot')!.classList.contains('live'), r.getAttribute('title')])).toEqual([
      ['Yard Stop', true, 'File: yard.mp4'],
      ['Gate Start', false, 'Webcam: cam'],
    ]);
    expect(buttons(root.querySelector('nav')!).map((b) => [b.textContent, b.classList.contains('on')])).toEqual([
      ['Monitor', true], ['Sources', false], ['Rules', false], ['Events', false], ['Sort', false], ['Settings', false],
    ]);
  });

  it('shows nothing of info before it arrives and "No sources yet." without sources', async () => {
    const b = bridge().hold('app_info');
    const { root } = await page(b);
    expect(root.querySelector('.who')).toBeNull();
    expect(root.querySelector('.side__foot')).toBeNull();
    b.pending('app_info').resolve(make_info({ sources: [], running: [] }));
    await settle();
    expect(text(root.querySelector('.side__section'))).toContain('No sources yet.');
  });

  it.each([
    ['Saved /a/b.jpg', false],
    ['Exported 3 events', false],
    ['that source is not running', true],
  ])('notice %j in the error tone: %s, closed by ✕', async (notice, bad) => {
    const { root, app } = await page(bridge());
    app.notice = notice;
    await settle();
    const banner = root.querySelector('main > .notice-layer > .banner')!;
    expect(banner.classList.contains('bad')).toBe(bad);
    expect(text(banner)).toBe(`${notice} ✕`);
    const close = button(banner, '✕');
    expect(close.getAttribute('aria-label')).toBeTruthy();
    click(close);
    expect(root.querySelector('main > .notice-layer > .banner')).toBeNull();
  });

  it('offers the standard pack while it is missing and shows the download as it goes', async () => {
    const info = make_info();
    info.packs[0].installed = false;
    const b = bridge({ app_info: info });
    const { root } = await page(b);
    expect(text(root.querySelector('main .card .head'))).toBe('Detector needed One-time download of the Standard detector and video tools. Download (41 MB)');
    const above_view = () => [...root.querySelector('main')!.children].map((c) => c.className);
    const before = above_view();
    click(button(root, 'Download (41 MB)'));
    await settle();
    expect(b.of('download_pack')[0].args).toEqual({ pack: 'standard' });
    const toast = () => root.querySelector('main > .notice-layer > .banner.download');
    expect(text(toast())).toBe('Downloading Standard detector… 0% Cancel');
    b.emit('model:progress', { pack: 'standard', received: 3, total: 4 });
    await settle();
    expect(text(toast())).toContain('75%');
    expect((root.querySelector('.progress > div') as HTMLElement).style.width).toBe('75%');
    // The card stays where it was, its button waiting: nothing below it moves.
    expect(above_view()).toEqual(before);
    expect(button(root, 'Download (41 MB)').disabled).toBe(true);
    click(button(root, 'Cancel'));
    expect(b.of('cancel_download')).toHaveLength(1);
  });

  it('a download started from a view floats over it instead of pushing it down', async () => {
    const b = bridge({ app_info: make_info() });
    const { root, app } = await page(b);
    const above_view = () => [...root.querySelector('main')!.children].map((c) => c.className);
    const before = above_view();
    await app.begin_download('sort');
    b.emit('model:progress', { pack: 'sort', received: 1, total: 4 });
    await settle();
    expect(text(root.querySelector('main > .notice-layer > .banner.download'))).toBe('Downloading Sort mode… 25% Cancel');
    expect(above_view()).toEqual(before);
  });

  it('shows the update button only with an available update and a url, and opens it', async () => {
    const b = bridge({ check_updates: { latest: '2.0.1', url: 'https://velmora.invalid/dl', notes: null, updateAvailable: true } });
    const { root } = await page(b);
    click(button(root, 'Update to 2.0.1'));
    expect(b.of('open_update_url')[0].args).toEqual({ url: 'https://velmora.invalid/dl' });
    cleanup();
    const { root: other } = await page(bridge({ check_updates: { latest: '2.0.1', url: '', notes: null, updateAvailable: true } }));
    expect(buttons(other).some((x) => x.textContent?.startsWith('Update'))).toBe(false);
  });

  it('turns quiet mode off from its pill', async () => {
    const b = bridge({ app_info: make_info({ quiet: true }) });
    const { root } = await page(b);
    const pill = button(root, 'Quiet mode on');
    expect(pill.title).toBe('Notifications, sounds, webhooks and programs are paused');
    click(pill);
    await settle();
    expect(b.of('set_settings')[0].args.settings).toMatchObject({ quiet: false });
  });

  it.each([
    [{}, false, 'light'],
    [{}, true, 'dark'],
    [{ theme: 'system' }, true, 'dark'],
    [{ theme: 'dark' }, false, 'dark'],
    [{ theme: 'light' }, true, 'light'],
    [{ theme: 'neon' }, true, 'light'],
  ])('settings %j with a dark system %s give the %s theme', async (settings, dark, theme) => {
    vi.stubGlobal('matchMedia', () => ({ matches: dark, addEventListener() {}, removeEventListener() {} }));
    await page(bridge({ get_settings: settings }));
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
  });

  it('follows the system scheme as it changes', async () => {
    let listener: (() => void) | null = null;
    const query = { matches: false, addEventListener: (_: string, f: () => void) => (listener = f), removeEventListener() {} };
    vi.stubGlobal('matchMedia', () => query);
    await page(bridge());
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    query.matches = true;
    listener!();
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('opens the wizard on a first run and saves both choices when it is skipped', async () => {
    const b = bridge({ onboarded: false });
    const { root } = await page(b);
    expect(root.ownerDocument.querySelector('[role="dialog"]')).not.toBeNull();
    click(root.ownerDocument.querySelectorAll<HTMLInputElement>('[role="dialog"] input[type="checkbox"]')[0]);
    click(button(root.ownerDocument.body, 'Skip setup'));
    await settle();
    expect(root.ownerDocument.querySelector('[role="dialog"]')).toBeNull();
    expect(b.of('set_onboarded')).toHaveLength(1);
    expect(b.of('set_settings')[0].args.settings).toMatchObject({ checkUpdates: false, analytics: true });
  });

  it('keeps the keyboard inside the setup: the page behind is inert and Escape skips it', async () => {
    const b = bridge({ onboarded: false });
    const { root } = await page(b);
    const doc = root.ownerDocument;
    const dialog = doc.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(root.querySelector<HTMLElement>('header')!.inert).toBe(true);
    expect(root.querySelector<HTMLElement>('.shell')!.inert).toBe(true);
    // Tab from the last control goes round to the first, Shift+Tab from the first to the last.
    const controls = [...dialog.querySelectorAll<HTMLElement>('button, input')];
    const tab = (shiftKey: boolean) => {
      const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      (doc.activeElement ?? doc.body).dispatchEvent(event);
      return event.defaultPrevented;
    };
    controls.at(-1)!.focus();
    expect(tab(false)).toBe(true);
    expect(doc.activeElement).toBe(controls[0]);
    expect(tab(true)).toBe(true);
    expect(doc.activeElement).toBe(controls.at(-1));
    // Focus that lands behind the setup (a click on the backdrop) comes back to it.
    button(root, 'Add source').focus();
    expect(dialog.contains(doc.activeElement)).toBe(true);
    doc.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect(doc.querySelector('[role="dialog"]')).toBeNull();
    expect(b.of('set_onboarded')).toHaveLength(1);
    expect(root.querySelector<HTMLElement>('.shell')!.inert).toBe(false);
  });

  it('shows a failed download inside the setup, not only in the notice under its backdrop', async () => {
    const b = bridge({ onboarded: false, app_info: make_info({ packs: [{ pack: 'standard', installed: false, mb: 41 }, { pack: 'sort', installed: false, mb: 88 }] }) });
    const { root } = await page(b);
    const dialog = root.ownerDocument.querySelector<HTMLElement>('[role="dialog"]')!;
    click(button(dialog, 'Continue'));
    click(button(dialog, 'Download and continue'));
    await settle();
    expect(b.of('download_pack')[0].args).toEqual({ pack: 'standard' });
    const message = 'download failed: the model host models.example.com could not be reached. Check the network connection and try again. (Could not resolve host)';
    b.emit('model:error', { pack: 'standard', message });
    await settle();
    expect(text(dialog.querySelector('h2'))).toBe('Not ready yet');
    expect(text(dialog.querySelector('[role="alert"]'))).toBe(message);
    click(button(dialog, 'Back'));
    expect(text(dialog.querySelector('[role="alert"]'))).toBe(message);
    // Tried again: the old failure goes.
    click(button(dialog, 'Download and continue'));
    await settle();
    expect(dialog.querySelector('[role="alert"]')).toBeNull();
    expect(text(dialog.querySelector('h2'))).toBe('Almost ready');
  });

  it('has a labelled settings button that opens the Settings view', async () => {
    const { root, app } = await page(bridge());
    const gear = button(root, '⚙');
    expect(gear.getAttribute('aria-label')).toBe('Settings');
    click(gear);
    expect(app.view).toBe('settings');
  });
});

describe('side-bar foot', () => {
  it('follows rule changes and new and deleted events without a view switch', async () => {
    let rules = 1;
    let events = 10;
    const b = bridge({
      app_info: () => make_info({ stats: { rules, events, eventsToday: 2 } }),
      save_rule: () => ((rules += 1), null), remove_rule: () => ((rules -= 1), null),
      list_rules: [], list_events: [{ id: 7 }], delete_events: () => ((events -= 1), null),
    });
    const { root, events: event_state, rules: rule_state } = await page(b);
    const foot = () => text(root.querySelector('.side__foot'));
    expect(foot()).toBe('1 rule · 10 events kept');
    rule_state.edited_rule = { id: 0, sourceId: 1, name: 'Door', enabled: true } as never;
    await rule_state.save_edited_rule();
    await settle();
    expect(foot()).toBe('2 rules · 10 events kept');
    vi.stubGlobal('confirm', () => true);
    await rule_state.confirm_remove_rule({ id: 3, sourceId: 1, name: 'Door' } as never);
    await settle();
    expect(foot()).toBe('1 rule · 10 events kept');
    b.emit('event:new', { sourceId: 1, eventId: 11 });
    await settle();
    expect(foot()).toBe('1 rule · 11 events kept');
    expect(text(root.querySelector('.who'))).toBe('1 running · 3 events today');
    await event_state.delete_event({ id: 7 } as never);
    await settle();
    expect(foot()).toBe('1 rule · 9 events kept');
  });

  it('one event today reads in the singular', async () => {
    const { root } = await page(bridge({ app_info: make_info({ stats: { rules: 2, events: 1, eventsToday: 1 } }) }));
    expect(text(root.querySelector('.who'))).toBe('1 running · 1 event today');
    expect(text(root.querySelector('.side__foot'))).toBe('2 rules · 1 event kept');
  });
});

describe('Monitor view', () => {
  it('without sources shows only the how-to panel', async () => {
    const { root, app } = await page(bridge({
      app_info: make_info({ sources: [], running: [] }),
      list_devices: { cameras: [], monitors: [], windows: [], ffmpeg: true }, list_labels: { all: ['person'], groups: [] },
    }));
    expect(root.querySelectorAll('main .howto')).toHaveLength(1);
    expect([...root.querySelectorAll('.howto__num')].map((n) => n.textContent)).toEqual(['1', '2', '3']);
    click(button(root.querySelector('main')!, 'Add a source'));
    await settle();
    expect(app.view).toBe('sources');
    expect(text(root.querySelector('main .head .name'))).toBe('New source');
  });

  it('with nothing running lists every source as not running', async () => {
    const { root } = await page(bridge({ app_info: make_info({ running: [] }) }));
    expect(root.querySelectorAll('.card.live')).toHaveLength(0);
    expect(text(root.querySelector('main .howto'))).toBe('Nothing is running. Start a source from the list on the left.');
    const rows = [...root.querySelectorAll('table.list tr')].map((r) => [text(r.querySelector('b')), text(r.querySelector('.muted')), text(r.querySelector('.rowtools'))]);
    expect(rows).toEqual([
      ['Yard', 'File: yard.mp4 · Stopped', 'Start Edit'],
      ['Gate', 'Webcam: cam · Stopped', 'Start Edit'],
    ]);
  });

  it('shows a live card with status, rates, canvas and sort counts', async () => {
    const b = bridge();
    const { root } = await page(b);
    const grid = root.querySelector('.grid-live')!;
    expect(grid.classList.contains('single')).toBe(true);
    const card = root.querySelector('.card.live')!;
    expect(text(card.querySelector('.stage'))).toBe('Starting');
    b.emit('source:phase', { sourceId: 1, phase: { phase: 'source', state: { state: 'running', width: 960, height: 540 } } });
    b.emit('preview', preview({ stats: { analyzeFps: 4.8, detectMs: 35.4, processor: 'cpu', sortCounts: [['good', 12], ['bad', 3]] } }));
    await settle();
    expect(text(card.querySelector('.stage'))).toBe('Live 960x540· 4.8/s · 35 ms · CPU');
    expect(card.querySelector('canvas')).not.toBeNull();
    expect(text(card.querySelector('.pad'))).toBe('Sort counts: good 12 · bad 3');
    expect(text(root.querySelector('table.list'))).toContain('Gate');
  });

  it('keeps a card and its canvas while its source runs and others come and go', async () => {
    const b = bridge();
    const { root, app } = await page(b);
    const canvas = root.querySelector('.card.live canvas');
    b.answer('app_info', make_info({ running: [2, 1] }));
    await app.refresh_app_info();
    await settle();
    expect(root.querySelector('.grid-live')!.classList.contains('single')).toBe(false);
    expect(root.querySelectorAll('.card.live')).toHaveLength(2);
    expect(root.querySelector('.card.live canvas')).toBe(canvas);
  });

  it('Snapshot shows a neutral "Saved" notice; Stop drops the card', async () => {
    const b = bridge({ snapshot_now: '/cap/snapshots/manual/x_1.jpg' });
    const { root } = await page(b);
    click(button(root.querySelector('.card.live')!, 'Snapshot'));
    await settle();
    const banner = root.querySelector('main > .notice-layer > .banner')!;
    expect(text(banner)).toBe('Saved /cap/snapshots/manual/x_1.jpg ✕');
    expect(banner.classList.contains('bad')).toBe(false);
    b.answer('app_info', make_info({ running: [] }));
    click(button(root.querySelector('.card.live')!, 'Stop'));
    await settle();
    expect(b.of('stop_source')[0].args).toEqual({ id: 1 });
    expect(root.querySelector('.card.live')).toBeNull();
  });

  it('renders names and messages as text', async () => {
    const info = make_info();
    info.sources[0].name = '<b id="x">Yard</b>';
    const b = bridge({ app_info: info });
    const { root } = await page(b);
    b.emit('source:phase', { sourceId: 1, phase: { phase: 'error', message: '<img src=x onerror=alert(1)>' } });
    await settle();
    expect(root.querySelector('#x')).toBeNull();
    expect(root.querySelector('main img')).toBeNull();
    expect(text(root.querySelector('.card.live .name'))).toBe('<b id="x">Yard</b>');
    expect(text(root.querySelector('.card.live .stage'))).toBe('Problem: <img src=x onerror=alert(1)>');
  });
});
