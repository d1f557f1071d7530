// The Sort view's pure parts.

import type { AppInfo, Preview, PreviewShape, SortLabel, SortSettings, SourceRecord } from './records';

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
export function sort_update(source: SourceRecord, change: Partial<SortSettings>): Record<string, unknown> {
  const sort = { ...sort_settings_of(source), ...change };
  return { id: source.id, name: source.name, kind: source.kind, config: { ...source.config, sort } };
}

export function examples_text(n: number): string {
  return `${n} example${n === 1 ? '' : 's'}`;
}

// The plural is kept for one example, as the question always read.
export function remove_label_question(label: SortLabel): string {
  return `Remove the label "${label.name}" and its ${label.examples} examples?`;
}

export function needs_more_examples(labels: readonly SortLabel[]): boolean {
  return labels.filter((l) => l.examples > 0).length < 2;
}

// The stored fixed region, drawn only while the pipeline does not report its own.
export function sort_shapes(stored: SortSettings | null | undefined, preview: Preview | undefined): PreviewShape[] {
  if (!stored?.region || preview?.sortRegion) return [];
  return [{ kind: 'box', bbox: stored.region, color: '#4cc9f0', label: 'sort region' }];
}
