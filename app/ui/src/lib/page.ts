// The page's state as one whole: the app and each view's state, wired together once. AppRoot
// provides them to the views through the contexts below; a view takes the states it shows.

import { createContext } from 'svelte';
import { App } from './app.svelte';
import { EventsState } from './state/events.svelte';
import { MonitorState } from './state/monitor.svelte';
import { RulesState } from './state/rules.svelte';
import { SettingsState } from './state/settings.svelte';
import { SortState } from './state/sort.svelte';
import { SourcesState } from './state/sources.svelte';

export class Page {
  readonly app = new App();
  readonly sources = new SourcesState(this.app);
  readonly rules = new RulesState(this.app);
  readonly monitor = new MonitorState(this.app, this.rules);
  readonly events = new EventsState(this.app);
  readonly sort = new SortState(this.app);
  readonly settings = new SettingsState(this.app);

  // The start-up runs the states' steps in this order: the settings' update check ends it.
  constructor() {
    this.app.attach('sources', this.sources);
    this.app.attach('rules', this.rules);
    this.app.attach('events', this.events);
    this.app.attach('sort', this.sort);
    this.app.attach('settings', this.settings);
  }
}

const [app_state, set_app] = createContext<App>();
const [monitor_state, set_monitor] = createContext<MonitorState>();
const [sources_state, set_sources] = createContext<SourcesState>();
const [rules_state, set_rules] = createContext<RulesState>();
const [events_state, set_events] = createContext<EventsState>();
const [sort_state, set_sort] = createContext<SortState>();
const [settings_state, set_settings] = createContext<SettingsState>();

export { app_state, events_state, monitor_state, rules_state, settings_state, sort_state, sources_state };

// Called while AppRoot is set up: every component below it can take the states.
export function provide_page(page: Page): void {
  set_app(page.app);
  set_monitor(page.monitor);
  set_sources(page.sources);
  set_rules(page.rules);
  set_events(page.events);
  set_sort(page.sort);
  set_settings(page.settings);
}
