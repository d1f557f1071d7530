// The Events view's state: the filtered list, the open event, and the list's commands.

import type { App, ViewState } from '../app.svelte';
import { ask } from '../app.svelte';
import { on, type Listener, type ShellEvents } from '../shell_events';
import { invoke, save_dialog } from '../bridge';
import { EVENT_LIMIT, clear_question, filter_args, type EventFilter } from '../events';
import { count_text } from '../words';
import type { EventRecord } from '../records';

export class EventsState implements ViewState {
  event_list = $state.raw<EventRecord[]>([]);
  selected_event = $state.raw<EventRecord | null>(null);
  event_filter = $state<EventFilter>({ sourceId: null, day: '', label: '' });

  private readonly app: App;

  constructor(app: App) {
    this.app = app;
  }

  shown(): Promise<void> {
    return this.reload_events();
  }

  listeners(): Listener[] {
    return [
      on('event:new', () => this.on_event_new()),
      on('event:updated', (p) => this.on_event_updated(p)),
    ];
  }

  async reload_events(): Promise<void> {
    this.event_list = await invoke('list_events', { filter: filter_args(this.event_filter, EVENT_LIMIT) });
  }

  private async events_changed(): Promise<void> {
    await this.reload_events().catch(() => {});
    await this.app.refresh_app_info();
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
      this.app.fail('export', error);
      return;
    }
    if (typeof dest !== 'string') return;
    try {
      const n = await invoke('export_events_csv', { filter: filter_args(this.event_filter, null), dest });
      this.app.tell(`Exported ${count_text(n, 'event')} to ${dest}`);
    } catch (error) {
      this.app.fail('export', error);
    }
  }

  open_path(path: string): void {
    invoke('open_path', { path }).catch(() => {});
  }

  reveal_path(path: string): void {
    invoke('reveal_path', { path }).catch(() => {});
  }

  // The app counts the new event; the list is read again only while it is shown.
  async on_event_new(): Promise<void> {
    if (this.app.view === 'events') await this.reload_events().catch(() => {});
  }

  async on_event_updated({ eventId }: ShellEvents['event:updated']): Promise<void> {
    if (this.app.view !== 'events') return;
    await this.reload_events().catch(() => {});
    if (this.selected_event?.id === eventId) {
      this.selected_event = this.event_list.find((e) => e.id === eventId) ?? this.selected_event;
    }
  }
}
