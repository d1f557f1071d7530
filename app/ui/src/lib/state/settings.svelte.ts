// The Settings view's state: the storage folder, the packs and the agent access section.

import type { App, ViewState } from '../app.svelte';
import { ask } from '../app.svelte';
import { error_text, invoke, open_dialog } from '../bridge';
import { STORAGE_RESTART_NOTICE } from '../notices';
import { remove_pack_question } from '../packs';
import type { McpStatus } from '../records';

export class SettingsState implements ViewState {
  agent_status = $state.raw<McpStatus | null>(null);
  agent_message = $state('');

  private readonly app: App;

  constructor(app: App) {
    this.app = app;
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
    this.app.page_settings.storageDir = folder;
    await this.app.push_settings();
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
    } catch {
      this.agent_message = 'Copy failed. Select the snippet text and copy it manually.';
    }
  }
}
