import { afterEach, describe, expect, it, vi } from 'vitest';
import { make_info } from '../test/fixtures';
import { button, buttons, cleanup, click, text } from '../test/dom';
import { reject } from '../test/fake_bridge';
import { main, open_page, page_bridge, step, type_into } from '../test/page';
import type { McpStatus } from '../lib/records';
import { COPIED_SHOWN_MS } from '../lib/state/settings.svelte';
import { flushSync } from 'svelte';

const NULLS = { analytics: null, checkUpdates: null, storageDir: null, retentionDays: null, background: null, quiet: null, autostartSources: null, theme: null };
const SERVER: McpStatus = { exe: '/opt/vistrel/vistrel-mcp', claudeInstalled: false, claudeConfigured: false, snippet: '{\n  "mcpServers": {}\n}' };

async function settings_page(over: Record<string, unknown> = {}) {
  const info = make_info({ storageDir: '/home/me/.local/share/vistrel/captures', modelsDir: '/home/me/.local/share/vistrel/models' });
  info.packs[1].installed = true;
  const b = page_bridge({
    get_settings: NULLS, app_info: info, set_settings: null, remove_pack: null, download_pack: null, cancel_download: null, quit_app: null,
    mcp_add_claude: null, mcp_remove_claude: null, ...over,
  });
  const p = await open_page();
  p.app.show_view('settings');
  await step();
  return { b, ...p };
}

const row = (root: HTMLElement, title: string) =>
  [...main(root).querySelectorAll('.srow')].find((r) => text(r.querySelector('.stitle')) === title) as HTMLElement;
