// The Sources view's pure parts: the kind and name a saved source gets, the list's summary and the
// label choices of the editor.

import { mask_credentials } from './credentials';
import type { DeviceList, LabelGroup, LabelList, SourceConfig, SourceKind, SourcePhase, SourceRecord } from './records';
import { base_name } from './words';

export type KindType = SourceKind['type'];

// What the form holds for each kind; the four are edited independently of each other.
export interface KindFields {
  kind: KindType;
  device: string;
  url: string;
  monitor: number;
  window: string;
  path: string;
  realtime: boolean;
}

export const MAX_SEARCH_CHIPS = 40;

export function first_camera(devices: DeviceList | null): string {
  return devices?.cameras[0]?.name ?? '';
}

function default_config(): SourceConfig {
  return { model: 'standard', fps: 5, minScore: 0.5, classes: [], processor: 'auto', size: 0, width: 960, masks: [], autostart: false, sort: null };
}

export function new_source_defaults(devices: DeviceList | null): SourceRecord {
  return { id: 0, name: '', kind: { type: 'webcam', device: first_camera(devices) }, config: default_config(), created: 0 };
}

// A stored config may lack keys (missing means the documented default). The form shows and saves
// those defaults; left unset, a slider would show and write back its own midpoint instead.
export function with_config_defaults(config: SourceConfig | null | undefined): SourceConfig {
  const out: SourceConfig = { ...default_config(), ...(config ?? {}) };
  for (const [key, value] of Object.entries(default_config())) if (out[key] == null) out[key] = value;
  return out;
}

// A copy that shares nothing with the listed record, so edits never reach `info`.
export function deep_copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function kind_fields(kind: SourceKind, devices: DeviceList | null): KindFields {
  return {
    kind: kind.type,
    device: kind.type === 'webcam' ? kind.device : first_camera(devices),
    url: kind.type === 'stream' ? kind.url : '',
    monitor: kind.type === 'screen' ? (kind.monitor ?? 0) : 0,
    window: kind.type === 'screen' ? (kind.window ?? '') : '',
    path: kind.type === 'file' ? kind.path : '',
    realtime: kind.type === 'file' ? kind.realtime : true,
  };
}

export function build_source_kind(f: KindFields): SourceKind {
  switch (f.kind) {
    case 'webcam':
      return { type: 'webcam', device: f.device };
    case 'stream':
      return { type: 'stream', url: f.url.trim() };
    case 'screen':
      return f.window !== '' ? { type: 'screen', monitor: null, window: f.window } : { type: 'screen', monitor: f.monitor, window: null };
    case 'file':
      return { type: 'file', path: f.path, realtime: f.realtime };
  }
}

// The name a source is saved under: the typed one unless it is blank.
export function source_name_for(name: string, f: KindFields): string {
  if (name.trim() !== '') return name;
  switch (f.kind) {
    case 'webcam':
      return f.device;
    case 'stream':
      return 'Camera';
    case 'screen':
      return f.window !== '' ? f.window : `Screen ${f.monitor + 1}`;
    case 'file':
      return base_name(f.path);
  }
}

// "person, car, dog, cat, bird…" (first five), "everything", each followed by " · Sort" when on.
export function looks_for(source: SourceRecord): string {
  const classes = source.config?.classes ?? [];
  const what = classes.length === 0 ? 'everything' : classes.slice(0, 5).join(', ') + (classes.length > 5 ? '…' : '');
  return what + (source.config?.sort?.enabled === true ? ' · Sort' : '');
}

export function toggle_class(classes: readonly string[], label: string): string[] {
  return classes.includes(label) ? classes.filter((c) => c !== label) : [...classes, label];
}

function known_labels(group: LabelGroup, labels: LabelList | null): string[] {
  const all = new Set(labels?.all ?? []);
  return group.labels.filter((l) => all.has(l));
}

export type GroupState = 'none' | 'some' | 'all';

// Only labels the model knows count: a group is "all" when every one of those is chosen.
export function label_group_state(group: LabelGroup, labels: LabelList | null, classes: readonly string[] | null): GroupState {
  if (classes === null) return 'none';
  const known = known_labels(group, labels);
  const chosen = known.filter((l) => classes.includes(l)).length;
  if (chosen === 0) return 'none';
  return chosen === known.length ? 'all' : 'some';
}

export function toggle_label_group(group: LabelGroup, labels: LabelList | null, classes: readonly string[]): string[] {
  const known = known_labels(group, labels);
  if (known.length === 0) return [...classes];
  if (known.every((l) => classes.includes(l))) return classes.filter((c) => !known.includes(c));
  return [...classes, ...known.filter((l) => !classes.includes(l))];
}

// The labels a new model still knows, in their order.
export function keep_known(classes: readonly string[], labels: LabelList): string[] {
  const all = new Set(labels.all);
  return classes.filter((c) => all.has(c));
}

export function search_chips(labels: LabelList | null, search: string): string[] {
  const needle = search.trim().toLowerCase();
  if (needle === '' || !labels) return [];
  const found: string[] = [];
  for (const label of labels.all) {
    if (label.includes(needle)) found.push(label);
    if (found.length === MAX_SEARCH_CHIPS) break;
  }
  return found;
}

export const VIDEO_EXTENSIONS = ['mp4', 'mkv', 'mov', 'avi', 'webm', 'm4v', 'ts', 'mpg', 'wmv'];

export function monitor_text(m: { index: number; primary: boolean; [key: string]: unknown }): string {
  return `Screen ${m.index + 1}: ${m.width}x${m.height}${m.primary ? ' (main)' : ''}`;
}

export type DotState = 'live' | 'bad' | 'off';

// The status dot of a source. A source whose feed failed, is being retried, or whose pipeline ended
// in an error is shown as failing, also while the program still lists it as running.
export function source_dot(phase: SourcePhase | undefined, running: boolean, failure?: SourcePhase): DotState {
  if (failure && (!phase || phase.phase === 'stopped')) return 'bad';
  if (phase?.phase === 'error') return 'bad';
  if (phase?.phase === 'stopped' && (phase.reason === 'error' || phase.reason === 'failed')) return 'bad';
  if (phase?.phase === 'source' && (phase.state.state === 'failed' || phase.state.state === 'reconnecting')) return 'bad';
  return running ? 'live' : 'off';
}

// Processors a source can ask for on this system, with the reason when one cannot work here.
export function processor_block(value: string, platform: string | undefined): string | null {
  if (value === 'gpu' && platform === 'linux') return 'Graphics cards are not supported on Linux: detection runs on the CPU.';
  return null;
}

export function describe_kind(kind: SourceKind): string {
  switch (kind.type) {
    case 'webcam':
      return `Webcam: ${kind.device}`;
    case 'stream':
      return `Stream: ${mask_credentials(kind.url)}`;
    case 'screen':
      return kind.window ? `Window: ${kind.window}` : `Screen ${(kind.monitor ?? 0) + 1}`;
    case 'file':
      return `File: ${base_name(kind.path)}${kind.realtime ? '' : ' (as fast as possible)'}`;
  }
}
