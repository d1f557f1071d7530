import { describe, expect, it } from 'vitest';
import type {
  Action,
  ActionOutcome,
  AppInfo,
  Condition,
  DeviceList,
  EventRecord,
  LabelGroup,
  LabelList,
  PackInfo,
  Preview,
  PreviewStats,
  Rule,
  Schedule,
  Settings,
  SortExample,
  SortLabel,
  SortRegion,
  SortSettings,
  SourceConfig,
  SourceKind,
  SourceRecord,
  Track,
  UpdateStatus,
  What,
  Zone,
} from './records';
import { new_action, new_condition, new_rule_defaults, new_schedule, new_zone } from './rules';
import { SETTING_DEFAULTS } from './settings';
import { new_source_defaults } from './sources';

// records.ts is a hand copy of the program's records. records_samples.json holds what the program's
// writers produce (a C++ test keeps it equal to them); here every key and value type of those samples
// is checked against the page's types and new-record defaults. A key the program writes and the page
// does not declare fails at run time; a key the page declares and the program does not write fails
// the type check (the shape tables below must list every declared key) or, once listed, at run time.

// The tests run on Node; the page's own types know nothing of it, so its file reader is fetched by name.
const node = (globalThis as unknown as { process: { cwd(): string; getBuiltinModule(name: string): unknown } }).process;
const fs = node.getBuiltinModule('node:fs') as { readFileSync(path: string, encoding: 'utf8'): string };
const samples = JSON.parse(fs.readFileSync(`${node.cwd()}/src/lib/records_samples.json`, 'utf8')) as Record<string, unknown>;

type TypeName = 'string' | 'number' | 'boolean' | 'null' | 'array' | 'object';
type NameOf<V> = V extends string
  ? 'string'
  : V extends number
    ? 'number'
    : V extends boolean
      ? 'boolean'
      : V extends null
        ? 'null'
        : V extends undefined
          ? never
          : V extends readonly unknown[]
            ? 'array'
            : 'object';
// Declared keys only: the index signatures of the open records are left out.
type KnownKeys<T> = keyof { [K in keyof T as string extends K ? never : K]: T[K] };
type Shape<T> = { [K in KnownKeys<T>]-?: readonly NameOf<T[K]>[] };
type Fields = Record<string, readonly TypeName[]>;

// Every declared key of T with the JSON types the program sends for it (each one T allows); a missing
// or undeclared key does not compile.
function shape<T>() {
  return <S extends Shape<T>>(s: S & Record<Exclude<keyof S, KnownKeys<T>>, never>): Fields => s as unknown as Fields;
}
type Variant<U, Tag> = Extract<U, { type: Tag }>;

function name_of(value: unknown): TypeName {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value as TypeName;
}

function object(what: string, value: unknown): Record<string, unknown> {
  expect(name_of(value), what).toBe('object');
  return value as Record<string, unknown>;
}

// The program's record against the page's shape. `not_read` lists keys the program sends and the
// page knowingly leaves out of its type.
function check(what: string, value: unknown, fields: Fields, not_read: readonly string[] = []): void {
  const record = object(what, value);
  expect(Object.keys(record), `${what}: keys the page does not read`).toEqual(expect.arrayContaining([...not_read]));
  const sent = Object.keys(record).filter((key) => !not_read.includes(key));
  expect(sent.sort(), `${what}: keys the program writes vs keys the page declares`).toEqual(Object.keys(fields).sort());
  for (const [key, allowed] of Object.entries(fields)) {
    expect(allowed, `${what}.${key} = ${JSON.stringify(record[key])}`).toContain(name_of(record[key]));
  }
}

// A union's samples (one per variant, by "type") against one shape per variant.
function check_union(what: string, values: unknown, variants: Record<string, Fields>): void {
  expect(name_of(values), what).toBe('array');
  const list = (values as unknown[]).map((v) => object(what, v));
  expect(list.map((v) => v.type).sort(), `${what}: variants`).toEqual(Object.keys(variants).sort());
  for (const v of list) check(`${what} ${String(v.type)}`, v, variants[String(v.type)]);
}

// A page default against the program's default of the same record: the same keys, each of the same
// JSON type.
function same_form(what: string, page: unknown, program: unknown): void {
  const p = object(`${what} (page)`, page);
  const c = object(`${what} (program)`, program);
  expect(Object.keys(p).sort(), `${what}: keys of the page's default vs the program's`).toEqual(Object.keys(c).sort());
  for (const key of Object.keys(c)) expect(name_of(p[key]), `${what}.${key}`).toBe(name_of(c[key]));
}

