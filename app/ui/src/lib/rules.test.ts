import { describe, expect, it } from 'vitest';
import type { Rule, Zone } from './records';
import {
  ACTION_KINDS, action_title, action_types, add_rule_group, args_text, can_finish_zone, clock_to_minutes, finish_zone, log_default_path, minutes_to_clock, new_action,
  new_condition, new_rule_defaults, new_zone, number_or_null, rule_editor_source, rule_line, size_shown, size_stored, split_args, summarize_rule,
  test_result_text, these_things, toggle_rule_label,
} from './rules';

const rule = (over: Partial<Rule> = {}): Rule => ({ ...new_rule_defaults(1), ...over });

describe('summarize_rule', () => {
  it.each([
    ['a new rule', {}, 'Person appears'],
    ['anything across a line', { what: { type: 'any' }, zone: new_zone('line') }, 'Anything crosses the line'],
    ['three labels staying in an area', { what: { type: 'labels', labels: ['a', 'b', 'c'] }, zone: new_zone('area'), condition: new_condition('stays') },
      '3 kinds of things stays 30s in the area'],
    ['car, count 2', { what: { type: 'labels', labels: ['car'] }, condition: new_condition('count') }, 'Car 2 or more'],
    ['feed lost', { condition: new_condition('feed_lost') }, 'Person feed lost'],
    ['leaves', { condition: { type: 'leaves' } }, 'Person leaves'],
    ['no labels', { what: { type: 'labels', labels: [] } }, '0 kinds of things appears'],
    ['numbers as held', { condition: { type: 'stays', seconds: 2.5 } }, 'Person stays 2.5s'],
    ['line, person', { zone: new_zone('line') }, 'Person crosses the line'],
    ['area, stays', { zone: new_zone('area'), condition: new_condition('stays') }, 'Person stays 30s in the area'],
  ] as [string, Partial<Rule>, string][])('%s → %j', (_, over, text) => {
    expect(summarize_rule(rule(over))).toBe(text);
  });

  it('the list line adds " · scheduled" only with a schedule, and names action types or "none"', () => {
    expect(rule_line(rule({ schedule: { startMin: 0, endMin: 60, days: Array(7).fill(true) } }))).toBe('Person appears · scheduled');
    expect(rule_line(rule())).toBe('Person appears');
    expect(action_types(rule())).toBe('notify, snapshot');
    expect(action_types(rule({ actions: [] }))).toBe('none');
  });
});

describe('new records', () => {
  it('a new rule has the documented defaults', () => {
    expect(new_rule_defaults(7)).toEqual({
      id: 0, name: '', sourceId: 7, enabled: true, what: { type: 'labels', labels: ['person'] }, zone: { type: 'anywhere' }, anchor: 'foot',
      condition: { type: 'appears' }, minScore: 0.5, minSize: 0, maxSize: 0, cooldownSeconds: 30, schedule: null,
      actions: [{ type: 'notify' }, { type: 'snapshot' }],
    });
  });

  it.each([
    ['stays', { type: 'stays', seconds: 30 }],
    ['count', { type: 'count', min: 2 }],
    ['feed_lost', { type: 'feed_lost', seconds: 30 }],
    ['appears', { type: 'appears' }],
    ['leaves', { type: 'leaves' }],
  ] as const)('condition %s starts as %j', (type, record) => {
    expect(new_condition(type)).toEqual(record);
  });

  it.each([
    ['anywhere', { type: 'anywhere' }],
    ['area', { type: 'area', points: [] }],
    ['line', { type: 'line', a: [0.3, 0.5], b: [0.7, 0.5], direction: 'either' }],
  ] as const)('zone %s starts as %j', (type, zone) => {
    expect(new_zone(type)).toEqual(zone);
  });

  it.each([
    ['notify', { type: 'notify' }],
    ['sound', { type: 'sound', file: null }],
    ['snapshot', { type: 'snapshot' }],
    ['clip', { type: 'clip', preSeconds: 5, postSeconds: 10 }],
    ['webhook', { type: 'webhook', url: '', includeSnapshot: false, headers: [] }],
    ['program', { type: 'program', exe: '', args: ['{label}', '{snapshot}'] }],
    ['log', { type: 'log', path: '', format: 'csv' }],
  ] as const)('action %s starts as %j', (type, action) => {
    expect(new_action(type)).toEqual(action);
  });
});

describe('action kinds', () => {
  it('offers every kind once, in chip order, with its texts', () => {
    expect(ACTION_KINDS.map((k) => [k.type, k.title, k.chip])).toEqual([
      ['notify', 'Notify', '+ Notify'],
      ['sound', 'Play a sound', '+ Sound'],
      ['snapshot', 'Save a snapshot', '+ Snapshot'],
      ['clip', 'Record a clip', '+ Clip'],
      ['webhook', 'Send a webhook', '+ Webhook'],
      ['program', 'Run a program', '+ Program'],
      ['log', 'Append to a log file', '+ Log file'],
    ]);
  });

  // A kind the page does not know, even one named like a property every object has, shows its type.
  it.each([
    ['webhook', 'Send a webhook'],
    ['email', 'email'],
    ['toString', 'toString'],
    ['__proto__', '__proto__'],
    ['', ''],
  ])('title of %j is %j', (type, title) => {
    expect(action_title(type)).toBe(title);
  });
});

