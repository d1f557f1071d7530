// The Rules view's state: the rule list and the rule editor with its zone drawing, schedule and
// action tests.

import type { App, ViewState } from '../app.svelte';
import { ask } from '../app.svelte';
import { on, type Listener, type ShellEvents } from '../shell_events';
import { error_text, invoke, open_dialog, save_dialog } from '../bridge';
import type { Action, ActionType, LabelList, Point, Rule, Zone } from '../records';
import {
  finish_zone, log_default_path, new_action, new_condition, new_rule_defaults, new_schedule, new_zone, rule_editor_source, summarize_rule,
  test_result_text, type ConditionType,
} from '../rules';
import { deep_copy } from '../sources';

export class RulesState implements ViewState {
  rule_list = $state.raw<Rule[]>([]);
  edited_rule = $state<Rule | null>(null);
  rule_source_id = $state(0);
  rule_labels = $state.raw<LabelList | null>(null);
  zone_edit_mode = $state<'area' | 'line' | null>(null);
  zone_points = $state.raw<Point[]>([]);
  rule_label_search = $state('');
  schedule_on = $state(false);
  test_result = $state('');

  private readonly app: App;

  constructor(app: App) {
    this.app = app;
  }

  shown(): Promise<void> {
    return this.reload_rules();
  }

  // The rule list is part of the start-up sequence.
  start(): Promise<void> {
    return this.reload_rules();
  }

  listeners(): Listener[] {
    return [on('action:test', (p) => this.on_action_test(p))];
  }

  async reload_rules(): Promise<void> {
    this.rule_list = await invoke('list_rules', { sourceId: null });
  }

  async open_rule_editor(rule?: Rule, sourceId?: number): Promise<void> {
    const s = rule_editor_source(sourceId, rule, this.rule_source_id, this.app.info?.sources[0]?.id);
    const edited = rule ? deep_copy($state.snapshot(rule) as Rule) : new_rule_defaults(s);
    this.edited_rule = edited;
    this.rule_source_id = edited.sourceId;
    try {
      this.rule_labels = await this.app.labels_for(this.app.source_of(edited.sourceId)?.config?.model ?? 'standard');
    } catch {
      return;
    }
    this.zone_edit_mode = null;
    this.zone_points = [];
    this.schedule_on = edited.schedule != null;
    this.test_result = '';
    this.app.view = 'rules';
  }

  async change_rule_source(id: number): Promise<void> {
    if (!this.edited_rule) return;
    this.edited_rule.sourceId = id;
    try {
      this.rule_labels = await this.app.labels_for(this.app.source_of(id)?.config?.model ?? 'standard');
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
      this.app.succeed('save_rule');
      void this.app.refresh_app_info();
      await this.reload_rules();
    } catch (error) {
      this.app.fail('save_rule', error);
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
    void this.app.refresh_app_info();
    await this.reload_rules().catch(() => {});
  }

  // The list holds raw records: the switch saves a changed copy and shows what the reload answers.
  async toggle_rule_enabled(rule: Rule): Promise<void> {
    try {
      await invoke('save_rule', { rule: { ...rule, enabled: !rule.enabled } });
      void this.app.refresh_app_info();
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
      this.app.succeed('dialog');
      if (typeof path === 'string') apply(path);
    } catch (error) {
      this.app.fail('dialog', error);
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
      await invoke('test_action', { action: $state.snapshot(action), sourceId: id !== 0 && this.app.is_running(id) ? id : null });
    } catch (error) {
      this.test_result = error_text(error);
    }
  }

  on_action_test({ results }: ShellEvents['action:test']): void {
    this.test_result = test_result_text(results ?? []);
  }
}
