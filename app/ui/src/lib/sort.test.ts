import { describe, expect, it } from 'vitest';
import { make_info } from '../test/fixtures';
import type { SourceRecord } from './records';
import { examples_text, first_sort_source, needs_more_examples, remove_label_question, sort_shapes, sort_update } from './sort';
import type { Preview } from './records';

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

  it('asks about "its 1 examples" too', () => {
    expect(remove_label_question({ id: 1, name: 'good', examples: 1 })).toBe('Remove the label "good" and its 1 examples?');
  });

  it('needs two labels with examples', () => {
    expect(needs_more_examples([{ id: 1, name: 'a', examples: 3 }, { id: 2, name: 'b', examples: 0 }])).toBe(true);
    expect(needs_more_examples([{ id: 1, name: 'a', examples: 3 }, { id: 2, name: 'b', examples: 1 }])).toBe(false);
  });
});

describe('sort_shapes', () => {
  const p = (sortRegion: Preview['sortRegion']) => ({ sortRegion }) as Preview;
  const stored = { enabled: true, region: [0.1, 0.2, 0.3, 0.4] as [number, number, number, number] };
  it.each([
    ['stored region, preview without one', stored, p(null), 1],
    ['no preview yet', stored, undefined, 1],
    ['the preview reports its own', stored, p({ bbox: [0, 0, 1, 1], label: 'good', similarity: 0.9, unsure: false }), 0],
    ['no stored region', { enabled: true, region: null }, p(null), 0],
    ['no settings', null, p(null), 0],
  ])('%s → %d shapes', (_, s, preview, n) => {
    const shapes = sort_shapes(s, preview);
    expect(shapes).toHaveLength(n);
    if (n) expect(shapes[0]).toEqual({ kind: 'box', bbox: [0.1, 0.2, 0.3, 0.4], color: '#4cc9f0', label: 'sort region' });
  });
});
