// The page's shared state and the functions every view calls. One `App` lives as long as `AppRoot`;
// reloading the page starts afresh. Command answers and events arrive on the page's one thread in
// any order and are applied as they arrive.

import { SvelteMap } from 'svelte/reactivity';
import { error_text, invoke, listen, type ShellEvent } from './bridge';
import { download_percent, launch_notice, pack_blurbs, pack_titles, resolve_theme, settings_with_defaults, test_result_text } from './format';
import type {
  ActionOutcome, AppInfo, DeviceList, EventRecord, Pack, PackInfo, Preview, Rule, Settings, SourcePhase, SourceRecord, UpdateStatus,
} from './records';
import type { WizardItem } from './wizard';

export type ViewId = 'monitor' | 'sources' | 'rules' | 'events' | 'sort' | 'settings';

export const VIEWS: { id: ViewId; label: string }[] = [
  { id: 'monitor', label: 'Monitor' },
  { id: 'sources', label: 'Sources' },
  { id: 'rules', label: 'Rules' },
  { id: 'events', label: 'Events' },
  { id: 'sort', label: 'Sort' },
  { id: 'settings', label: 'Settings' },
];

// Download rows shown before the first app_info answer.
const DEFAULT_WIZARD_PACKS: PackInfo[] = [
  { pack: 'standard', installed: false, mb: 170 },
  { pack: 'sort', installed: false, mb: 89 },
];

export function wizard_items_of(info: AppInfo | null, downloading: string | null, percent: number): WizardItem[] {
  return (info?.packs ?? DEFAULT_WIZARD_PACKS)
    .filter((p) => p.pack === 'standard' || p.pack === 'sort')
    .map((p) => ({
      id: p.pack,
      title: pack_titles[p.pack as Pack] ?? p.pack,
      blurb: pack_blurbs[p.pack as Pack] ?? '',
      size: `${p.mb} MB`,
      installed: p.installed,
      downloading: p.pack === downloading,
      progress: p.pack === downloading ? percent / 100 : null,
      optional: p.pack !== 'standard',
    }));
}

type Payload<T> = ShellEvent<T>;

export class App {
  view = $state<ViewId>('monitor');
  info = $state.raw<AppInfo | null>(null);
  page_settings = $state<Settings>({ analytics: true, checkUpdates: true });
  update_status = $state.raw<UpdateStatus | null>(null);
  notice = $state('');
  downloading_pack = $state<string | null>(null);
  download_percent = $state(0);
  devices = $state.raw<DeviceList | null>(null);
  onboarded_state = $state(true);
  wizard_open = $state(false);
  system_dark = $state(false);
  rule_list = $state.raw<Rule[]>([]);
  event_list = $state.raw<EventRecord[]>([]);
  selected_event = $state.raw<EventRecord | null>(null);
  test_result = $state('');
  // Payloads are kept as they arrive (never proxied): one entry per source, replaced whole.
  previews = new SvelteMap<number, Preview>();
  phases = new SvelteMap<number, SourcePhase>();
  label_cache = new Map<string, unknown>();

  resolved_theme = $derived(resolve_theme(this.page_settings.theme, this.system_dark));
  wizard_items = $derived(wizard_items_of(this.info, this.downloading_pack, this.download_percent));

  // Phase events seen per source, so that a start can tell whether one arrived while it waited.
  private phase_count = new Map<number, number>();
  private unsubscribers: (() => void)[] = [];
  private destroyed = false;

  // Registers the eight listeners at once and starts the start-up sequence without waiting for it.
  // The answer ends both: listeners whose subscription answers later are ended as it arrives.
  mount(): () => void {
    const handlers: [string, (e: Payload<never>) => unknown][] = [
      ['preview', (e: Payload<Preview>) => this.on_preview(e.payload)],
      ['source:phase', (e: Payload<{ sourceId: number; phase: SourcePhase }>) => this.on_phase(e.payload)],
      ['event:new', () => this.on_event_new()],
      ['event:updated', (e: Payload<{ eventId: number }>) => this.on_event_updated(e.payload)],
      ['action:test', (e: Payload<{ results: ActionOutcome[] }>) => this.on_action_test(e.payload)],
      ['model:progress', (e: Payload<{ pack: string; received: number; total: number }>) => this.on_model_progress(e.payload)],
      ['model:done', () => this.on_model_done()],
      ['model:error', (e: Payload<{ message: string }>) => this.on_model_error(e.payload)],
    ];
    for (const [name, handler] of handlers) {
      listen(name, handler).then(
        (unlisten) => (this.destroyed ? unlisten() : this.unsubscribers.push(unlisten)),
        () => {},
      );
    }
    void this.start();
    return () => this.destroy();
  }

  destroy(): void {
    this.destroyed = true;
    for (const unlisten of this.unsubscribers.splice(0)) unlisten();
  }

  async start(): Promise<void> {
    try {
      this.page_settings = settings_with_defaults(await invoke<Settings | null>('get_settings'));
      this.onboarded_state = await invoke<boolean>('onboarded');
      await this.refresh_app_info();
      await this.reload_rules();
    } catch {
      return;
    }
    if (this.page_settings.checkUpdates === false) return;
    try {
      this.update_status = await invoke<UpdateStatus>('check_updates');
    } catch {
      // Update checks are best effort: no answer, no button.
    }
  }

  // ---- Shared functions of the views.

  async refresh_app_info(): Promise<void> {
    try {
      this.info = await invoke<AppInfo>('app_info');
    } catch (error) {
      this.notice = error_text(error);
    }
    this.maybe_open_wizard();
  }

