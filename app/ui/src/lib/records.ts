// JSON forms of the program's records, as far as the page reads or sends them.

export type Pack = 'standard' | 'extended' | 'accurate' | 'sort';
export type Point = [number, number];
export type Box = [number, number, number, number];

export interface Settings {
  analytics?: boolean | null;
  checkUpdates?: boolean | null;
  storageDir?: string | null;
  retentionDays?: number | null;
  background?: boolean | null;
  quiet?: boolean | null;
  autostartSources?: boolean | null;
  theme?: string | null;
}

export interface SettingsProblem {
  key: string | null;
  message: string;
}

export type SourceKind =
  | { type: 'webcam'; device: string }
  | { type: 'stream'; url: string }
  | { type: 'screen'; monitor: number | null; window: string | null }
  | { type: 'file'; path: string; realtime: boolean };

export interface SortSettings {
  enabled: boolean;
  region: Box | null;
  intervalMs?: number;
  strictness?: number;
}

// Keys the page does not edit (`width`, `sort`, unknown ones) travel back unchanged.
export interface SourceConfig {
  model?: string;
  fps?: number;
  minScore?: number;
  classes?: string[];
  processor?: string;
  size?: number;
  width?: number;
  masks?: Point[][];
  autostart?: boolean;
  sort?: SortSettings | null;
  [key: string]: unknown;
}

export interface LabelGroup {
  name: string;
  labels: string[];
}

export interface LabelList {
  all: string[];
  groups: LabelGroup[];
}

export interface SourceRecord {
  id: number;
  name: string;
  kind: SourceKind;
  config: SourceConfig;
  created?: number;
}

export interface PackInfo {
  pack: string;
  installed: boolean;
  mb: number;
}

export interface AppInfo {
  sources: SourceRecord[];
  running: number[];
  packs: PackInfo[];
  modelsDir?: string;
  storageDir?: string;
  quiet?: boolean;
  stats: { rules: number; events: number; eventsToday: number; [key: string]: number };
  // Sources set to start with the program that did not, with the reason a Start would have shown.
  startProblems?: { sourceId: number; message: string }[];
  // Values of settings.json that could not be read (key null: the whole file), with the reader's text.
  settingsProblems?: SettingsProblem[];
  // Each source's newest phase and its last failure until it starts again, as the events said.
  phases?: { sourceId: number; phase: SourcePhase; failure: SourcePhase | null }[];
  [key: string]: unknown;
}

export interface UpdateStatus {
  latest: string | null;
  url: string | null;
  notes?: string | null;
  updateAvailable: boolean;
  updateRequired?: boolean;
}

export type SourceStatus =
  | { state: 'connecting' }
  | { state: 'running'; width: number; height: number }
  | { state: 'ended' }
  | { state: 'reconnecting'; message: string; retryIn: number }
  | { state: 'failed'; message: string }
  | { state: 'stopped' };

export type SourcePhase =
  | { phase: 'loadingModels' }
  | { phase: 'source'; state: SourceStatus }
  | { phase: 'error'; message: string }
  | { phase: 'stopped'; reason: string };

export interface Track {
  id: number;
  label: string;
  score?: number | null;
  peak: number | null;
  bbox: Box;
  state: 'tentative' | 'confirmed' | 'lost' | string;
  sort: string | null;
  sortSimilarity: number | null;
}

export interface SortRegion {
  bbox: Box;
  label: string;
  similarity: number | null;
  unsure: boolean;
}

export interface PreviewStats {
  analyzeFps: number | null;
  detectMs: number | null;
  processor: string;
  sortCounts: [string, number][];
  [key: string]: unknown;
}

export interface Preview {
  sourceId: number;
  seq: number;
  width: number;
  height: number;
  tracks: Track[];
  stats: PreviewStats;
  sortRegion: SortRegion | null;
}

export type Zone =
  | { type: 'anywhere' }
  | { type: 'area'; points: Point[] }
  | { type: 'line'; a: Point; b: Point; direction: LineDirection };

export type LineDirection = 'with_arrow' | 'against_arrow' | 'either';

export type What = { type: 'any' } | { type: 'labels'; labels: string[] };

export type Condition =
  | { type: 'appears' }
  | { type: 'stays'; seconds: number | null }
  | { type: 'count'; min: number | null }
  | { type: 'leaves' }
  | { type: 'feed_lost'; seconds: number | null };

export interface Schedule {
  startMin: number;
  endMin: number;
  days: boolean[];
}

export type Action =
  | { type: 'notify' }
  | { type: 'sound'; file: string | null }
  | { type: 'snapshot' }
  | { type: 'clip'; preSeconds: number | null; postSeconds: number | null }
  | { type: 'webhook'; url: string; includeSnapshot: boolean; headers: [string, string][] }
  | { type: 'program'; exe: string; args: string[] }
  | { type: 'log'; path: string; format: 'csv' | 'json_lines' };

export type ActionType = Action['type'];

// Listed rules may come from older stores, so everything but the identity is read as optional.
export interface Rule {
  id: number;
  name: string;
  sourceId: number;
  enabled: boolean;
  zone: Zone;
  what?: What;
  anchor?: string;
  condition?: Condition;
  minScore?: number | null;
  minSize?: number;
  maxSize?: number;
  cooldownSeconds?: number | null;
  schedule?: Schedule | null;
  actions?: Action[];
  [key: string]: unknown;
}

// What happened when a rule fired. A stored event may hold any text (a kind of another version of
// the program), so EventRecord.kind stays a string; `event_kind` (events.ts) reads it.
export type EventKind = 'appears' | 'crossed' | 'stays' | 'count' | 'leaves' | 'feed_lost';

export interface EventRecord {
  id: number;
  time?: string;
  sourceName?: string;
  ruleName?: string;
  kind?: string;
  label?: string;
  trackId?: number | null;
  score?: number;
  count?: number;
  snapshot?: string | null;
  clip?: string | null;
  actions?: string | null;
  throttled?: boolean;
  [key: string]: unknown;
}

export interface SortLabel {
  id: number;
  name: string;
  examples: number;
}

export interface SortExample {
  id: number;
  thumb: string | null;
}

export interface McpStatus {
  exe: string | null;
  claudeInstalled: boolean;
  claudeConfigured: boolean;
  snippet: string | null;
  // The command the client's entry starts, and whether that is this program's server.
  claudeCommand?: string | null;
  claudeCurrent?: boolean;
}

export interface ActionOutcome {
  action: string;
  ok: boolean;
  message: string;
  path?: string | null;
}

export interface DeviceList {
  cameras: { name: string; alt: string | null }[];
  monitors: { index: number; name: string; primary: boolean; [key: string]: unknown }[];
  windows: string[];
  ffmpeg: boolean;
}

// A shape drawn over a preview frame: a rule zone, a mask or a region.
export interface PreviewShape {
  kind: 'area' | 'line' | 'box' | string;
  points?: Point[];
  a?: Point;
  b?: Point;
  direction?: LineDirection;
  bbox?: Box;
  color?: string;
  label?: string;
}
