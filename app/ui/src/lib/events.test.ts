import { describe, expect, it } from 'vitest';
import { EVENT_KINDS, clear_question, describe_event, event_extras, event_kind, event_meta, event_outcomes, filter_args, outcome_line } from './events';
import type { EventRecord } from './records';

const ev = (over: Partial<EventRecord>): EventRecord => ({
  id: 1, time: '2026-12-17T10:20:30', sourceName: 'Yard', ruleName: 'Gate rule', kind: 'appears', label: 'person', trackId: null, score: 0.5, count: 1,
  snapshot: null, clip: null, actions: null, throttled: false, ...over,
});

describe('describe_event', () => {
  it.each([
    ['appears', 'person', 1, 'Person spotted'],
    ['crossed', 'car', 1, 'Car crossed the line'],
    ['stays', 'dog', 1, 'Dog is still there'],
    ['leaves', '', 1, 'Something left'],
    ['leaves', 'cat', 1, 'Cat left'],
    ['count', 'person', 3, '3 person'],
    ['feed_lost', '', 1, 'Video feed lost'],
    ['other', 'x', 1, 'Gate rule'],
  ])('%s %j ×%d → %j', (kind, label, count, title) => {
    expect(describe_event(ev({ kind, label, count }))).toBe(title);
  });
});

describe('event kinds', () => {
  it('lists the six kinds, each with a title of its own', () => {
    expect(EVENT_KINDS).toEqual(['appears', 'crossed', 'stays', 'count', 'leaves', 'feed_lost']);
    for (const kind of EVENT_KINDS) expect(describe_event(ev({ kind, label: 'person', count: 2 })), kind).not.toBe('Gate rule');
  });

  // Stored rows may hold any text; only the exact names are kinds, never a name every object has.
  it.each([
    ['feed_lost', 'feed_lost'],
    ['Appears', null],
    [' appears', null],
    ['appear', null],
    ['', null],
    ['toString', null],
    ['__proto__', null],
    ['constructor', null],
    [undefined, null],
    [null, null],
  ] as const)('%j reads as %j', (text, kind) => {
    expect(event_kind(text)).toBe(kind);
    if (kind === null) expect(describe_event(ev({ kind: text ?? undefined }))).toBe('Gate rule');
  });
});

describe('detail texts', () => {
  it.each([
    [{ score: 0.934 }, '· 93% sure'],
    [{ score: 1 }, ''],
    [{ score: 0 }, ''],
    [{ score: 0.5, trackId: 12, count: 3 }, '· 50% sure· thing #12· 3 at once'],
    [{ score: 1, trackId: 0, count: 1 }, ''],
    [{ score: 1, trackId: null, count: 2 }, '· 2 at once'],
  ])('%j → %j', (over, text) => {
    expect(event_extras(ev(over))).toBe(text);
  });

  it('the meta line has the time with a space and marks throttled events', () => {
    expect(event_meta(ev({}))).toBe('2026-12-17 10:20:30 · Yard · Gate rule');
    expect(event_meta(ev({ throttled: true }))).toBe('2026-12-17 10:20:30 · Yard · Gate rule · quiet');
  });

  it.each([
    [null, []],
    ['', []],
    ['not json', []],
    ['{"action":"notify"}', []],
    ['[{"action":"notify","ok":true,"message":"sent"},{"action":"webhook","ok":false,"message":"timeout"}]',
      [{ action: 'notify', ok: true, message: 'sent' }, { action: 'webhook', ok: false, message: 'timeout' }]],
  ])('outcomes of %j', (actions, outcomes) => {
    expect(event_outcomes(ev({ actions }))).toEqual(outcomes);
  });

  it('outcome lines mark success and failure; absent parts are empty', () => {
    expect(outcome_line({ action: 'snapshot', ok: true, message: '/s/a.jpg' })).toBe('✓ snapshot: /s/a.jpg');
    expect(outcome_line({ ok: false } as never)).toBe('✗ : ');
  });
});

describe('filter and questions', () => {
  it('empty texts and "All sources" send null; the list asks for 300, the export for no limit', () => {
    expect(filter_args({ sourceId: null, day: '', label: '' }, 300)).toEqual({ sourceId: null, day: null, label: null, limit: 300 });
    expect(filter_args({ sourceId: 2, day: '2026-12-17', label: 'Person' }, null)).toEqual({ sourceId: 2, day: '2026-12-17', label: 'Person' });
  });

  it.each([[0, 'Delete every event, snapshot and clip?'], [7, 'Delete events older than 7 days?'], [1, 'Delete events older than 1 day?']])('clearing %d days asks %j', (days, q) => {
    expect(clear_question(days)).toBe(q);
  });
});
