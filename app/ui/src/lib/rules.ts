// The Rules view's pure parts: new records, the summary line, and the conversions between what the
// form shows and what a rule stores.

import { unhandled } from './exhaustive';
import type { Action, ActionOutcome, ActionType, Condition, LabelList, LineDirection, Point, Rule, Schedule, What, Zone } from './records';
import { capitalize } from './words';

export function new_rule_defaults(sourceId: number): Rule {
  return {
    id: 0,
    name: '',
    sourceId,
    enabled: true,
    what: { type: 'labels', labels: ['person'] },
    zone: { type: 'anywhere' },
    anchor: 'foot',
    condition: { type: 'appears' },
    minScore: 0.5,
    minSize: 0,
    maxSize: 0,
    cooldownSeconds: 30,
    schedule: null,
    actions: [{ type: 'notify' }, { type: 'snapshot' }],
  };
}

export function new_schedule(): Schedule {
  return { startMin: 1320, endMin: 360, days: [true, true, true, true, true, true, true] };
}

export const WEEKDAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

export type ConditionType = Condition['type'];

export function new_condition(type: ConditionType): Condition {
  switch (type) {
    case 'appears':
    case 'leaves':
      return { type };
    case 'stays':
      return { type, seconds: 30 };
    case 'count':
      return { type, min: 2 };
    case 'feed_lost':
      return { type, seconds: 30 };
    default:
      return unhandled(type, { type });
  }
}

export type ZoneType = Zone['type'];

export function new_zone(type: ZoneType): Zone {
  switch (type) {
    case 'anywhere':
      return { type };
    case 'area':
      return { type, points: [] };
    case 'line':
      return { type, a: [0.3, 0.5], b: [0.7, 0.5], direction: 'either' };
    default:
      return unhandled(type, { type: 'anywhere' });
  }
}

// Takes drawn points into the zone when there are enough; otherwise the zone stays as it was.
export function finish_zone(zone: Zone, points: readonly Point[]): Zone {
  switch (zone.type) {
    case 'anywhere':
      return zone;
    case 'area':
      return points.length >= 3 ? { type: 'area', points: points.map((p) => [p[0], p[1]]) } : zone;
    case 'line':
      return points.length >= 2 ? { ...zone, a: [points[0][0], points[0][1]], b: [points[1][0], points[1][1]] } : zone;
    default:
      return unhandled(zone, zone);
  }
}

export function can_finish_zone(mode: string | null, points: readonly Point[]): boolean {
  return points.length >= (mode === 'area' ? 3 : 2);
}

// The texts of each action kind, in the order of the add chips. Each kind once, no other: the
// compiler refuses a list that misses one or names another.
const ACTION_TEXTS = {
  notify: { title: 'Notify', chip: '+ Notify' },
  sound: { title: 'Play a sound', chip: '+ Sound' },
  snapshot: { title: 'Save a snapshot', chip: '+ Snapshot' },
  clip: { title: 'Record a clip', chip: '+ Clip' },
  webhook: { title: 'Send a webhook', chip: '+ Webhook' },
  program: { title: 'Run a program', chip: '+ Program' },
  log: { title: 'Append to a log file', chip: '+ Log file' },
} satisfies Record<ActionType, { title: string; chip: string }>;

export const ACTION_KINDS: { type: ActionType; title: string; chip: string }[] = (
  Object.keys(ACTION_TEXTS) as ActionType[]
).map((type) => ({ type, ...ACTION_TEXTS[type] }));

// The editor's choices with their captions, in the order shown. Each choice once, no other: the
// compiler refuses a list that misses one or names another. "appears" has a button of its own,
// captioned after the zone.
const ZONE_CAPTIONS = {
  anywhere: 'Anywhere',
  area: 'Inside an area',
  line: 'Crossing a line',
} satisfies Record<Zone['type'], string>;

const DIRECTION_CAPTIONS = {
  either: 'Either way',
  with_arrow: 'With the arrow',
  against_arrow: 'Against the arrow',
} satisfies Record<LineDirection, string>;

const CONDITION_CAPTIONS = {
  stays: 'Stays',
  count: 'Count',
  leaves: 'Leaves',
  feed_lost: 'Feed lost',
} satisfies Record<Exclude<ConditionType, 'appears'>, string>;

function choices<K extends string>(captions: Record<K, string>): [K, string][] {
  return Object.entries(captions) as [K, string][];
}

export const ZONES = choices(ZONE_CAPTIONS);
export const DIRECTIONS = choices(DIRECTION_CAPTIONS);
export const CONDITIONS = choices(CONDITION_CAPTIONS);

// A stored rule may name a kind this page does not know: its type is the title.
export function action_title(type: string): string {
  return Object.hasOwn(ACTION_TEXTS, type) ? ACTION_TEXTS[type as ActionType].title : type;
}

