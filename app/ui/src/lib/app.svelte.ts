// The page's shared state and the functions every view calls. One `App` lives as long as `AppRoot`;
// reloading the page starts afresh. Command answers and events arrive on the page's one thread in
// any order and are applied as they arrive.

import { SvelteMap } from 'svelte/reactivity';
import { error_text, invoke, listen, open_dialog, save_dialog, type ShellEvent } from './bridge';
import { EVENT_LIMIT, clear_question, filter_args, type EventFilter } from './events';
import { STORAGE_RESTART_NOTICE, base_name, count_text, download_percent, launch_notice, pack_blurbs, pack_titles, remove_pack_question, resolve_theme, settings_with_defaults, test_result_text } from './format';
import type {
  Action, ActionOutcome, ActionType, AppInfo, DeviceList, EventRecord, LabelList, McpStatus, Pack, PackInfo, Point, Preview, Rule, Settings,
  SortExample, SortLabel, SortSettings, SourcePhase, SourceRecord, UpdateStatus, Zone,
} from './records';
import {
  finish_zone, log_default_path, new_action, new_condition, new_rule_defaults, new_schedule, new_zone, rule_editor_source, summarize_rule,
  type ConditionType,
} from './rules';
import { first_sort_source, remove_label_question, sort_update } from './sort';
import {
  VIDEO_EXTENSIONS, build_source_kind, deep_copy, keep_known, kind_fields, new_source_defaults, source_name_for, with_config_defaults,
  type KindFields,
} from './sources';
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

export const GRAB_RELOAD_MS = 900;
export const GRAB_RELOADS = 6;

// The web view's own OK/Cancel box; without one nothing is confirmed.
function ask(question: string): boolean {
  return typeof globalThis.confirm === 'function' ? globalThis.confirm(question) : false;
}

