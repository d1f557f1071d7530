// The Sort view's state: the sorted source, its labels and their examples, and the drawn region.

import type { App, ViewState } from '../app.svelte';
import { ask } from '../app.svelte';
import { invoke } from '../bridge';
import type { Point, SortExample, SortLabel, SortSettings, SourceRecord } from '../records';
import { first_sort_source, remove_label_question, sort_update } from '../sort';

export const GRAB_RELOAD_MS = 900;
export const GRAB_RELOADS = 6;
// Each arrow key moves the Strictness slider one step with a change event of its own, and every
// save restarts a running source: a value is saved once no further change came for this long.
export const STRICTNESS_SETTLE_MS = 600;

export class SortState implements ViewState {
  sort_source_id = $state(0);
  sort_label_list = $state.raw<SortLabel[]>([]);
  new_label_name = $state('');
  drawing_region = $state(false);
  region_points = $state.raw<Point[]>([]);
  open_label = $state.raw<SortLabel | null>(null);
  example_list = $state.raw<SortExample[]>([]);

  private readonly app: App;
  private strictness_wait: { timer: ReturnType<typeof setTimeout>; source: SourceRecord; value: number } | null = null;

  constructor(app: App) {
    this.app = app;
  }

  shown(): Promise<void> {
    return this.reload_sort_labels();
  }

  async reload_sort_labels(): Promise<void> {
    this.sort_label_list = await invoke('sort_labels');
    if (this.sort_source_id === 0) this.sort_source_id = first_sort_source(this.app.info);
  }

  get sort_source(): SourceRecord | null {
    return this.app.source_of(this.sort_source_id);
  }

  async update_sort_settings(change: Partial<SortSettings>, source = this.sort_source): Promise<void> {
    if (!source) return;
    try {
      await invoke('update_source', sort_update(source, change));
      this.app.succeed('sort_settings');
    } catch (error) {
      this.app.fail('sort_settings', error);
    }
    await this.app.refresh_app_info();
  }

  // A slider value, saved for the source it was set on once the slider has settled.
  set_strictness(value: number): void {
    const source = this.sort_source;
    if (!source) return;
    if (this.strictness_wait) clearTimeout(this.strictness_wait.timer);
    this.strictness_wait = { source, value, timer: setTimeout(() => void this.save_strictness(), STRICTNESS_SETTLE_MS) };
  }

  // Saves a waiting value at once (the slider lost the focus, the view or the source changes).
  save_strictness(): Promise<void> {
    const wait = this.strictness_wait;
    if (!wait) return Promise.resolve();
    clearTimeout(wait.timer);
    this.strictness_wait = null;
    return this.update_sort_settings({ strictness: wait.value }, wait.source);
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
      this.app.succeed('grab');
    } catch (error) {
      this.app.fail('grab', error);
      return;
    }
    let left = GRAB_RELOADS;
    const reload = async () => {
      left -= 1;
      await this.reload_sort_labels().catch(() => {});
      const now = this.sort_label_list.find((l) => l.id === label.id);
      if (now && now.examples > before) {
        if (this.app.view === 'sort' || this.open_label?.id === label.id) void this.show_examples(now);
      } else if (now && left > 0) {
        setTimeout(() => void reload(), GRAB_RELOAD_MS);
      }
    };
    setTimeout(() => void reload(), GRAB_RELOAD_MS);
  }

  async show_examples(label: SortLabel): Promise<void> {
    this.open_label = label;
    try {
      const list = await invoke('sort_examples', { labelId: label.id });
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
}