const source_config = shape<SourceConfig>()({
  model: ['string'],
  fps: ['number'],
  minScore: ['number'],
  classes: ['array'],
  processor: ['string'],
  size: ['number'],
  width: ['number'],
  masks: ['array'],
  autostart: ['boolean'],
  sort: ['object', 'null'],
});
const sort_settings = shape<SortSettings>()({
  enabled: ['boolean'],
  region: ['array', 'null'],
  intervalMs: ['number'],
  strictness: ['number'],
});
const source_record = shape<SourceRecord>()({
  id: ['number'],
  name: ['string'],
  kind: ['object'],
  config: ['object'],
  created: ['number'],
});
const source_kinds = {
  webcam: shape<Variant<SourceKind, 'webcam'>>()({ type: ['string'], device: ['string'] }),
  stream: shape<Variant<SourceKind, 'stream'>>()({ type: ['string'], url: ['string'] }),
  screen: shape<Variant<SourceKind, 'screen'>>()({ type: ['string'], monitor: ['number', 'null'], window: ['string', 'null'] }),
  file: shape<Variant<SourceKind, 'file'>>()({ type: ['string'], path: ['string'], realtime: ['boolean'] }),
} satisfies { [Tag in SourceKind['type']]: Fields };
const pack_info = shape<PackInfo>()({ pack: ['string'], installed: ['boolean'], mb: ['number'] });

const rule = shape<Rule>()({
  id: ['number'],
  name: ['string'],
  sourceId: ['number'],
  enabled: ['boolean'],
  what: ['object'],
  zone: ['object'],
  anchor: ['string'],
  condition: ['object'],
  minScore: ['number'],
  minSize: ['number'],
  maxSize: ['number'],
  cooldownSeconds: ['number'],
  schedule: ['object', 'null'],
  actions: ['array'],
});
const schedule = shape<Schedule>()({ startMin: ['number'], endMin: ['number'], days: ['array'] });
const whats = {
  any: shape<Variant<What, 'any'>>()({ type: ['string'] }),
  labels: shape<Variant<What, 'labels'>>()({ type: ['string'], labels: ['array'] }),
} satisfies { [Tag in What['type']]: Fields };
const zones = {
  anywhere: shape<Variant<Zone, 'anywhere'>>()({ type: ['string'] }),
  area: shape<Variant<Zone, 'area'>>()({ type: ['string'], points: ['array'] }),
  line: shape<Variant<Zone, 'line'>>()({ type: ['string'], a: ['array'], b: ['array'], direction: ['string'] }),
} satisfies { [Tag in Zone['type']]: Fields };
const conditions = {
  appears: shape<Variant<Condition, 'appears'>>()({ type: ['string'] }),
  stays: shape<Variant<Condition, 'stays'>>()({ type: ['string'], seconds: ['number'] }),
  count: shape<Variant<Condition, 'count'>>()({ type: ['string'], min: ['number'] }),
  leaves: shape<Variant<Condition, 'leaves'>>()({ type: ['string'] }),
  feed_lost: shape<Variant<Condition, 'feed_lost'>>()({ type: ['string'], seconds: ['number'] }),
} satisfies { [Tag in Condition['type']]: Fields };
const actions = {
  notify: shape<Variant<Action, 'notify'>>()({ type: ['string'] }),
  sound: shape<Variant<Action, 'sound'>>()({ type: ['string'], file: ['string', 'null'] }),
  snapshot: shape<Variant<Action, 'snapshot'>>()({ type: ['string'] }),
  clip: shape<Variant<Action, 'clip'>>()({ type: ['string'], preSeconds: ['number'], postSeconds: ['number'] }),
  webhook: shape<Variant<Action, 'webhook'>>()({
    type: ['string'],
    url: ['string'],
    includeSnapshot: ['boolean'],
    headers: ['array'],
  }),
  program: shape<Variant<Action, 'program'>>()({ type: ['string'], exe: ['string'], args: ['array'] }),
  log: shape<Variant<Action, 'log'>>()({ type: ['string'], path: ['string'], format: ['string'] }),
} satisfies { [Tag in Action['type']]: Fields };