export const QUITTING_NOTICE = 'Finishing clips before quitting…';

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

  // Sources editor: survives view switches; only its own buttons end it.
  edited_source = $state<SourceRecord | null>(null);
  edit = $state<KindFields>({ kind: 'webcam', device: '', url: '', monitor: 0, window: '', path: '', realtime: true });
  edit_labels = $state.raw<LabelList | null>(null);
  label_search = $state('');
  drawing_mask = $state(false);
  mask_points = $state.raw<Point[]>([]);

  // Rules editor.
  edited_rule = $state<Rule | null>(null);
  rule_source_id = $state(0);
  rule_labels = $state.raw<LabelList | null>(null);
  zone_edit_mode = $state<'area' | 'line' | null>(null);
  zone_points = $state.raw<Point[]>([]);
  rule_label_search = $state('');
  schedule_on = $state(false);

  // Events.
  event_filter = $state<EventFilter>({ sourceId: null, day: '', label: '' });

  // Sort.
  sort_source_id = $state(0);
  sort_label_list = $state.raw<SortLabel[]>([]);
  new_label_name = $state('');
  drawing_region = $state(false);
  region_points = $state.raw<Point[]>([]);
  open_label = $state.raw<SortLabel | null>(null);
  example_list = $state.raw<SortExample[]>([]);

  // Settings: the agent access section.
  agent_status = $state.raw<McpStatus | null>(null);
  agent_message = $state('');
  // Payloads are kept as they arrive (never proxied): one entry per source, replaced whole.
  previews = new SvelteMap<number, Preview>();
  phases = new SvelteMap<number, SourcePhase>();
  label_cache = new Map<string, unknown>();

  resolved_theme = $derived(resolve_theme(this.page_settings.theme, this.system_dark));
  wizard_items = $derived(wizard_items_of(this.info, this.downloading_pack, this.download_percent));

  // The notice a failed action left, so that the same action's next success takes it away again.
  private failure: { action: string; text: string } | null = null;
  // Phase events seen per source, so that a start can tell whether one arrived while it waited.
  private phase_count = new Map<number, number>();
  private unsubscribers: (() => void)[] = [];
  private destroyed = false;

  // Registers the listeners at once and starts the start-up sequence without waiting for it.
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
      ['store:trouble', (e: Payload<StoreTrouble>) => this.on_store_trouble(e.payload)],
      // Quit waits for the running sources' clips to be written.
      ['app:quitting', () => (this.notice = QUITTING_NOTICE)],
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
      this.show_start_problems();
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

  // Sources set to start with the program that did not: each card and the notice line say why, as
  // after a Start that failed.
  private show_start_problems(): void {
    const problems = this.info?.startProblems ?? [];
    if (problems.length === 0) return;
    const name = (id: number) => this.info?.sources.find((s) => s.id === id)?.name || `Source ${id}`;
    for (const p of problems) this.phases.set(p.sourceId, { phase: 'error', message: launch_notice(p.message) });
    this.notice = problems.map((p) => `${name(p.sourceId)} did not start: ${launch_notice(p.message)}`).join(' · ');
  }

  // ---- Shared functions of the views.

  // Shows why an action failed, in the notice line, until it is closed, replaced, or the action succeeds.
  private failed(action: string, error: unknown): void {
    this.notice = error_text(error);
    this.failure = { action, text: this.notice };
  }

  private succeeded(action: string): void {
    if (this.failure?.action !== action) return;
    if (this.notice === this.failure.text) this.notice = '';
    this.failure = null;
  }

  async refresh_app_info(): Promise<void> {
    try {
      this.info = await invoke<AppInfo>('app_info');
      this.succeeded('app_info');
    } catch (error) {
      this.failed('app_info', error);
    }
    this.maybe_open_wizard();
  }

  async push_settings(): Promise<void> {
    try {
      await invoke('set_settings', { settings: $state.snapshot(this.page_settings) });
      this.succeeded('settings');
    } catch (error) {
      this.failed('settings', error);
      return;
    }
    await this.refresh_app_info();
  }

  set_theme(theme: string): Promise<void> {
    this.page_settings.theme = theme;
    return this.push_settings();
  }

  show_view(id: ViewId): void {
    if (id === 'settings' && this.view !== 'settings') this.settings_entered();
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
      this.failure = null;
      // A fast start may already have reported its phases; "loading" must not overwrite them.
      if ((this.phase_count.get(id) ?? 0) === seen) this.phases.set(id, { phase: 'loadingModels' });
    } catch (error) {
      this.notice = launch_notice(error_text(error));
      this.failure = { action: 'launch', text: this.notice };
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
      this.succeeded('download');
    } catch (error) {
      this.failed('download', error);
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
      this.succeeded('devices');
    } catch (error) {
      this.failed('devices', error);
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

  async reload_events(): Promise<void> {
    this.event_list = await invoke<EventRecord[]>('list_events', { filter: filter_args(this.event_filter, EVENT_LIMIT) });
  }

  async reload_sort_labels(): Promise<void> {
    this.sort_label_list = await invoke<SortLabel[]>('sort_labels');
    if (this.sort_source_id === 0) this.sort_source_id = first_sort_source(this.info);
  }

  source_of(id: number): SourceRecord | null {
    return this.info?.sources.find((s) => s.id === id) ?? null;
  }

  // ---- Sources view.

  async open_source_editor(source?: SourceRecord): Promise<void> {
    if (this.devices === null) await this.load_devices();
    const record = source ? deep_copy($state.snapshot(source) as SourceRecord) : new_source_defaults(this.devices);
    record.config = with_config_defaults(record.config);
    this.edited_source = record;
    this.edit = kind_fields(record.kind, this.devices);
    try {
      this.edit_labels = (await this.labels_for(record.config.model ?? 'standard')) as LabelList;
    } catch {
      return;
    }
    this.drawing_mask = false;
    this.mask_points = [];
    this.view = 'sources';
  }

  async reload_edit_labels(model: string): Promise<void> {
    const labels = (await this.labels_for(model)) as LabelList;
    this.edit_labels = labels;
    const config = this.edited_source?.config;
    if (config) config.classes = keep_known(config.classes ?? [], labels);
  }

  async set_source_model(model: string): Promise<void> {
    if (!this.edited_source) return;
    this.edited_source.config.model = model;
    await this.reload_edit_labels(model).catch(() => {});
  }

  async choose_video_file(): Promise<void> {
    let path: string | null;
    try {
      path = await open_dialog({ multiple: false, title: 'Choose a video file', filters: [{ name: 'Video', extensions: VIDEO_EXTENSIONS }] });
      this.succeeded('dialog');
    } catch (error) {
      this.failed('dialog', error);
      return;
    }
    if (typeof path !== 'string') return;
    this.edit.path = path;
    if (this.edited_source && this.edited_source.name === '') this.edited_source.name = base_name(path);
  }

  finish_mask(): void {
    if (this.edited_source && this.mask_points.length >= 3) {
      this.edited_source.config.masks = [...(this.edited_source.config.masks ?? []), this.mask_points.map((p) => [p[0], p[1]] as Point)];
    }
    this.mask_points = [];
    this.drawing_mask = false;
  }

  async save_source(): Promise<void> {
    const source = this.edited_source;
    if (!source) return;
    const kind = build_source_kind(this.edit);
    source.name = source_name_for(source.name, this.edit);
    const config = $state.snapshot(source.config);
    try {
      if (source.id > 0) {
        await invoke('update_source', { id: source.id, name: source.name, kind, config });
      } else {
        source.id = await invoke<number>('add_source', { name: source.name, kind, config });
      }
      this.succeeded('save_source');
    } catch (error) {
      this.failed('save_source', error);
      return;
    }
    await this.refresh_app_info();
    this.edited_source = null;
    this.view = 'monitor';
  }

  async confirm_remove_source(source: SourceRecord): Promise<void> {
    if (!ask(`Remove "${source.name}" and its rules?`)) return;
    try {
      await invoke('remove_source', { id: source.id });
    } catch {
      return;
    }
    if (this.edited_source?.id === source.id) this.edited_source = null;
    await this.refresh_app_info();
  }

  // ---- Rules view.

  async open_rule_editor(rule?: Rule, sourceId?: number): Promise<void> {
    const s = rule_editor_source(sourceId, rule, this.rule_source_id, this.info?.sources[0]?.id);
    const edited = rule ? deep_copy($state.snapshot(rule) as Rule) : new_rule_defaults(s);
    this.edited_rule = edited;
    this.rule_source_id = edited.sourceId;
    try {
      this.rule_labels = (await this.labels_for(this.source_of(edited.sourceId)?.config?.model ?? 'standard')) as LabelList;
    } catch {
      return;
    }
    this.zone_edit_mode = null;
    this.zone_points = [];
    this.schedule_on = edited.schedule != null;
    this.test_result = '';
    this.view = 'rules';
  }

  async change_rule_source(id: number): Promise<void> {
    if (!this.edited_rule) return;
    this.edited_rule.sourceId = id;
    try {
      this.rule_labels = (await this.labels_for(this.source_of(id)?.config?.model ?? 'standard')) as LabelList;
    } catch {
      // The labels of the previous source stay.
    }
  }

  async save_edited_rule(): Promise<void> {
    const rule = this.edited_rule;
    if (!rule) return;
    if (rule.name.trim() === '') rule.name = summarize_rule(rule);
    if (!this.schedule_on) rule.schedule = null;
    try {
      await invoke('save_rule', { rule: $state.snapshot(rule) });
      this.succeeded('save_rule');
      void this.refresh_app_info();
      await this.reload_rules();
    } catch (error) {
      this.failed('save_rule', error);
      return;
    }
    this.edited_rule = null;
  }

  async confirm_remove_rule(rule: Rule): Promise<void> {
    if (!ask(`Delete the rule "${rule.name}"?`)) return;
    try {
      await invoke('remove_rule', { id: rule.id, sourceId: rule.sourceId });
    } catch {
      return;
    }
    if (this.edited_rule?.id === rule.id) this.edited_rule = null;
    void this.refresh_app_info();
    await this.reload_rules().catch(() => {});
  }

  // The list holds raw records: the switch saves a changed copy and shows what the reload answers.
  async toggle_rule_enabled(rule: Rule): Promise<void> {
    try {
      await invoke('save_rule', { rule: { ...rule, enabled: !rule.enabled } });
      void this.refresh_app_info();
      await this.reload_rules();
    } catch {
      // Not reported; the list keeps what the program last answered.
    }
  }

  set_rule_zone(type: Zone['type']): void {
    if (!this.edited_rule) return;
    this.edited_rule.zone = new_zone(type);
    if (type === 'anywhere') {
      this.zone_edit_mode = null;
    } else {
      this.zone_edit_mode = type;
      this.zone_points = [];
    }
  }

  finish_zone(): void {
    if (this.edited_rule) this.edited_rule.zone = finish_zone($state.snapshot(this.edited_rule.zone) as Zone, this.zone_points);
    this.zone_edit_mode = null;
    this.zone_points = [];
  }

  redraw_zone(): void {
    this.zone_edit_mode = this.edited_rule?.zone.type === 'area' ? 'area' : 'line';
    this.zone_points = [];
  }

  set_rule_condition(type: ConditionType): void {
    if (this.edited_rule) this.edited_rule.condition = new_condition(type);
  }

  add_rule_action(type: ActionType): void {
    if (!this.edited_rule) return;
    this.edited_rule.actions = [...(this.edited_rule.actions ?? []), new_action(type)];
  }

  set_schedule_on(on: boolean): void {
    this.schedule_on = on;
    if (on && this.edited_rule && !this.edited_rule.schedule) this.edited_rule.schedule = new_schedule();
  }

  private async pick(dialog: Promise<string | null>, apply: (path: string) => void): Promise<void> {
    try {
      const path = await dialog;
      this.succeeded('dialog');
      if (typeof path === 'string') apply(path);
    } catch (error) {
      this.failed('dialog', error);
    }
  }

  choose_sound_file(action: Action & { type: 'sound' }): Promise<void> {
    return this.pick(open_dialog({ multiple: false, title: 'Choose a .wav sound', filters: [{ name: 'WAV', extensions: ['wav'] }] }), (p) => (action.file = p));
  }

  // Linux programs carry no fixed extension (binaries have none), so the chooser shows every file.
  choose_program_file(action: Action & { type: 'program' }): Promise<void> {
    return this.pick(open_dialog({ multiple: false, title: 'Choose a program' }), (p) => (action.exe = p));
  }

  choose_log_file(action: Action & { type: 'log' }): Promise<void> {
    return this.pick(save_dialog({ title: 'Log file', defaultPath: log_default_path(action.format) }), (p) => (action.path = p));
  }

  async test_rule_action(action: Action): Promise<void> {
    this.test_result = 'Testing';
    const id = this.edited_rule?.sourceId ?? 0;
    try {
      await invoke('test_action', { action: $state.snapshot(action), sourceId: id !== 0 && this.is_running(id) ? id : null });
    } catch (error) {
      this.test_result = error_text(error);
    }
  }

  // ---- Events view.

  private async events_changed(): Promise<void> {
    await this.reload_events().catch(() => {});
    await this.refresh_app_info();
  }

  async delete_event(event: EventRecord): Promise<void> {
    try {
      await invoke('delete_events', { ids: [event.id] });
    } catch {
      return;
    }
    if (this.selected_event?.id === event.id) this.selected_event = null;
    await this.events_changed();
  }

  async clear_old_events(days: number): Promise<void> {
    if (!ask(clear_question(days))) return;
    try {
      await invoke('clear_events', { days });
    } catch {
      return;
    }
    this.selected_event = null;
    await this.events_changed();
  }

  // Unlike the list's own commands, an export is something the user asked for and waits on: a
  // failure is said in the notice line.
  async export_events(): Promise<void> {
    let dest: string | null;
    try {
      dest = await save_dialog({ title: 'Export events', defaultPath: 'vistrel-events.csv' });
    } catch (error) {
      this.failed('export', error);
      return;
    }
    if (typeof dest !== 'string') return;
    try {
      const n = await invoke<number>('export_events_csv', { filter: filter_args(this.event_filter, null), dest });
      this.notice = `Exported ${count_text(n, 'event')} to ${dest}`;
      this.failure = null;
    } catch (error) {
      this.failed('export', error);
    }
  }

  open_path(path: string): void {
    invoke('open_path', { path }).catch(() => {});
  }

  reveal_path(path: string): void {
    invoke('reveal_path', { path }).catch(() => {});
  }

  // ---- Sort view.

  get sort_source(): SourceRecord | null {
    return this.source_of(this.sort_source_id);
  }

  async update_sort_settings(change: Partial<SortSettings>): Promise<void> {
    const source = this.sort_source;
    if (!source) return;
    try {
      await invoke('update_source', sort_update(source, change));
      this.succeeded('sort_settings');
    } catch (error) {
      this.failed('sort_settings', error);
    }
    await this.refresh_app_info();
  }

  async add_label(): Promise<void> {
    const name = this.new_label_name;
    if (name.trim() === '') return;
    try {
      await invoke('add_sort_label', { name });
    } catch {
      return;
    }
    this.new_label_name = '';
    await this.reload_sort_labels().catch(() => {});
  }

  async remove_label(label: SortLabel): Promise<void> {
    if (!ask(remove_label_question(label))) return;
    try {
      await invoke('remove_sort_label', { id: label.id });
    } catch {
      return;
    }
    if (this.open_label?.id === label.id) this.open_label = null;
    await this.reload_sort_labels().catch(() => {});
  }

  // The pipeline stores the example on its next analysed frame, which at a low rate can be more than
  // a second away, so the labels are read again every GRAB_RELOAD_MS until the label's count grows
  // (at most GRAB_RELOADS times). Then the label's examples are shown, so the stored picture is seen
  // at once. Every grab keeps its own reloads, also after the view was left.
  async grab_label_example(label: SortLabel): Promise<void> {
    const before = label.examples;
    try {
      await invoke('grab_example', { sourceId: this.sort_source_id, labelId: label.id, region: null });
      this.succeeded('grab');
    } catch (error) {
      this.failed('grab', error);
      return;
    }
    let left = GRAB_RELOADS;
    const reload = async () => {
      left -= 1;
      await this.reload_sort_labels().catch(() => {});
      const now = this.sort_label_list.find((l) => l.id === label.id);
      if (now && now.examples > before) {
        if (this.view === 'sort' || this.open_label?.id === label.id) void this.show_examples(now);
      } else if (now && left > 0) {
        setTimeout(() => void reload(), GRAB_RELOAD_MS);
      }
    };
    setTimeout(() => void reload(), GRAB_RELOAD_MS);
  }

  async show_examples(label: SortLabel): Promise<void> {
    this.open_label = label;
    try {
      const list = await invoke<SortExample[]>('sort_examples', { labelId: label.id });
      if (this.open_label?.id === label.id) this.example_list = list;
    } catch {
      // The panel keeps what it showed.
    }
  }

  async remove_example(id: number): Promise<void> {
    try {
      await invoke('remove_sort_example', { id });
    } catch {
      return;
    }
    await this.reload_sort_labels().catch(() => {});
    if (this.open_label) await this.show_examples(this.open_label);
  }

  start_region(): void {
    this.drawing_region = true;
    this.region_points = [];
  }

  end_region(): void {
    this.drawing_region = false;
    this.region_points = [];
  }

  async use_drawn_region(): Promise<void> {
    const p = this.region_points;
    this.end_region();
    if (p.length >= 2) await this.update_sort_settings({ region: [p[0][0], p[0][1], p[1][0], p[1][1]], enabled: true });
  }

  // ---- Settings view.

  private settings_entered(): void {
    invoke('settings_opened').catch(() => {});
    void this.load_agent_status();
  }

  async load_agent_status(): Promise<void> {
    try {
      this.agent_status = await invoke<McpStatus>('mcp_info');
    } catch {
      this.agent_status = null;
    }
  }

  async choose_storage_folder(): Promise<void> {
    let folder: string | null;
    try {
      folder = await open_dialog({ directory: true, multiple: false, title: 'Folder for snapshots and clips' });
      this.succeeded('dialog');
    } catch (error) {
      this.failed('dialog', error);
      return;
    }
    if (typeof folder !== 'string') return;
    await this.set_storage_folder(folder);
  }

  // Running pipelines keep the folder they started with; the user is told so rather than left to
  // find the next snapshots in the old place. null is the default folder.
  async set_storage_folder(folder: string | null): Promise<void> {
    const running = this.info?.running.length ?? 0;
    this.page_settings.storageDir = folder;
    await this.push_settings();
    if (running > 0 && this.failure?.action !== 'settings') this.notice = STORAGE_RESTART_NOTICE;
  }

  // Asks first; a refusal (a running source still uses the pack) is said in the notice line.
  async uninstall_pack(pack: string): Promise<void> {
    if (!ask(remove_pack_question(pack))) return;
    try {
      await invoke('remove_pack', { pack });
      this.succeeded('remove_pack');
    } catch (error) {
      this.failed('remove_pack', error);
      return;
    }
    await this.refresh_app_info();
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

  async take_snapshot(id: number): Promise<void> {
    try {
      this.notice = `Saved ${await invoke<string>('snapshot_now', { id })}`;
      this.failure = null;
    } catch (error) {
      this.failed('snapshot', error);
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

  // Both figures count the new event at once; the next app_info answer brings the stored counts.
  async on_event_new(): Promise<void> {
    const info = this.info;
    if (info) this.info = { ...info, stats: { ...info.stats, events: info.stats.events + 1, eventsToday: info.stats.eventsToday + 1 } };
    if (this.view === 'events') await this.reload_events().catch(() => {});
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

  // The store refuses events (a full disk, a read-only file): they wait in memory, and the notice
  // says why until they are saved again.
  on_store_trouble({ error, dropped }: StoreTrouble): void {
    const lost = dropped > 0 ? ` (${dropped} could not be kept)` : '';
    if (error !== null) {
      this.notice = `${STORE_TROUBLE} ${error}. They are kept and saved once writing works again${lost}.`;
    } else if (this.notice.startsWith(STORE_TROUBLE)) {
      this.notice = `Events are saved again${lost}.`;
    }
  }
}

const STORE_TROUBLE = 'Events cannot be saved:';

type StoreTrouble = { sourceId: number; error: string | null; waiting: number; dropped: number };
