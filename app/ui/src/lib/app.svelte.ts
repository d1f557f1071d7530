// The page's shared state: the shown view, the program's info, the notice line, downloads, the
// listeners and the start-up sequence. Each view keeps its own state in lib/state/ and hooks into
// this one (see `ViewState`); lib/page.ts puts them together. One `App` lives as long as
// `AppRoot`; reloading the page starts afresh. Command answers and events arrive on the page's one
// thread in any order and are applied as they arrive.

import { SvelteMap } from 'svelte/reactivity';
import { error_text, invoke, listen, type ShellEvent } from './bridge';
import { describe_source, is_failure } from './monitor';
import { launch_notice } from './notices';
import { download_percent, pack_blurbs, pack_titles } from './packs';
import type { AppInfo, LabelList, Pack, PackInfo, Preview, SourcePhase, SourceRecord, UpdateStatus } from './records';
import { on, type Listener, type ShellEventName, type ShellEvents } from './shell_events';
import { source_dot, type DotState } from './sources';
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

// What a view's state adds to the app. Every hook is optional.
export interface ViewState {
  // Runs when the view is entered from another view, before the info refresh.
  entered?(): void;
  // Runs at every show_view of the view, after the info refresh was asked for; a failure is not reported.
  shown?(): Promise<unknown> | void;
  // The first steps of the start-up sequence, before anything else is asked; a failure ends the sequence.
  load?(): Promise<void>;
  // A step of the start-up sequence after the first info answer; a failure ends the sequence.
  start?(): Promise<void>;
  // The front-end events the view's state follows.
  listeners?(): Listener[];
}

// The web view's own OK/Cancel box; without one nothing is confirmed.
export function ask(question: string): boolean {
  return typeof globalThis.confirm === 'function' ? globalThis.confirm(question) : false;
}

export const QUITTING_NOTICE = 'Finishing clips before quitting…';

export class App {
  view = $state<ViewId>('monitor');
  info = $state.raw<AppInfo | null>(null);
  // The update check's answer for the header's button; the settings decide whether it is asked (SettingsState).
  update_status = $state.raw<UpdateStatus | null>(null);
  notice = $state('');
  downloading_pack = $state<string | null>(null);
  download_percent = $state(0);
  // Why the last pack download failed, until the next one starts or one finishes: the setup shows
  // it in place of the notice line its backdrop covers.
  download_failure = $state<string | null>(null);
  onboarded_state = $state(true);
  wizard_open = $state(false);
  // Payloads are kept as they arrive (never proxied): one entry per source, replaced whole.
  previews = new SvelteMap<number, Preview>();
  phases = new SvelteMap<number, SourcePhase>();
  // Each source's last failure, kept until it starts again.
  failures = new SvelteMap<number, SourcePhase>();
  label_cache = new Map<string, LabelList>();

  wizard_items = $derived(wizard_items_of(this.info, this.downloading_pack, this.download_percent));

  // The notice a failed action left, so that the same action's next success takes it away again.
  private failure: { action: string; text: string } | null = null;
  // Phase events seen per source, so that a start can tell whether one arrived while it waited.
  private phase_count = new Map<number, number>();
  private unsubscribers: (() => void)[] = [];
  private destroyed = false;
  private views = new Map<ViewId, ViewState>();
  // Sources whose events wait for the store, with their last report; rows dropped by sources whose
  // trouble ended while others' goes on.
  private store_troubles = new Map<number, ShellEvents['store:trouble']>();
  private dropped_meanwhile = 0;

  // Views are attached before mount: their listeners are registered with the app's own.
  attach(id: ViewId, state: ViewState): void {
    this.views.set(id, state);
  }

  // Registers the listeners at once and starts the start-up sequence without waiting for it.
  // The answer ends both: listeners whose subscription answers later are ended as it arrives.
  // An event several states follow is subscribed to once; its handlers run in attachment order.
  mount(): () => void {
    const handlers = new Map<ShellEventName, ((payload: never) => unknown)[]>();
    for (const [name, handler] of [...this.listeners(), ...[...this.views.values()].flatMap((v) => v.listeners?.() ?? [])]) {
      handlers.set(name, [...(handlers.get(name) ?? []), handler]);
    }
    for (const [name, list] of handlers) {
      listen(name, (e: ShellEvent<never>) => {
        for (const handler of list) handler(e.payload);
      }).then(
        (unlisten) => (this.destroyed ? unlisten() : this.unsubscribers.push(unlisten)),
        () => {},
      );
    }
    void this.start();
    return () => this.destroy();
  }