const settings = shape<Settings>()({
  analytics: ['boolean', 'null'],
  checkUpdates: ['boolean', 'null'],
  storageDir: ['string', 'null'],
  retentionDays: ['number', 'null'],
  background: ['boolean', 'null'],
  quiet: ['boolean', 'null'],
  autostartSources: ['boolean', 'null'],
  theme: ['string', 'null'],
});
const event_record = shape<EventRecord>()({
  id: ['number'],
  time: ['string'],
  sourceName: ['string'],
  ruleName: ['string'],
  kind: ['string'],
  label: ['string'],
  trackId: ['number', 'null'],
  score: ['number'],
  count: ['number'],
  snapshot: ['string', 'null'],
  clip: ['string', 'null'],
  actions: ['string', 'null'],
  throttled: ['boolean'],
});
// The event list shows names and times; the ids and the box are only sent along.
const event_not_read = ['ts', 'sourceId', 'ruleId', 'bbox'];
const action_outcome = shape<ActionOutcome>()({
  action: ['string'],
  ok: ['boolean'],
  message: ['string'],
  path: ['string', 'null'],
});

// The answers and events the page reads.
const app_info = shape<AppInfo>()({
  sources: ['array'],
  running: ['array'],
  packs: ['array'],
  modelsDir: ['string'],
  storageDir: ['string'],
  quiet: ['boolean'],
  stats: ['object'],
  startProblems: ['array'],
  settingsProblems: ['array'],
  phases: ['array'],
});
// Shown nowhere on the page (the retention lives in the settings, the thread count is for diagnostics).
const app_info_not_read = ['retentionDays', 'cpuThreads'];
const store_stats = shape<AppInfo['stats']>()({ rules: ['number'], events: ['number'], eventsToday: ['number'] });
const store_stats_not_read = ['sources', 'sortLabels', 'sortExamples'];
const start_problem = shape<NonNullable<AppInfo['startProblems']>[number]>()({ sourceId: ['number'], message: ['string'] });
const settings_problem = shape<NonNullable<AppInfo['settingsProblems']>[number]>()({ key: ['string', 'null'], message: ['string'] });
const phase_info = shape<NonNullable<AppInfo['phases']>[number]>()({ sourceId: ['number'], phase: ['object'], failure: ['object', 'null'] });
const label_list = shape<LabelList>()({ all: ['array'], groups: ['array'] });
const label_group = shape<LabelGroup>()({ name: ['string'], labels: ['array'] });
const device_list = shape<DeviceList>()({ cameras: ['array'], monitors: ['array'], windows: ['array'], ffmpeg: ['boolean'] });
const camera = shape<DeviceList['cameras'][number]>()({ name: ['string'], alt: ['string', 'null'] });
const monitor = shape<DeviceList['monitors'][number]>()({ index: ['number'], name: ['string'], primary: ['boolean'] });
const monitor_not_read = ['x', 'y', 'width', 'height'];
const update_status = shape<UpdateStatus>()({
  latest: ['string', 'null'],
  url: ['string', 'null'],
  notes: ['string', 'null'],
  updateAvailable: ['boolean'],
  updateRequired: ['boolean'],
});
const sort_label = shape<SortLabel>()({ id: ['number'], name: ['string'], examples: ['number'] });
const sort_example = shape<SortExample>()({ id: ['number'], thumb: ['string', 'null'] });
const preview = shape<Preview>()({
  sourceId: ['number'],
  seq: ['number'],
  width: ['number'],
  height: ['number'],
  tracks: ['array'],
  stats: ['object'],
  sortRegion: ['object', 'null'],
});
const track = shape<Track>()({
  id: ['number'],
  label: ['string'],
  score: ['number', 'null'],
  peak: ['number', 'null'],
  bbox: ['array'],
  state: ['string'],
  sort: ['string', 'null'],
  sortSimilarity: ['number', 'null'],
});
const preview_stats = shape<PreviewStats>()({
  analyzeFps: ['number', 'null'],
  detectMs: ['number', 'null'],
  processor: ['string'],
  sortCounts: ['array'],
});
// Counters for diagnostics; the live card shows the rate, the detector time and the Sort counts.
const preview_stats_not_read = ['frames', 'analysed', 'skippedIdle', 'motion', 'events', 'sortReady'];
const sort_region = shape<SortRegion>()({ bbox: ['array'], label: ['string'], similarity: ['number', 'null'], unsure: ['boolean'] });

