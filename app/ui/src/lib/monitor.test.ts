import { describe, expect, it } from 'vitest';
import { describe_phase, preview_is_current, rate_text, sort_counts_text, source_shapes, zone_shapes } from './monitor';
import type { AppInfo, Rule, SourcePhase } from './records';

describe('describe_phase', () => {
  it.each<[string, SourcePhase | undefined, boolean, string]>([
    ['no phase, running', undefined, true, 'Starting'],
    ['no phase, not running', undefined, false, 'Stopped'],
    ['loading', { phase: 'loadingModels' }, true, 'Loading the models'],
    ['error', { phase: 'error', message: 'detector failed' }, true, 'Problem: detector failed'],
    ['stopped by the user', { phase: 'stopped', reason: 'user' }, false, 'Stopped'],
    ['stopped by itself', { phase: 'stopped', reason: 'stopped' }, false, 'Stopped'],
    ['stopped after an error', { phase: 'stopped', reason: 'error' }, false, 'Stopped'],
    ['ended', { phase: 'stopped', reason: 'ended' }, false, 'Finished'],
    ['failed', { phase: 'stopped', reason: 'failed' }, false, 'Stopped after a problem'],
    ['connecting', { phase: 'source', state: { state: 'connecting' } }, true, 'Connecting'],
    ['running', { phase: 'source', state: { state: 'running', width: 960, height: 540 } }, true, 'Live 960x540'],
    ['capture ended', { phase: 'source', state: { state: 'ended' } }, true, 'Finished'],
    ['reconnecting', { phase: 'source', state: { state: 'reconnecting', message: 'the stream ended', retryIn: 4 } }, true,
      'Lost the feed (the stream ended); trying again in 4 s'],
    ['capture failed', { phase: 'source', state: { state: 'failed', message: 'no such file' } }, true, 'Could not open: no such file'],
    ['capture stopped: its tag', { phase: 'source', state: { state: 'stopped' } }, true, 'stopped'],
    // The phase decides first: a stored phase wins over whether the source runs.
    ['phase beats running flag', { phase: 'stopped', reason: 'ended' }, true, 'Finished'],
  ])('%s', (_name, phase, running, text) => {
    expect(describe_phase(phase, running)).toBe(text);
  });

  it('masks stream credentials in messages', () => {
    expect(describe_phase({ phase: 'source', state: { state: 'failed', message: 'rtsp://u:pw@cam/1: 401' } }, true))
      .toBe('Could not open: rtsp://***@cam/1: 401');
    expect(describe_phase({ phase: 'source', state: { state: 'reconnecting', message: 'rtsp://u:pw@cam', retryIn: 2 } }, true))
      .toBe('Lost the feed (rtsp://***@cam); trying again in 2 s');
    expect(describe_phase({ phase: 'error', message: 'http://a:b@x/y broke' }, true)).toBe('Problem: http://***@x/y broke');
  });
});

describe('preview_is_current', () => {
  it.each<[SourcePhase | undefined, boolean]>([
    [undefined, true],
    [{ phase: 'source', state: { state: 'running', width: 960, height: 540 } }, true],
    [{ phase: 'loadingModels' }, false],
    [{ phase: 'source', state: { state: 'connecting' } }, false],
    [{ phase: 'source', state: { state: 'reconnecting', message: 'the stream ended', retryIn: 4 } }, false],
    [{ phase: 'source', state: { state: 'failed', message: 'no such file' } }, false],
    [{ phase: 'source', state: { state: 'ended' } }, false],
    [{ phase: 'error', message: 'detector failed' }, false],
    [{ phase: 'stopped', reason: 'failed' }, false],
  ])('%j -> %s', (phase, current) => {
    expect(preview_is_current(phase)).toBe(current);
  });
});

describe('rate and sort texts', () => {
  const stats = (fps: number | null, ms: number | null, processor: string) =>
    ({ analyzeFps: fps, detectMs: ms, processor, sortCounts: [] });

  it('joins onto the status without a space', () => {
    expect(describe_phase({ phase: 'source', state: { state: 'running', width: 960, height: 540 } }, true) + rate_text(stats(4.8, 35.4, 'cpu')))
      .toBe('Live 960x540· 4.8/s · 35 ms · CPU');
  });

  it.each([
    [stats(5, 35.5, 'gpu'), '· 5.0/s · 36 ms · graphics card'],
    [stats(12.25, 0.4, 'cpu'), '· 12.3/s · 0 ms · CPU'],
    [stats(null, null, 'cpu'), '· 0.0/s · 0 ms · CPU'],
  ])('%o', (s, text) => expect(rate_text(s)).toBe(text));

  it.each<[[string, number][] | null, string | null]>([
    [[], null],
    [null, null],
    [[['good', 12], ['bad', 3]], 'Sort counts: good 12 · bad 3'],
    [[['full', 0]], 'Sort counts: full 0'],
  ])('sort counts %j', (counts, text) => expect(sort_counts_text(counts)).toBe(text));
});

describe('shapes', () => {
  const rule = (id: number, sourceId: number, enabled: boolean, name: string, zone: Rule['zone']): Rule => ({ id, sourceId, enabled, name, zone });
  const area = { type: 'area' as const, points: [[0, 0], [1, 0], [1, 1]] as [number, number][] };
  const line = { type: 'line' as const, a: [0.1, 0.5] as [number, number], b: [0.9, 0.5] as [number, number], direction: 'with_arrow' as const };

  it('zone_shapes names unnamed zones by their kind and draws nothing for anywhere', () => {
    expect(zone_shapes(rule(1, 1, true, '', area))).toEqual([{ kind: 'area', points: area.points, color: '#ffd166', label: 'area' }]);
    expect(zone_shapes(rule(1, 1, true, '', line))).toEqual([
      { kind: 'line', a: line.a, b: line.b, direction: 'with_arrow', color: '#ffd166', label: 'line' },
    ]);
    expect(zone_shapes(rule(1, 1, true, 'Gate', line))[0].label).toBe('Gate');
    expect(zone_shapes(rule(1, 1, true, 'x', { type: 'anywhere' }))).toEqual([]);
    expect(zone_shapes(null)).toEqual([]);
  });

  it('source_shapes: enabled rules of the source in list order, then its masks', () => {
    const rules = [
      rule(5, 1, true, 'Door', area),
      rule(6, 2, true, 'Other source', area),
      rule(7, 1, false, 'Disabled', line),
      rule(8, 1, true, '', line),
      rule(9, 1, true, 'Anywhere', { type: 'anywhere' }),
    ];
    const mask = [[0.5, 0.5], [0.6, 0.5], [0.6, 0.6]] as [number, number][];
    const info = {
      sources: [
        { id: 1, name: 'Yard', kind: { type: 'webcam', device: 'x' }, config: { masks: [mask] } },
        { id: 2, name: 'Gate', kind: { type: 'webcam', device: 'y' }, config: {} },
      ],
      running: [], packs: [], stats: { rules: 0, events: 0, eventsToday: 0 },
    } as AppInfo;
    expect(source_shapes(1, rules, info).map((s) => [s.kind, s.label, s.color])).toEqual([
      ['area', 'Door', '#ffd166'],
      ['line', 'line', '#ffd166'],
      ['area', 'ignored', '#8a97a5'],
    ]);
    expect(source_shapes(2, rules, info).map((s) => s.label)).toEqual(['Other source']);
    expect(source_shapes(1, [], null)).toEqual([]);
  });
});