  async push_settings(): Promise<void> {
    try {
      await invoke('set_settings', { settings: $state.snapshot(this.page_settings) });
    } catch (error) {
      this.notice = error_text(error);
      return;
    }
    await this.refresh_app_info();
  }

  set_theme(theme: string): Promise<void> {
    this.page_settings.theme = theme;
    return this.push_settings();
  }

  show_view(id: ViewId): void {
    this.view = id;
    void this.refresh_app_info();
    const quiet = (p: Promise<unknown>) => void p.catch(() => {});
    if (id === 'sources' && this.devices === null) quiet(this.load_devices());
    else if (id === 'rules') quiet(this.reload_rules());
    else if (id === 'events') quiet(this.reload_events());
    else if (id === 'sort') quiet(this.reload_sort_labels());
  }

  async launch_source(id: number): Promise<void> {
    this.notice = '';
    const seen = this.phase_count.get(id) ?? 0;
    try {
      await invoke('start_source', { id });
      // A fast start may already have reported its phases; "loading" must not overwrite them.
      if ((this.phase_count.get(id) ?? 0) === seen) this.phases.set(id, { phase: 'loadingModels' });
    } catch (error) {
      this.notice = launch_notice(error_text(error));
    }
    await this.refresh_app_info();
  }

  // A failed stop reaches the caller and leaves the preview and info as they were.
  async halt_source(id: number): Promise<void> {
    await invoke('stop_source', { id });
    this.previews.delete(id);
    await this.refresh_app_info();
  }

  async begin_download(pack: string): Promise<void> {
    this.downloading_pack = pack;
    this.download_percent = 0;
    try {
      await invoke('download_pack', { pack });
    } catch (error) {
      this.notice = error_text(error);
      this.downloading_pack = null;
    }
  }

  cancel_download(): void {
    invoke('cancel_download').catch(() => {});
  }

  open_update_url(url: string): void {
    invoke('open_update_url', { url }).catch(() => {});
  }

  async load_devices(): Promise<void> {
    try {
      this.devices = await invoke<DeviceList>('list_devices');
    } catch (error) {
      this.notice = error_text(error);
    }
  }

  async labels_for(model: string): Promise<unknown> {
    if (this.label_cache.has(model)) return this.label_cache.get(model);
    const labels = await invoke('list_labels', { model });
    this.label_cache.set(model, labels);
    return labels;
  }

  async reload_rules(): Promise<void> {
    this.rule_list = await invoke<Rule[]>('list_rules', { sourceId: null });
  }

  // The Events view narrows this with its filter; until then the newest events of every source.
  async reload_events(): Promise<void> {
    this.event_list = await invoke<EventRecord[]>('list_events', { filter: { limit: 300 } });
  }

  // Filled in by the Sort view.
  async reload_sort_labels(): Promise<void> {}

  // Filled in by the Sources and Rules editors; until then they open their views.
  open_source_editor(_source?: SourceRecord): void {
    this.show_view('sources');
  }

  open_rule_editor(_sourceId: number): void {
    this.show_view('rules');
  }

  async take_snapshot(id: number): Promise<void> {
    try {
      this.notice = `Saved ${await invoke<string>('snapshot_now', { id })}`;
    } catch (error) {
      this.notice = error_text(error);
    }
  }

  maybe_open_wizard(): void {
    if (!this.onboarded_state && !this.wizard_open && this.info !== null) this.wizard_open = true;
  }

  finish_wizard(): Promise<void> {
    this.wizard_open = false;
    this.onboarded_state = true;
    invoke('set_onboarded', { on: true }).catch(() => {});
    return this.push_settings();
  }

  has_pack(pack: string): boolean {
    return this.info?.packs.find((p) => p.pack === pack)?.installed ?? false;
  }

  is_running(id: number): boolean {
    return this.info?.running.includes(id) ?? false;
  }

  quit(): void {
    invoke('quit_app').catch(() => {});
  }

  // ---- Front-end events.

  on_preview(payload: Preview): void {
    this.previews.set(payload.sourceId, payload);
  }

  on_phase({ sourceId, phase }: { sourceId: number; phase: SourcePhase }): void {
    this.phase_count.set(sourceId, (this.phase_count.get(sourceId) ?? 0) + 1);
    this.phases.set(sourceId, phase);
    if (phase.phase === 'stopped' || phase.phase === 'error') {
      this.previews.delete(sourceId);
      void this.refresh_app_info();
    } else if (!this.info || !this.info.running.includes(sourceId)) {
      void this.refresh_app_info();
    }
  }

  async on_event_new(): Promise<void> {
    if (this.view === 'events') await this.reload_events().catch(() => {});
    const info = this.info;
    if (info) this.info = { ...info, stats: { ...info.stats, eventsToday: info.stats.eventsToday + 1 } };
  }

  async on_event_updated({ eventId }: { eventId: number }): Promise<void> {
    if (this.view !== 'events') return;
    await this.reload_events().catch(() => {});
    if (this.selected_event?.id === eventId) {
      this.selected_event = this.event_list.find((e) => e.id === eventId) ?? this.selected_event;
    }
  }

  on_action_test({ results }: { results: ActionOutcome[] }): void {
    this.test_result = test_result_text(results ?? []);
  }

  on_model_progress({ pack, received, total }: { pack: string; received: number; total: number }): void {
    this.downloading_pack = pack;
    this.download_percent = download_percent(received, total);
  }

  on_model_done(): void {
    this.downloading_pack = null;
    void this.refresh_app_info();
  }

  on_model_error({ message }: { message: string }): void {
    this.downloading_pack = null;
    this.notice = message;
  }
}