const switch_of = (root: HTMLElement, title: string) => row(root, title).querySelector('input.switch') as HTMLInputElement;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('settings', () => {
  it('shows unset settings as their defaults, with System marked and no Default button', async () => {
    const { b, root } = await settings_page();
    expect(b.of('settings_opened')).toHaveLength(1);
    expect(b.of('mcp_info')).toHaveLength(1);
    expect(button(main(root), 'System').classList.contains('on')).toBe(true);
    expect(text(row(root, 'Theme'))).toContain('System follows the desktop');
    expect([
      'Keep monitoring when the window is closed', 'Start sources marked "start with the app"', 'Quiet mode', 'Automatically check for updates',
      'Send anonymous usage statistics',
    ].map((t) => switch_of(root, t).checked)).toEqual([false, true, false, true, true]);
    expect((main(root).querySelector('#retention') as HTMLInputElement).value).toBe('30');
    expect(buttons(row(root, 'Snapshots and clips folder')).map((x) => x.textContent)).toEqual(['Change']);
    expect(text(row(root, 'Snapshots and clips folder').querySelector('.sdesc'))).toBe('/home/me/.local/share/vistrel/captures');
  });

  it('entering the view again while it is current asks nothing more', async () => {
    const { b, app } = await settings_page();
    app.show_view('settings');
    await step();
    expect(b.of('settings_opened')).toHaveLength(1);
  });

  it('every change sends the whole settings copy', async () => {
    const { b, root, settings } = await settings_page();
    click(button(main(root), 'Dark'));
    await step();
    switch_of(root, 'Quiet mode').click();
    await step();
    expect(b.of('set_settings').map((c) => c.args.settings)).toEqual([
      { ...NULLS, analytics: true, checkUpdates: true, theme: 'dark' },
      { ...NULLS, analytics: true, checkUpdates: true, theme: 'dark', quiet: true },
    ]);
    expect(settings.resolved_theme).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it.each([
    ['400', 400],
    ['7', 7],
  ])('retention %j saves %d', async (typed, days) => {
    const { b, root } = await settings_page();
    type_into(main(root).querySelector('#retention') as HTMLInputElement, typed, 'change');
    await step();
    expect((b.of('set_settings')[0].args.settings as { retentionDays: unknown }).retentionDays).toBe(days);
  });

  it.each(['', '0', '2.5', '-3'])('retention %j is marked and never sent, so later saves still go through', async (typed) => {
    const { b, root } = await settings_page();
    const input = main(root).querySelector('#retention') as HTMLInputElement;
    type_into(input, typed, 'change');
    await step();
    expect(b.of('set_settings')).toHaveLength(0);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(text(row(root, 'Keep events for'))).toContain('Nothing was saved.');
    switch_of(root, 'Quiet mode').click();
    await step();
    expect((b.of('set_settings')[0].args.settings as { retentionDays: unknown }).retentionDays).toBeNull();
  });

  it('a chosen folder shows Default, which clears it again; a cancelled dialog changes nothing', async () => {
    const { b, root, settings } = await settings_page({ 'plugin:dialog|open': '/data/captures' });
    click(button(main(root), 'Change'));
    await step();
    expect(b.of('plugin:dialog|open')[0].args.options).toEqual({ directory: true, multiple: false, title: 'Folder for snapshots and clips' });
    expect(settings.page_settings.storageDir).toBe('/data/captures');
    click(button(main(root), 'Default'));
    await step();
    expect((b.of('set_settings')[1].args.settings as { storageDir: unknown }).storageDir).toBeNull();
    expect(buttons(row(root, 'Snapshots and clips folder')).map((x) => x.textContent)).toEqual(['Change']);
    b.answer('plugin:dialog|open', null);
    await settings.choose_storage_folder();
    expect(b.of('set_settings')).toHaveLength(2);
  });

  it('a refused save goes back to the saved value and names the setting that was not saved', async () => {
    const { b, root, app, settings } = await settings_page({ set_settings: reject('disk full') });
    switch_of(root, 'Keep monitoring when the window is closed').click();
    await step();
    expect(app.notice).toBe('Keep monitoring when the window is closed not saved: disk full');
    expect(switch_of(root, 'Keep monitoring when the window is closed').checked).toBe(false);
    expect(settings.page_settings.background).toBeNull();
    click(button(main(root), 'Dark'));
    await step();
    expect(app.notice).toBe('Theme not saved: disk full');
    expect(button(main(root), 'System').classList.contains('on')).toBe(true);
    expect(settings.resolved_theme).toBe('light');
    expect(b.of('set_settings').map((c) => (c.args.settings as { background: unknown }).background)).toEqual([true, null]);
  });

  // A folder the program refuses once blocked every later save: each carried it again, while the
  // controls showed the new values and a "Default" button offered a folder that was in use already.
  it('after a refused folder every later change is saved, and the controls show what is saved', async () => {
    const refusing = (args: Record<string, unknown>) =>
      (args.settings as { storageDir?: string | null }).storageDir ? reject('cannot use that folder: No such file or directory') : null;
    const { b, root, app, settings } = await settings_page({ set_settings: refusing, 'plugin:dialog|open': '/proc/vistrel/captures' });
    click(button(main(root), 'Change'));
    await step();
    expect(app.notice).toBe('Snapshots and clips folder not saved: cannot use that folder: No such file or directory');
    expect(settings.page_settings.storageDir).toBeNull();
    expect(buttons(row(root, 'Snapshots and clips folder')).map((x) => x.textContent)).toEqual(['Change']);

    click(button(main(root), 'Dark'));
    await step();
    switch_of(root, 'Quiet mode').click();
    await step();
    const sent = b.of('set_settings').map((c) => c.args.settings as Record<string, unknown>);
    expect(sent.slice(1)).toEqual([
      { ...NULLS, analytics: true, checkUpdates: true, theme: 'dark' },
      { ...NULLS, analytics: true, checkUpdates: true, theme: 'dark', quiet: true },
    ]);
    // Still true: the folder was not saved, whatever was saved since.
    expect(app.notice).toBe('Snapshots and clips folder not saved: cannot use that folder: No such file or directory');
    expect(settings.resolved_theme).toBe('dark');
    expect(switch_of(root, 'Quiet mode').checked).toBe(true);
  });

  it('saves run one after another: a change made while a save is refused is sent next, without the refused value', async () => {
    const { b, root, app } = await settings_page({ 'plugin:dialog|open': '/proc/x' });
    b.hold('set_settings');
    click(button(main(root), 'Change'));
    await step();
    switch_of(root, 'Quiet mode').click();
    await step();
    expect(b.of('set_settings')).toHaveLength(1);
    b.pending('set_settings').reject('cannot use that folder: No such file or directory');
    await step();
    expect(b.of('set_settings')).toHaveLength(2);
    expect(b.of('set_settings')[1].args.settings).toEqual({ ...NULLS, analytics: true, checkUpdates: true, quiet: true });
    b.pending('set_settings').resolve(null);
    await step();
    expect(app.notice).toBe('Snapshots and clips folder not saved: cannot use that folder: No such file or directory');
    expect(switch_of(root, 'Quiet mode').checked).toBe(true);
    expect(buttons(row(root, 'Snapshots and clips folder')).map((x) => x.textContent)).toEqual(['Change']);
  });

  // An unreadable retention once showed as 30 days; the next save wrote that default and the
  // retention pass deleted what the user meant to keep.
  it('values settings.json could not read are named; an unread retention shows no number and is not sent', async () => {
    const info = make_info({
      settingsProblems: [
        { key: 'retentionDays', message: 'invalid type: string "365", expected u32 at line 3 column 20' },
        { key: 'checkUpdates', message: 'invalid type: string "no", expected a boolean at line 2 column 19' },
      ],
    });
    const { b, root } = await settings_page({ app_info: info, get_settings: { ...NULLS, checkUpdates: false } });
    const note = [...main(root).querySelectorAll('.settings-problems p')].map((p) => text(p));
    expect(note).toEqual([
      'Keep events for ("retentionDays") could not be read from settings.json: invalid type: string "365", expected u32 at line 3 column 20. It stays in the file as it is until you set it here.',
      'Automatically check for updates ("checkUpdates") could not be read from settings.json: invalid type: string "no", expected a boolean at line 2 column 19. It stays in the file as it is until you set it here.',
    ]);
    const retention = main(root).querySelector('#retention') as HTMLInputElement;
    expect(retention.value).toBe('');
    expect(text(row(root, 'Keep events for'))).toContain('No events are deleted until you set a number.');
    expect(switch_of(root, 'Automatically check for updates').checked).toBe(false);
    click(button(main(root), 'Dark'));
    await step();
    expect(b.of('set_settings')[0].args.settings).toMatchObject({ retentionDays: null, checkUpdates: false, theme: 'dark' });
    type_into(retention, '90', 'change');
    await step();
    expect(retention.value).toBe('90');
    expect(b.of('set_settings')[1].args.settings).toMatchObject({ retentionDays: 90 });
  });

  it('a settings file that cannot be read is named, with its retention unknown', async () => {
    const info = make_info({ settingsProblems: [{ key: null, message: '/home/me/.config/com.velmora.vistrel/settings.json cannot be read (EOF while parsing an object at line 1 column 20)' }] });
    const { root } = await settings_page({ app_info: info, get_settings: { ...NULLS, analytics: false, checkUpdates: false } });
    expect(text(main(root).querySelector('.settings-problems'))).toBe(
      '/home/me/.config/com.velmora.vistrel/settings.json cannot be read (EOF while parsing an object at line 1 column 20). Nothing here can be saved until that file is fixed or removed.',
    );
    expect((main(root).querySelector('#retention') as HTMLInputElement).value).toBe('');
  });

  it('the refusal goes away when the next save works; another notice stays', async () => {
    const { b, root, app } = await settings_page({ set_settings: reject('disk full') });
    switch_of(root, 'Quiet mode').click();
    await step();
    expect(text(main(root).querySelector('.banner'))).toBe('Quiet mode not saved: disk full ✕');
    b.answer('set_settings', null);
    switch_of(root, 'Quiet mode').click();
    await step();
    expect(app.notice).toBe('');
    expect(main(root).querySelector('.banner')).toBeNull();
    app.notice = 'that source is not running';
    switch_of(root, 'Quiet mode').click();
    await step();
    expect(app.notice).toBe('that source is not running');
  });

  it.each([
    ['running sources are told to restart', [1], 'Saved. Sources that are running keep the old folder until they are restarted.'],
    ['with none running nothing is said', [], ''],
  ])('a new folder: %s', async (_, running, notice) => {
    const info = make_info({ running, storageDir: '/home/me/captures' });
    const { root, app } = await settings_page({ app_info: info, 'plugin:dialog|open': '/data/captures' });
    click(button(main(root), 'Change'));
    await step();
    expect(app.notice).toBe(notice);
    if (notice) expect(main(root).querySelector('.banner')!.classList.contains('bad')).toBe(false);
  });
});

describe('model packs', () => {
  it('shows Installed (Remove but for standard), progress with Cancel, or Download disabled during any download', async () => {
    const { b, root, app } = await settings_page();
    const controls = () => [...main(root).querySelectorAll('.sctl.fixed')].map((c) => text(c));
    expect(controls()).toEqual(['Installed', 'Installed Remove', 'Download', 'Download']);
    expect(text(row(root, 'Accurate detector').querySelector('.size'))).toBe('125 MB');
    click(buttons(main(root)).filter((x) => x.textContent === 'Download')[0]);
    await step();
    expect(b.of('download_pack')[0].args).toEqual({ pack: 'accurate' });
    b.emit('model:progress', { pack: 'accurate', received: 50, total: 100 });
    await step();
    expect(controls()).toEqual(['Installed', 'Installed Remove', 'Cancel', 'Download']);
    expect(main(root).querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('50');
    expect(button(main(root), 'Download').disabled).toBe(true);
    click(button(main(root), 'Cancel'));
    b.emit('model:error', { pack: 'accurate', message: 'download cancelled' });
    await step();
    expect(b.of('cancel_download')).toHaveLength(1);
    expect(app.notice).toBe('download cancelled');
    expect(controls()[2]).toBe('Download');
    vi.stubGlobal('confirm', () => true);
    click(button(main(root), 'Remove'));
    await step();
    expect(b.of('remove_pack')[0].args).toEqual({ pack: 'extended' });
  });

  it('removing a pack asks first; Cancel keeps it, a refusal says why', async () => {
    const { b, root, app } = await settings_page({ remove_pack: reject('"Yard" is using this pack: stop it first') });
    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(button(main(root), 'Remove'));
    await step();
    expect(confirm).toHaveBeenCalledWith('Remove Extended detector (365 kinds of things) from this PC? It can be downloaded again later.');
    expect(b.of('remove_pack')).toHaveLength(0);
    confirm.mockReturnValue(true);
    click(button(main(root), 'Remove'));
    await step();
    expect(b.of('remove_pack')).toHaveLength(1);
    expect(app.notice).toBe('"Yard" is using this pack: stop it first');
    expect(text(row(root, 'Extended detector (365 kinds of things)').querySelector('.sctl'))).toBe('Installed Remove');
  });
});

describe('agent access', () => {
  it('shows "MCP server not found" when mcp_info fails', async () => {
    const { root } = await settings_page({ mcp_info: reject('boom') });
    expect(text(row(root, 'MCP server not found').querySelector('.sdesc'))).toBe('vistrel-mcp was not found next to the app.');
    expect(main(root).querySelector('.mcp-details')).toBeNull();
  });

  it('without Claude Desktop Connect is disabled, the snippet can be copied', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const { root } = await settings_page({ mcp_info: SERVER });
    expect(button(main(root), 'Connect').disabled).toBe(true);
    expect(text(row(root, 'Claude Desktop'))).toContain('Claude Desktop was not found on this PC');
    expect(main(root).querySelector('.mcp-snippet')!.textContent).toBe(SERVER.snippet);
    click(button(main(root), 'Copy config'));
    await step();
    expect(writeText).toHaveBeenCalledWith(SERVER.snippet);
    expect(text(main(root).querySelector('.scard .agent-message'))).toBe('Copied.');
    // A confirmation that stays would read as a state: it goes after a while.
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      click(button(main(root), 'Copy config'));
      // The copy settles in microtasks; the page's settle step would wait on a faked timer.
      for (let i = 0; i < 10; i++) await Promise.resolve();
      flushSync();
      expect(text(main(root).querySelector('.scard .agent-message'))).toBe('Copied.');
      vi.advanceTimersByTime(COPIED_SHOWN_MS - 1);
      flushSync();
      expect(text(main(root).querySelector('.scard .agent-message'))).toBe('Copied.');
      vi.advanceTimersByTime(1);
      flushSync();
      expect(main(root).querySelector('.scard .agent-message')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    writeText.mockRejectedValueOnce(new Error('denied'));
    click(button(main(root), 'Copy config'));
    await step();
    expect(text(main(root).querySelector('.scard .agent-message'))).toBe('Copy failed. Select the snippet text and copy it manually.');
  });

  it('Connect reloads the status and says so; a refusal shows its text', async () => {
    const { b, root, app, settings } = await settings_page({ mcp_info: { ...SERVER, claudeInstalled: true } });
    b.answer('mcp_info', { ...SERVER, claudeInstalled: true, claudeConfigured: true });
    click(button(main(root), 'Connect'));
    await step();
    expect(text(row(root, 'Claude Desktop'))).toContain('Connected Disconnect');
    expect(settings.agent_message).toBe('Added. Restart Claude Desktop and the tools appear automatically.');
    b.answer('mcp_remove_claude', reject('cannot resolve the config folder'));
    click(button(main(root), 'Disconnect'));
    await step();
    expect(settings.agent_message).toBe('cannot resolve the config folder');
  });
});

describe('agent access, as it is', () => {
  it('says it is checking until mcp_info answers, not that the server is missing', async () => {
    const b = page_bridge({ mcp_info: SERVER }).hold('mcp_info');
    const { root, app } = await open_page();
    app.show_view('settings');
    await step();
    const agents = [...main(root).querySelectorAll('section')].find((x) => text(x.querySelector('h3')) === 'AI agents (MCP)')!;
    expect(text(agents.querySelector('.scard'))).toBe('Checking…');
    expect(row(root, 'MCP server not found')).toBeUndefined();
    b.pending('mcp_info').resolve(SERVER);
    await step();
    expect(text(row(root, 'Claude Desktop').querySelector('.sdesc'))).toBe('Claude Desktop was not found on this PC; use the config below instead.');
  });

  it('after an installation elsewhere, a registration for the old server is not called "Connected"', async () => {
    const old = '/home/me/vistrel/build/release/bin/vistrel-mcp';
    const elsewhere = { ...SERVER, claudeInstalled: true, claudeConfigured: true, claudeCommand: old, claudeCurrent: false };
    const { b, root } = await settings_page({ mcp_info: elsewhere });
    const claude = row(root, 'Claude Desktop');
    expect(text(claude.querySelector('.sdesc'))).toBe(
      `Claude Desktop starts another copy of the server (${old}), not this one (/opt/vistrel/vistrel-mcp). Connect to use this one.`,
    );
    expect(claude.querySelector('.ok-chip')).toBeNull();
    b.answer('mcp_info', { ...elsewhere, claudeCommand: SERVER.exe, claudeCurrent: true });
    click(button(claude, 'Connect'));
    await step();
    expect(b.of('mcp_add_claude')).toHaveLength(1);
    expect(text(row(root, 'Claude Desktop'))).toContain('Connected Disconnect');
  });
});

describe('app section', () => {
  it('Replay opens the wizard without touching the onboarded state; Quit is sent at once', async () => {
    const { b, root, app } = await settings_page();
    b.hold('quit_app');
    click(button(main(root), 'Replay'));
    await step();
    expect(app.wizard_open).toBe(true);
    expect(app.onboarded_state).toBe(true);
    expect(b.of('set_onboarded')).toHaveLength(0);
    app.wizard_open = false;
    await step();
    click(button(main(root), 'Quit'));
    expect(b.of('quit_app')).toHaveLength(1);
  });
});