describe('drawing a zone', () => {
  const area: Zone = { type: 'area', points: [[0.1, 0.1], [0.2, 0.1], [0.2, 0.2]] };
  const line: Zone = { type: 'line', a: [0.3, 0.5], b: [0.7, 0.5], direction: 'with_arrow' };

  it.each([
    ['area with three points in click order', area, [[0.5, 0.5], [0.9, 0.5], [0.9, 0.9]], { type: 'area', points: [[0.5, 0.5], [0.9, 0.5], [0.9, 0.9]] }],
    ['area with two points stays', area, [[0.5, 0.5], [0.9, 0.5]], area],
    ['line keeps its direction', line, [[0.1, 0.2], [0.8, 0.9]], { type: 'line', a: [0.1, 0.2], b: [0.8, 0.9], direction: 'with_arrow' }],
    ['line with one point stays', line, [[0.1, 0.2]], line],
    ['anywhere ignores points', { type: 'anywhere' }, [[0, 0], [1, 1], [1, 0]], { type: 'anywhere' }],
  ] as [string, Zone, [number, number][], Zone][])('%s', (_, zone, points, result) => {
    expect(finish_zone(zone, points)).toEqual(result);
  });

  it.each([
    ['area', 2, false], ['area', 3, true], ['line', 1, false], ['line', 2, true],
  ] as const)('Finish for %s with %d points: %s', (mode, n, enabled) => {
    expect(can_finish_zone(mode, Array.from({ length: n }, () => [0, 0] as [number, number]))).toBe(enabled);
  });
});

describe('what', () => {
  it('toggles labels, drops repeats and turns "any" into a list', () => {
    expect(toggle_rule_label({ type: 'labels', labels: ['person', 'car'] }, 'person')).toEqual({ type: 'labels', labels: ['car'] });
    expect(toggle_rule_label({ type: 'labels', labels: ['car', 'dog', 'car'] }, 'bus')).toEqual({ type: 'labels', labels: ['car', 'dog', 'bus'] });
    expect(toggle_rule_label({ type: 'any' }, 'dog')).toEqual({ type: 'labels', labels: ['dog'] });
  });

  it('a group chip only adds labels the model knows', () => {
    const labels = { all: ['car', 'bus', 'person'], groups: [] };
    expect(add_rule_group({ type: 'labels', labels: ['bus'] }, ['car', 'van', 'bus'], labels)).toEqual({ type: 'labels', labels: ['bus', 'car'] });
    expect(add_rule_group({ type: 'any' }, ['van'], labels)).toEqual({ type: 'labels', labels: [] });
  });

  it('"These things" keeps a label list or starts with person', () => {
    expect(these_things({ type: 'labels', labels: ['dog'] })).toEqual({ type: 'labels', labels: ['dog'] });
    expect(these_things({ type: 'any' })).toEqual({ type: 'labels', labels: ['person'] });
  });
});

describe('conversions', () => {
  it.each([
    [0.025, false, 2.5], [0, false, 0], [0, true, 100], [0.4, true, 40], [0.12345, false, 12.3],
  ])('size %d (upper %s) shows %d', (fraction, upper, shown) => {
    expect(size_shown(fraction, upper)).toBe(shown);
  });

  it.each([
    ['40', true, 0.4], ['100', true, 0], ['250', true, 0], ['99.5', true, 0.995], ['', false, 0], ['', true, 0], ['2.5', false, 0.025],
  ] as const)('typed %j (upper %s) stores %d', (typed, upper, stored) => {
    expect(size_stored(typed, upper)).toBeCloseTo(stored, 10);
  });

  it.each([[1320, '22:00'], [360, '06:00'], [0, '00:00'], [1439, '23:59'], [75, '01:15']])('%d minutes is %s', (m, clock) => {
    expect(minutes_to_clock(m)).toBe(clock);
    expect(clock_to_minutes(clock)).toBe(m);
  });

  it.each([['', 0], ['7', 420], ['ab:cd', 0], ['08:xx', 480]])('clock %j is %d minutes', (clock, m) => {
    expect(clock_to_minutes(clock)).toBe(m);
  });

  it('arguments split at single spaces with empties dropped; braces stay literal', () => {
    expect(split_args('{label}  {snapshot}')).toEqual(['{label}', '{snapshot}']);
    expect(split_args('  -v   --out x ')).toEqual(['-v', '--out', 'x']);
    expect(split_args('')).toEqual([]);
    expect(args_text(['{label}', '{snapshot}'])).toBe('{label} {snapshot}');
  });

  it.each([['', null], [null, null], ['12', 12], [7, 7], ['x', null]])('number input %j holds %j', (value, held) => {
    expect(number_or_null(value)).toBe(held);
  });

  it('the log dialog offers a file named for the format', () => {
    expect(log_default_path('csv')).toBe('vistrel-events.csv');
    expect(log_default_path('json_lines')).toBe('vistrel-events.jsonl');
  });

  it.each([
    ['given', 5, undefined, 2, 1, 5],
    ['the rule\'s', undefined, rule({ sourceId: 9 }), 2, 1, 9],
    ['the last one', undefined, undefined, 2, 1, 2],
    ['the first', undefined, undefined, 0, 1, 1],
    ['none', undefined, undefined, 0, undefined, 0],
  ] as const)('editor source: %s', (_, given, r, last, first, id) => {
    expect(rule_editor_source(given, r as Rule | undefined, last, first)).toBe(id);
  });
});

describe('action test results', () => {
  it('writes action test results', () => {
    expect(test_result_text([
      { action: 'notify', ok: true, message: 'shown' },
      { action: 'webhook', ok: false, message: 'HTTP 500' },
    ])).toBe('notify: ok (shown); webhook: failed (HTTP 500)');
    expect(test_result_text([])).toBe('');
  });
});