describe('the page types match the records the program writes', () => {
  it('sources: the record, its kinds, its config and sort settings, and packs', () => {
    const source = object('sourceRecord', samples.sourceRecord);
    check('sourceRecord', source, source_record);
    check('sourceRecord.config', source.config, source_config);
    check('sourceRecord.config.sort', object('config', source.config).sort, sort_settings);
    check_union('sourceKinds', samples.sourceKinds, source_kinds);
    check('sourceConfigDefault', samples.sourceConfigDefault, source_config);
    check('packEntry', samples.packEntry, pack_info);
  });

  it('rules: the record, its schedule and every what, zone, condition and action', () => {
    const stored = object('rule', samples.rule);
    check('rule', stored, rule);
    check('ruleDefault', samples.ruleDefault, rule);
    check('rule.schedule', stored.schedule, schedule);
    check_union('whats', samples.whats, whats);
    check_union('zones', samples.zones, zones);
    check_union('conditions', samples.conditions, conditions);
    check_union('actions', samples.actions, actions);
  });

  it('settings, events and action outcomes', () => {
    check('settings', samples.settings, settings);
    check('settingsUnset', samples.settingsUnset, settings);
    check('settingsEffectiveDefaults', samples.settingsEffectiveDefaults, settings);
    check('event', samples.event, event_record, event_not_read);
    check('actionOutcome', samples.actionOutcome, action_outcome);
  });
});

describe('the page types match the answers and events the program sends', () => {
  const first = (what: string, list: unknown): unknown => {
    expect(name_of(list), what).toBe('array');
    expect((list as unknown[]).length, `${what}: the sample has an item`).toBeGreaterThan(0);
    return (list as unknown[])[0];
  };

  it('the application overview with its counts and start problems', () => {
    const info = object('appInfo', samples.appInfo);
    check('appInfo', info, app_info, app_info_not_read);
    check('appInfo.stats', info.stats, store_stats, store_stats_not_read);
    check('appInfo.startProblems', first('startProblems', info.startProblems), start_problem);
    check('appInfo.settingsProblems', first('settingsProblems', info.settingsProblems), settings_problem);
    check('appInfo.phases', first('phases', info.phases), phase_info);
    check('appInfo.sources', first('sources', info.sources), source_record);
    check('appInfo.packs', first('packs', info.packs), pack_info);
  });

  it('labels, devices, the update check and Sort', () => {
    const labels = object('labelList', samples.labelList);
    check('labelList', labels, label_list);
    check('labelList.groups', first('groups', labels.groups), label_group);
    const devices = object('deviceList', samples.deviceList);
    check('deviceList', devices, device_list);
    check('deviceList.cameras', first('cameras', devices.cameras), camera);
    check('deviceList.monitors', first('monitors', devices.monitors), monitor, monitor_not_read);
    check('updateStatus', samples.updateStatus, update_status);
    check('sortLabel', samples.sortLabel, sort_label);
    check('sortExample', samples.sortExample, sort_example);
  });

  it('a preview with its tracks, stats and Sort region', () => {
    const frame = object('preview', samples.preview);
    check('preview', frame, preview);
    check('preview.tracks', first('tracks', frame.tracks), track);
    check('preview.stats', frame.stats, preview_stats, preview_stats_not_read);
    check('preview.sortRegion', frame.sortRegion, sort_region);
  });
});

describe("the page's new records have the program's fields", () => {
  it('a new source has the default config, value for value', () => {
    expect(new_source_defaults(null).config).toEqual(samples.sourceConfigDefault);
    same_form('new source', new_source_defaults(null), samples.sourceRecord);
  });

  it('a new rule, schedule, zone, condition and action have every key of the program default', () => {
    same_form('new rule', new_rule_defaults(1), samples.ruleDefault);
    same_form('new schedule', new_schedule(), object('rule', samples.rule).schedule);
    const each = (values: unknown, make: (type: never) => unknown, what: string) => {
      for (const v of values as { type: string }[]) same_form(`${what} ${v.type}`, make(v.type as never), v);
    };
    each(samples.zones, new_zone, 'new zone');
    each(samples.conditions, new_condition, 'new condition');
    each(samples.actions, new_action, 'new action');
  });

  // A new program action suggests its arguments; the program's default has none.
  it('a new action holds the program default value for value (a clip: 5 s before, 10 s after)', () => {
    for (const program of samples.actions as Action[]) {
      const page = new_action(program.type);
      if (page.type === 'program') expect({ ...page, args: [] }, 'new action program').toEqual(program);
      else expect(page, `new action ${program.type}`).toEqual(program);
    }
  });
});

describe('unset settings mean on the page what they mean in the program', () => {
  it('each default, value for value (the storage folder is the installation\'s)', () => {
    expect({ ...SETTING_DEFAULTS, storageDir: null }).toEqual(samples.settingsEffectiveDefaults);
  });
});