// The outcomes of an action test in one line.
export function test_result_text(results: ActionOutcome[]): string {
  return results.map((r) => `${r.action}: ${r.ok ? 'ok' : 'failed'} (${r.message})`).join('; ');
}

export function new_action(type: ActionType): Action {
  switch (type) {
    case 'notify':
    case 'snapshot':
      return { type };
    case 'sound':
      return { type, file: null };
    case 'clip':
      return { type, preSeconds: 5, postSeconds: 10 };
    case 'webhook':
      return { type, url: '', includeSnapshot: false, headers: [] };
    case 'program':
      return { type, exe: '', args: ['{label}', '{snapshot}'] };
    case 'log':
      return { type, path: '', format: 'csv' };
    default:
      return unhandled(type, { type: 'notify' });
  }
}

function thing(what: What | undefined): string {
  if (!what || what.type === 'any') return 'anything';
  return what.labels.length === 1 ? what.labels[0] : `${what.labels.length} kinds of things`;
}

function condition_text(condition: Condition | undefined, zone: Zone): string {
  const appears = zone?.type === 'line' ? 'crosses the line' : 'appears';
  // A rule stored before conditions existed appears.
  if (!condition) return appears;
  switch (condition.type) {
    case 'appears':
      return appears;
    case 'stays':
      return `stays ${condition.seconds}s`;
    case 'count':
      return `${condition.min} or more`;
    case 'leaves':
      return 'leaves';
    case 'feed_lost':
      return 'feed lost';
    default:
      return unhandled(condition, appears);
  }
}

export function summarize_rule(rule: Rule): string {
  const place = rule.zone?.type === 'area' ? ' in the area' : '';
  return `${capitalize(thing(rule.what))} ${condition_text(rule.condition, rule.zone)}${place}`;
}

// The list's muted line: the summary, and whether the rule keeps times.
export function rule_line(rule: Rule): string {
  return summarize_rule(rule) + (rule.schedule ? ' · scheduled' : '');
}

export function action_types(rule: Rule): string {
  const actions = rule.actions ?? [];
  return actions.length === 0 ? 'none' : actions.map((a) => a.type).join(', ');
}

// Adds or removes a label; repeats are dropped, first occurrences kept in order.
export function toggle_rule_label(what: What | undefined, label: string): What {
  const labels = what?.type === 'labels' ? what.labels : [];
  const next = labels.includes(label) ? labels.filter((l) => l !== label) : [...labels, label];
  return { type: 'labels', labels: [...new Set(next)] };
}

// A group chip only ever adds: the group's labels the model knows and that are not chosen yet.
export function add_rule_group(what: What | undefined, group: readonly string[], labels: LabelList | null): What {
  const all = new Set(labels?.all ?? []);
  let next: What = what?.type === 'labels' ? what : { type: 'labels', labels: [] };
  for (const label of group) {
    if (all.has(label) && !(next.type === 'labels' && next.labels.includes(label))) next = toggle_rule_label(next, label);
  }
  return next;
}

export function these_things(what: What | undefined): What {
  return what?.type === 'labels' ? { type: 'labels', labels: [...what.labels] } : { type: 'labels', labels: ['person'] };
}

// Sizes as the boxes show them: percent of the frame with one decimal; no upper limit is 100.
export function size_shown(fraction: number | undefined, upper: boolean): number {
  const f = fraction ?? 0;
  if (upper && f === 0) return 100;
  return Math.round(f * 1000) / 10;
}

// What a typed box stores: an empty or unreadable box is 0, an upper bound of 100 or more is none.
export function size_stored(typed: string | number | null | undefined, upper: boolean): number {
  const n = typeof typed === 'number' ? typed : typed == null || String(typed).trim() === '' ? 0 : Number(typed);
  if (!Number.isFinite(n)) return 0;
  if (upper && n >= 100) return 0;
  return n / 100;
}

export function minutes_to_clock(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

export function clock_to_minutes(text: string): number {
  const [h, m] = (text ?? '').split(':');
  const part = (s: string | undefined) => {
    const n = Number.parseInt(s ?? '', 10);
    return Number.isFinite(n) ? n : 0;
  };
  return part(h) * 60 + part(m);
}

export function args_text(args: readonly string[]): string {
  return args.join(' ');
}

export function split_args(text: string): string[] {
  return text.split(' ').filter((a) => a !== '');
}

// An emptied number input is null; the page sends it as such.
export function number_or_null(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : null;
}

export function log_default_path(format: string): string {
  return format === 'csv' ? 'vistrel-events.csv' : 'vistrel-events.jsonl';
}

// The source a new editor opens on: the one asked for, the rule's, the last one, the first one.
export function rule_editor_source(given: number | undefined, rule: Rule | undefined, last: number, first: number | undefined): number {
  if (given !== undefined && given !== 0) return given;
  if (rule) return rule.sourceId;
  if (last !== 0) return last;
  return first ?? 0;
}
