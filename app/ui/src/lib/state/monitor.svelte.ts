// The Monitor view's state: a card for each running source with its preview and zones, a list of
// the others, and the cards' snapshot command. It loads and follows nothing of its own (the app's
// info, previews and phases and the rules' zones are all it shows), so it has no hooks in the app.

import type { App } from '../app.svelte';
import { invoke } from '../bridge';
import { preview_is_current, source_shapes } from '../monitor';
import { preview_frame, type PreviewFrame } from '../preview_draw';
import type { PreviewShape, SourceRecord } from '../records';
import type { RulesState } from './rules.svelte';

export class MonitorState {
  private readonly app: App;
  private readonly rules: RulesState;

  constructor(app: App, rules: RulesState) {
    this.app = app;
    this.rules = rules;
  }

  // The running sources, each with a card, and the others, listed below; both in the program's order.
  get live(): SourceRecord[] {
    return (this.app.info?.sources ?? []).filter((s) => this.app.is_running(s.id));
  }

  get idle(): SourceRecord[] {
    return (this.app.info?.sources ?? []).filter((s) => !this.app.is_running(s.id));
  }

  status(id: number): string {
    return this.app.status_text(id);
  }

  // The last preview only while it still shows what is there now.
  frame(id: number): PreviewFrame {
    return preview_frame(id, preview_is_current(this.app.phases.get(id)) ? this.app.previews.get(id) : undefined);
  }

  // The zones of the source's enabled rules, then its masks.
  shapes(id: number): PreviewShape[] {
    return source_shapes(id, this.rules.rule_list, this.app.info);
  }

  async take_snapshot(id: number): Promise<void> {
    try {
      this.app.tell(`Saved ${await invoke('snapshot_now', { id })}`);
    } catch (error) {
      this.app.fail('snapshot', error);
    }
  }
}
