// The Sort view's pure parts.

import { count_text } from './words';
import type { SourceUpdate } from './commands';
import type { AppInfo, Box, Preview, PreviewShape, Rule, SortLabel, SortSettings, SourceRecord } from './records';
import { summarize_rule } from './rules';

export const SORT_DEFAULTS: SortSettings = { enabled: false, region: null, intervalMs: 500, strictness: 0.5 };

// The first source with Sort mode on, else the first source, else none (0).
export function first_sort_source(info: AppInfo | null): number {
  const sources = info?.sources ?? [];
  return (sources.find((s) => s.config?.sort?.enabled === true) ?? sources[0])?.id ?? 0;
}

export function sort_settings_of(source: SourceRecord | null): SortSettings {
  return { ...SORT_DEFAULTS, ...(source?.config?.sort ?? {}) };
}

// The whole update_source arguments: the stored source with its Sort settings changed.
export function sort_update(source: SourceRecord, change: Partial<SortSettings>): SourceUpdate {
  const sort = { ...sort_settings_of(source), ...change };
  return { id: source.id, name: source.name, kind: source.kind, config: { ...source.config, sort } };
}

export function examples_text(n: number): string {
  return count_text(n, 'example');
}

export function remove_label_question(label: SortLabel): string {
  return `Remove the label "${label.name}" and its ${examples_text(label.examples)}?`;
}

export function needs_more_examples(labels: readonly SortLabel[]): boolean {
  return labels.filter((l) => l.examples > 0).length < 2;
}

export const GRAB_COLOR = '#ff6b35';
export const GRAB_LABEL = 'next example';

function box_area([x1, y1, x2, y2]: Box): number {
  return Math.max(0, x2 - x1) * Math.max(0, y2 - y1);
}

// The part of the picture a grab stores, chosen as the pipeline chooses it: the fixed Sort region
// when one is set, else the confirmed track with the largest box (the later one on equal areas).
// None before the source's first picture, or while no confirmed track is there to take.
export function grab_box(stored: SortSettings | null | undefined, preview: Preview | undefined): Box | null {
  if (!preview) return null;
  if (stored?.region) return stored.region;
  let best: Box | null = null;
  for (const track of preview.tracks) {
    if (track.state !== 'confirmed') continue;
    if (best === null || box_area(track.bbox) >= box_area(best)) best = track.bbox;
  }
  return best;
}

// The stored fixed region, drawn only while the pipeline does not report its own, and with Sort on
// the outline of what a grab takes right now.
export function sort_shapes(stored: SortSettings | null | undefined, preview: Preview | undefined): PreviewShape[] {
  const shapes: PreviewShape[] = [];
  if (stored?.region && !preview?.sortRegion) shapes.push({ kind: 'box', bbox: stored.region, color: '#4cc9f0', label: 'sort region' });
  const grab = stored?.enabled === true ? grab_box(stored, preview) : null;
  if (grab) shapes.push({ kind: 'outline', bbox: grab, color: GRAB_COLOR, label: GRAB_LABEL });
  return shapes;
}

// The enabled rules of a source that Sort mode keeps from matching: while it is on, a thing Sort
// recognises carries the Sort label instead of the detector's, so a rule that asks only for
// detector labels ("person", "car") no longer sees it. Rules for any thing, or for a Sort label,
// go on matching.
export function rules_sort_stops(rules: readonly Rule[], source_id: number, labels: readonly SortLabel[]): Rule[] {
  const sort_names = new Set(labels.map((l) => l.name.toLowerCase()));
  return rules.filter(
    (r) => r.sourceId === source_id && r.enabled && r.what?.type === 'labels' && !r.what.labels.some((l) => sort_names.has(l.toLowerCase())),
  );
}

// Said beside the switch, before it is turned on and while it is on; null when no rule is affected.
export function sort_stops_text(rules: readonly Rule[], source: string, on: boolean): string | null {
  if (rules.length === 0) return null;
  const names = rules.map((r) => `"${r.name.trim() || summarize_rule(r)}"`).join(', ');
  const which = rules.length === 1 ? `this rule of ${source}` : `these rules of ${source}`;
  return on
    ? `Sort mode is on: things it recognises carry its label instead of the detector's, so ${which} do${rules.length === 1 ? 'es' : ''} not match: ${names}.`
    : `With Sort mode on, things it recognises carry its label instead of the detector's, so ${which} stop${rules.length === 1 ? 's' : ''} matching: ${names}.`;
}
