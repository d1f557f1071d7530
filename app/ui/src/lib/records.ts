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

export type SourceKind =
  | { type: 'webcam'; device: string }
  | { type: 'stream'; url: string }
  | { type: 'screen'; monitor: number | null; window: string | null }
  | { type: 'file'; path: string; realtime: boolean };

export interface SourceConfig {
  model?: string;
  masks?: Point[][];
  [key: string]: unknown;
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

export interface Rule {
  id: number;
  name: string;
  sourceId: number;
  enabled: boolean;
  zone: Zone;
  [key: string]: unknown;
}

export interface EventRecord {
  id: number;
  [key: string]: unknown;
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
