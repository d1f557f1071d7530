import { describe, expect, it } from 'vitest';
import { make_info } from '../test/fixtures';
import type { SourceRecord } from './records';
import { GRAB_COLOR, examples_text, first_sort_source, grab_box, needs_more_examples, remove_label_question, sort_shapes, sort_update } from './sort';
import type { Box, Preview, Track } from './records';

const src = (id: number, sort: unknown): SourceRecord =>
  ({ id, name: `S${id}`, kind: { type: 'webcam', device: 'd' }, config: { model: 'standard', width: 960, sort } }) as SourceRecord;

describe('first_sort_source', () => {
  it.each([
    ['the first with Sort on', [src(1, null), src(2, { enabled: true, region: null })], 2],
    ['else the first', [src(1, { enabled: false, region: null }), src(2, null)], 1],
    ['none', [], 0],
  ])('%s', (_, sources, id) => {
    expect(first_sort_source(make_info({ sources }))).toBe(id);
  });
});

describe('sort_update', () => {
  it('starts from the defaults and keeps everything else of the source', () => {
    expect(sort_update(src(3, null), { enabled: true })).toEqual({
      id: 3, name: 'S3', kind: { type: 'webcam', device: 'd' },
      config: { model: 'standard', width: 960, sort: { enabled: true, region: null, intervalMs: 500, strictness: 0.5 } },
    });
  });

  it('keeps stored values that the change does not name', () => {
    const args = sort_update(src(3, { enabled: true, region: [0.1, 0.1, 0.5, 0.5], intervalMs: 250, strictness: 0.7 }), { region: null, enabled: true });
    expect((args.config as Record<string, unknown>).sort).toEqual({ enabled: true, region: null, intervalMs: 250, strictness: 0.7 });
  });
});

describe('texts', () => {
  it.each([[0, '0 examples'], [1, '1 example'], [2, '2 examples']])('%d → %j', (n, text) => expect(examples_text(n)).toBe(text));

  it.each([[1, 'its 1 example?'], [0, 'its 0 examples?'], [4, 'its 4 examples?']])('removing a label with %d examples asks about %j', (n, tail) => {
    expect(remove_label_question({ id: 1, name: 'good', examples: n })).toBe(`Remove the label "good" and ${tail}`);
  });

  it('needs two labels with examples', () => {
    expect(needs_more_examples([{ id: 1, name: 'a', examples: 3 }, { id: 2, name: 'b', examples: 0 }])).toBe(true);
    expect(needs_more_examples([{ id: 1, name: 'a', examples: 3 }, { id: 2, name: 'b', examples: 1 }])).toBe(false);
  });
});

describe('grab_box and sort_shapes', () => {
  const track = (id: number, bbox: Box, state = 'confirmed') => ({ id, label: 'x', peak: 0.9, bbox, state, sort: null, sortSimilarity: null }) as Track;
  const p = (tracks: Track[], sortRegion: Preview['sortRegion'] = null) => ({ sortRegion, tracks }) as Preview;
  const region: Box = [0.1, 0.2, 0.3, 0.4];
  const big: Box = [0, 0, 0.5, 0.5];
  const small: Box = [0.6, 0.6, 0.7, 0.7];
  const big_too: Box = [0.5, 0.5, 1, 1];

  it.each<[string, { enabled: boolean; region: Box | null } | null, Preview | undefined, Box | null]>([
    ['the fixed region wins over tracks', { enabled: true, region }, p([track(1, big)]), region],
    ['no picture yet: nothing to take', { enabled: true, region }, undefined, null],
    ['the largest confirmed track', { enabled: true, region: null }, p([track(1, small), track(2, big), track(3, small)]), big],
    ['on equal areas the later track', { enabled: true, region: null }, p([track(1, big), track(2, big_too)]), big_too],
    ['lost tracks are not taken', { enabled: true, region: null }, p([track(1, big, 'lost'), track(2, small)]), small],
    ['a negative size counts as nothing', { enabled: true, region: null }, p([track(1, small), track(2, [0.9, 0.9, 0.1, 0.1])]), small],
    ['no confirmed track', { enabled: true, region: null }, p([track(1, big, 'lost')]), null],
    ['no settings, no tracks', null, p([]), null],
  ])('grab box: %s', (_, stored, preview, box) => expect(grab_box(stored, preview)).toEqual(box));

  it.each<[string, { enabled: boolean; region: Box | null } | null, Preview | undefined, [string, Box][]]>([
    ['stored region, preview without one: the region and the grab outline', { enabled: true, region }, p([]), [['box', region], ['outline', region]]],
    ['no preview yet: the region, nothing to grab', { enabled: true, region }, undefined, [['box', region]]],
    ['the preview reports its region: only the outline', { enabled: true, region }, p([], { bbox: [0, 0, 1, 1], label: 'good', similarity: 0.9, unsure: false }), [['outline', region]]],
    ['each detected thing: the outline on the largest', { enabled: true, region: null }, p([track(1, small), track(2, big)]), [['outline', big]]],
    ['Sort off: no outline', { enabled: false, region: null }, p([track(1, big)]), []],
    ['no settings', null, p([track(1, big)]), []],
  ])('%s', (_, stored, preview, expected) => {
    const shapes = sort_shapes(stored, preview);
    expect(shapes.map((s) => [s.kind, s.bbox])).toEqual(expected);
    const outline = shapes.find((s) => s.kind === 'outline');
    if (outline) expect([outline.color, outline.label]).toEqual([GRAB_COLOR, 'next example']);
    const box = shapes.find((s) => s.kind === 'box');
    if (box) expect([box.color, box.label]).toEqual(['#4cc9f0', 'sort region']);
  });
});
