// The settings: the page's copy of the record, its saves and the theme it gives, read first at
// start-up; and the Settings view's state: the storage folder, the packs and the agent access section.

import type { App, ViewState } from '../app.svelte';
import { ask } from '../app.svelte';
import { error_text, invoke, open_dialog } from '../bridge';
import { STORAGE_RESTART_NOTICE } from '../notices';
import { remove_pack_question } from '../packs';
import type { McpStatus, Settings } from '../records';
import { SETTING_TITLES, changed_settings, settings_with_defaults } from '../settings';
import { resolve_theme } from '../theme';

// How long "Copied." stays under the config snippet.
export const COPIED_SHOWN_MS = 3000;

export class SettingsState implements ViewState {
  page_settings = $state<Settings>(settings_with_defaults(null));
  system_dark = $state(false);
  agent_status = $state.raw<McpStatus | null>(null);
  agent_message = $state('');
  // Whether mcp_info has answered (or failed) once: until then the section says it is checking.
  agent_checked = $state(false);

  resolved_theme = $derived(resolve_theme(this.page_settings.theme, this.system_dark));

  private readonly app: App;
  // The settings as the program last took them: a refused save goes back to these.
  private saved_settings: Settings = settings_with_defaults(null);
  // Saves run one after another, each sending the copy as it is when it starts.
  private saving: Promise<void> = Promise.resolve();
  // The settings the last refused save dropped: its notice stays until one of them is saved.
  private refused_settings: (keyof Settings)[] = [];

  constructor(app: App) {
    this.app = app;
  }

  // The settings decide the rest of the start-up (the theme, the update check): they are read first.
  async load(): Promise<void> {
    this.page_settings = settings_with_defaults(await invoke('get_settings'));
    this.saved_settings = $state.snapshot(this.page_settings);
  }

  // The update check, when the settings allow it, is the start-up's last step (Page attaches this
  // state last).
  async start(): Promise<void> {
    if (this.page_settings.checkUpdates === false) return;
    try {
      this.app.update_status = await invoke('check_updates');
    } catch {
      // Update checks are best effort: no answer, no button.
    }
  }

  push_settings(): Promise<void> {
    const run = this.saving.then(() => this.save_settings_once());
    // One save that threw must not stop the ones after it.
    this.saving = run.catch(() => {});
    return run;
  }

  // A refused value is dropped at once: the controls show what is saved, the notice names what was
  // not, and the next save does not carry the refused value again (one bad folder once blocked
  // every later change while the page showed them as made).
  private async save_settings_once(): Promise<void> {
    const sent = $state.snapshot(this.page_settings);
    try {
      await invoke('set_settings', { settings: sent });
    } catch (error) {
      const dropped = changed_settings(sent, this.saved_settings);
      const current = this.page_settings as Record<string, unknown>;
      for (const key of dropped) {
        // A control changed again while the save was under way keeps its newer value for the next save.
        if ((current[key] ?? null) === (sent[key] ?? null)) current[key] = this.saved_settings[key] ?? null;
      }
      const names = dropped.map((key) => SETTING_TITLES[key]).join(', ');
      this.app.fail('settings', error, dropped.length > 0 ? `${names} not saved: ${error_text(error)}` : error_text(error));
      this.refused_settings = dropped;
      return;
    }
    // Saving something else leaves the refused setting unsaved, and the notice saying so stays.
    const changed = changed_settings(sent, this.saved_settings);
    this.saved_settings = sent;
    if (this.refused_settings.length === 0 || changed.some((key) => this.refused_settings.includes(key))) {
      this.refused_settings = [];
      this.app.succeed('settings');
    }
    await this.app.refresh_app_info();
  }

  set_theme(theme: string): Promise<void> {
    this.page_settings.theme = theme;
    return this.push_settings();
  }

  // The wizard's two boxes are settings: finishing it saves them.
  finish_wizard(): Promise<void> {
    this.app.close_wizard();
    return this.push_settings();
  }

  // Entering the view is counted once per visit, and the agent section is read afresh.
  entered(): void {
    invoke('settings_opened').catch(() => {});
    void this.load_agent_status();
  }

  async load_agent_status(): Promise<void> {
    try {
      this.agent_status = await invoke('mcp_info');
    } catch {
      this.agent_status = null;
    }
    this.agent_checked = true;
  }

  async choose_storage_folder(): Promise<void> {
    let folder: string | null;
    try {
      folder = await open_dialog({ directory: true, multiple: false, title: 'Folder for snapshots and clips' });
      this.app.succeed('dialog');
    } catch (error) {
      this.app.fail('dialog', error);
      return;
    }
    if (typeof folder !== 'string') return;
    await this.set_storage_folder(folder);
  }

  // Running pipelines keep the folder they started with; the user is told so rather than left to
  // find the next snapshots in the old place. null is the default folder.
  async set_storage_folder(folder: string | null): Promise<void> {
    const running = this.app.info?.running.length ?? 0;
    this.page_settings.storageDir = folder;
    await this.push_settings();
    if (running > 0 && !this.app.failing('settings')) this.app.notice = STORAGE_RESTART_NOTICE;
  }

  // Asks first; a refusal (a running source still uses the pack) is said in the notice line.
  async uninstall_pack(pack: string): Promise<void> {
    if (!ask(remove_pack_question(pack))) return;
    try {
      await invoke('remove_pack', { pack });
      this.app.succeed('remove_pack');
    } catch (error) {
      this.app.fail('remove_pack', error);
      return;
    }
    await this.app.refresh_app_info();
  }

  async connect_agent_client(): Promise<void> {
    this.agent_message = '';
    try {
      await invoke('mcp_add_claude');
    } catch (error) {
      this.agent_message = error_text(error);
      return;
    }
    await this.load_agent_status();
    this.agent_message = 'Added. Restart Claude Desktop and the tools appear automatically.';
  }

  async disconnect_agent_client(): Promise<void> {
    this.agent_message = '';
    try {
      await invoke('mcp_remove_claude');
    } catch (error) {
      this.agent_message = error_text(error);
      return;
    }
    await this.load_agent_status();
  }

  async copy_agent_config(): Promise<void> {
    const snippet = this.agent_status?.snippet;
    if (typeof snippet !== 'string' || snippet === '') return;
    try {
      await navigator.clipboard.writeText(snippet);
      this.agent_message = 'Copied.';
      // A confirmation, not a state: it goes once it has been seen.
      setTimeout(() => {
        if (this.agent_message === 'Copied.') this.agent_message = '';
      }, COPIED_SHOWN_MS);
    } catch {
      this.agent_message = 'Copy failed. Select the snippet text and copy it manually.';
    }
  }
}