  private listeners(): Listener[] {
    return [
      on('preview', (p) => this.on_preview(p)),
      on('source:phase', (p) => this.on_phase(p)),
      on('event:new', () => this.on_event_new()),
      on('model:progress', (p) => this.on_model_progress(p)),
      on('model:done', () => this.on_model_done()),
      on('model:error', (p) => this.on_model_error(p)),
      on('store:trouble', (p) => this.on_store_trouble(p)),
      // Quit waits for the running sources' clips to be written, and says what the store refused.
      on('app:quitting', (p) => (this.notice = quitting_notice(p.unsaved ?? 0))),
    ];
  }

  destroy(): void {
    this.destroyed = true;
    for (const unlisten of this.unsubscribers.splice(0)) unlisten();
  }

  async start(): Promise<void> {
    try {
      for (const state of this.views.values()) await state.load?.();
      this.onboarded_state = await invoke('onboarded');
      await this.refresh_app_info();
      this.show_start_problems();
      for (const state of this.views.values()) await state.start?.();
    } catch {
      // The sequence ends at the step that failed.
    }
  }

  // What the program heard from sources whose events this page did not see (it loaded later): a
  // running source is not left "Starting", nor a failed one without its cause.
  private adopt_program_phases(): void {
    for (const { sourceId, phase, failure } of this.info?.phases ?? []) {
      if ((this.phase_count.get(sourceId) ?? 0) > 0 || this.phases.has(sourceId)) continue;
      this.phases.set(sourceId, phase);
      if (failure) this.failures.set(sourceId, failure);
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

  // ---- The notice line, for every view.

  // Shows why an action failed, in the notice line, until it is closed, replaced, or the action succeeds.
  fail(action: string, error: unknown, text = error_text(error)): void {
    this.notice = text;
    this.failure = { action, text };
  }

  succeed(action: string): void {
    if (this.failure?.action !== action) return;
    if (this.notice === this.failure.text) this.notice = '';
    this.failure = null;
  }

  // Says what an action did; no earlier failure is waiting to be taken away any more.
  tell(text: string): void {
    this.notice = text;
    this.failure = null;
  }

  failing(action: string): boolean {
    return this.failure?.action === action;
  }

  // ---- Shared functions of the views.

  async refresh_app_info(): Promise<void> {
    try {
      this.info = await invoke('app_info');
      this.adopt_program_phases();
      this.succeed('app_info');
    } catch (error) {
      this.fail('app_info', error);
    }
    this.maybe_open_wizard();
  }

  show_view(id: ViewId): void {
    const state = this.views.get(id);
    if (this.view !== id) state?.entered?.();
    this.view = id;
    void this.refresh_app_info();
    const shown = state?.shown?.();
    if (shown) void shown.catch(() => {});
  }

  async launch_source(id: number): Promise<void> {
    this.notice = '';
    const seen = this.phase_count.get(id) ?? 0;
    try {
      await invoke('start_source', { id });
      this.failure = null;
      // A fast start may already have reported its phases; "loading" must not overwrite them.
      if ((this.phase_count.get(id) ?? 0) === seen) {
        this.phases.set(id, { phase: 'loadingModels' });
        this.failures.delete(id);
      }
    } catch (error) {
      this.fail('launch', error, launch_notice(error_text(error)));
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
    this.download_failure = null;
    try {
      await invoke('download_pack', { pack });
      this.succeed('download');
    } catch (error) {
      this.fail('download', error);
      this.download_failure = error_text(error);
      this.downloading_pack = null;
    }
  }

  cancel_download(): void {
    invoke('cancel_download').catch(() => {});
  }

  open_update_url(url: string): void {
    invoke('open_update_url', { url }).catch(() => {});
  }

  async labels_for(model: string): Promise<LabelList> {
    const known = this.label_cache.get(model);
    if (known !== undefined) return known;
    const labels = await invoke('list_labels', { model });
    this.label_cache.set(model, labels);
    return labels;
  }

  source_of(id: number): SourceRecord | null {
    return this.info?.sources.find((s) => s.id === id) ?? null;
  }

  maybe_open_wizard(): void {
    if (!this.onboarded_state && !this.wizard_open && this.info !== null) this.wizard_open = true;
  }

  // Closes the wizard for good; its two boxes are saved with the settings (see SettingsState).
  close_wizard(): void {
    this.wizard_open = false;
    this.onboarded_state = true;
    invoke('set_onboarded', { on: true }).catch(() => {});
  }

  has_pack(pack: string): boolean {
    return this.info?.packs.find((p) => p.pack === pack)?.installed ?? false;
  }

  is_running(id: number): boolean {
    return this.info?.running.includes(id) ?? false;
  }

  // The status text of a source wherever its state is shown.
  status_text(id: number): string {
    return describe_source(this.phases.get(id), this.failures.get(id), this.is_running(id));
  }

  dot(id: number): DotState {
    return source_dot(this.phases.get(id), this.is_running(id), this.failures.get(id));
  }

  // How many listed running sources have a problem.
  failing_count(): number {
    return (this.info?.running ?? []).filter((id) => this.dot(id) === 'bad').length;
  }

  quit(): void {
    invoke('quit_app').catch(() => {});
  }

  // ---- Front-end events.

  on_preview(payload: ShellEvents['preview']): void {
    this.previews.set(payload.sourceId, payload);
  }

  on_phase({ sourceId, phase }: ShellEvents['source:phase']): void {
    this.phase_count.set(sourceId, (this.phase_count.get(sourceId) ?? 0) + 1);
    this.phases.set(sourceId, phase);
    if (phase.phase === 'loadingModels') this.failures.delete(sourceId);
    if (is_failure(phase)) this.failures.set(sourceId, phase);
    if (phase.phase === 'stopped' || phase.phase === 'error') {
      this.previews.delete(sourceId);
      void this.refresh_app_info();
    } else if (!this.info || !this.info.running.includes(sourceId)) {
      void this.refresh_app_info();
    }
  }

  // Both figures count the new event at once; the next app_info answer brings the stored counts.
  on_event_new(): void {
    const info = this.info;
    if (info) this.info = { ...info, stats: { ...info.stats, events: info.stats.events + 1, eventsToday: info.stats.eventsToday + 1 } };
  }

  on_model_progress({ pack, received, total }: ShellEvents['model:progress']): void {
    this.downloading_pack = pack;
    this.download_percent = download_percent(received, total);
  }

  on_model_done(): void {
    this.downloading_pack = null;
    this.download_failure = null;
    void this.refresh_app_info();
  }

  on_model_error({ message }: ShellEvents['model:error']): void {
    this.downloading_pack = null;
    this.notice = message;
    this.download_failure = message;
  }

  // The store refuses events (a full disk, a read-only file): they wait in memory, and the notice
  // says why until no source has events waiting any more. Each source reports its own rows, so one
  // source's recovery never hides another's trouble.
  on_store_trouble(trouble: ShellEvents['store:trouble']): void {
    if (trouble.error !== null) {
      this.store_troubles.set(trouble.sourceId, trouble);
    } else {
      this.store_troubles.delete(trouble.sourceId);
      this.dropped_meanwhile += trouble.dropped;
    }
    const waiting = [...this.store_troubles.values()];
    const dropped = this.dropped_meanwhile + waiting.reduce((sum, t) => sum + t.dropped, 0);
    const latest = waiting.at(-1);
    if (latest) {
      this.notice =
        dropped > 0
          ? `${STORE_TROUBLE} ${latest.error}. The newest are kept and saved once writing works again; ${dropped} could not be kept.`
          : `${STORE_TROUBLE} ${latest.error}. They are kept and saved once writing works again.`;
      return;
    }
    if (this.notice.startsWith(STORE_TROUBLE)) {
      this.notice = `Events are saved again${dropped > 0 ? ` (${dropped} could not be kept)` : ''}.`;
    }
    this.dropped_meanwhile = 0;
  }
}

// The quit notice; events the store still refuses are lost with the program.
export function quitting_notice(unsaved: number): string {
  if (unsaved <= 0) return QUITTING_NOTICE;
  return `${unsaved} ${unsaved === 1 ? 'event' : 'events'} cannot be saved and will be lost. ${QUITTING_NOTICE}`;
}

const STORE_TROUBLE = 'Events cannot be saved:';
