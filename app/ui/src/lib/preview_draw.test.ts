import { describe, expect, it } from 'vitest';
import { RecordingContext } from '../test/recording_context';
import { canvas_size, draw_direction_arrows, draw_label, draw_scene, type Context2D, type Scene } from './preview_draw';
import type { PreviewShape, Track } from './records';

describe('canvas_size', () => {
  it.each<[string, number | null, number, number, number, [number, number]]>([
    ['1080p in 900 keeps the width', 900, 1920, 1080, 520, [900, 506]],
    ['1080p in 1200 is capped at maxHeight', 1200, 1920, 1080, 520, [924, 520]],
    ['960x540 in 924', 924, 960, 540, 520, [924, 520]],
    ['no wrapper counts as 640 wide', null, 16, 9, 520, [640, 360]],
    ['zero-width wrapper gives the smallest canvas', 0, 1920, 1080, 520, [16, 9]],
    ['zero width counts as 1 in the ratio', 300, 0, 100, 520, [16, 520]],
    ['zero height counts as 1 in the ratio', 300, 100, 0, 520, [300, 9]],
    ['portrait frame under a small maxHeight', 800, 1080, 1920, 360, [203, 360]],
  ])('%s', (_name, wrapper, w, h, max, [cw, ch]) => {
    expect(canvas_size(wrapper, w, h, max)).toEqual({ width: cw, height: ch });
  });
});

const scene = (over: Partial<Scene> = {}): Scene => ({
  picture: null, shapes: [], sortRegion: null, tracks: [], editMode: null, editPoints: [], hover: null, ...over,
});

function draw(over: Partial<Scene>, size = { width: 100, height: 100 }): RecordingContext {
  const ctx = new RecordingContext();
  draw_scene(ctx as unknown as Context2D, size, scene(over));
  return ctx;
}

const track = (over: Partial<Track>): Track => ({
  id: 7, label: 'person', peak: 0.914, bbox: [0.1, 0.2, 0.3, 0.6], state: 'confirmed', sort: null, sortSimilarity: null, ...over,
});

describe('draw_scene: background', () => {
  it('fills the empty background without a picture and stretches a picture over the canvas', () => {
    const empty = draw({}, { width: 160, height: 90 });
    expect(empty.ops[0]).toMatchObject({ name: 'clearRect', args: [0, 0, 160, 90] });
    expect(empty.ops[1]).toMatchObject({ name: 'fillRect', args: [0, 0, 160, 90], fillStyle: '#1c2733' });
    expect(empty.named('drawImage')).toEqual([]);

    const picture = {} as CanvasImageSource;
    const shown = draw({ picture }, { width: 160, height: 90 });
    expect(shown.named('drawImage')[0].args).toEqual([picture, 0, 0, 160, 90]);
  });
});

describe('draw_scene: tracks', () => {
  it.each<[string, Partial<Track>, string, number[], string]>([
    ['confirmed', {}, '#2fd47a', [], 'person 91% #7'],
    ['tentative looks like confirmed', { state: 'tentative' }, '#2fd47a', [], 'person 91% #7'],
    ['lost is dashed grey', { state: 'lost' }, '#8a97a5', [6, 4], 'person 91% #7'],
    ['sorted', { sort: 'good', sortSimilarity: 0.876 }, '#4cc9f0', [], 'good 88% #7'],
    ['lost and sorted is dashed blue', { state: 'lost', sort: 'bad', sortSimilarity: 0.5 }, '#4cc9f0', [6, 4], 'bad 50% #7'],
    ['sorted without similarity reads 0%', { sort: 'good', sortSimilarity: null }, '#4cc9f0', [], 'good 0% #7'],
    ['empty sort text is not sorted', { sort: '', sortSimilarity: 0.9 }, '#2fd47a', [], ' 91% #7'],
  ])('%s', (_name, over, color, dash, label) => {
    const ctx = draw({ tracks: [track(over)] });
    const [box] = ctx.named('strokeRect');
    expect(box.args).toEqual([10, 20, 20, 40]);
    expect(box.strokeStyle).toBe(color);
    expect(box.dash).toEqual(dash);
    // The dash is reset before the label, which is drawn solid in the track's colour.
    const label_box = ctx.named('fillRect').at(-1)!;
    expect(label_box.dash).toEqual([]);
    expect(label_box.fillStyle).toBe(color);
    expect(ctx.texts().at(-1)).toBe(label);
  });

  it('draws labels in the fixed font and dark text, boxes of line width 2', () => {
    const ctx = draw({ tracks: [track({})] });
    const text = ctx.named('fillText')[0];
    expect(text.fillStyle).toBe('#0b1420');
    expect(text.font).toBe('12px Segoe UI, system-ui, sans-serif');
    expect(ctx.named('strokeRect')[0].lineWidth).toBe(2);
  });
});

describe('draw_label', () => {
  it.each([
    ['room above', 40, 24, 36],
    ['close to the top is pushed down to 0', 10, 0, 12],
    ['at the top edge', 0, 0, 12],
  ])('%s', (_name, y, top, baseline) => {
    const ctx = new RecordingContext();
    draw_label(ctx as unknown as Context2D, 'car', 5, y, '#2fd47a');
    expect(ctx.named('fillRect')[0].args).toEqual([5, top, 3 * RecordingContext.CHAR_WIDTH + 6, 16]);
    expect(ctx.named('fillText')[0].args).toEqual(['car', 8, baseline]);
  });
});

describe('draw_direction_arrows', () => {
  // Tips of the arrow shafts: the segments that start at the midpoint.
  function tips(direction: string | undefined, a: [number, number], b: [number, number]): number[][] {
    const ctx = new RecordingContext();
    draw_direction_arrows(ctx as unknown as Context2D, a[0], a[1], b[0], b[1], direction, undefined);
    const out: number[][] = [];
    ctx.ops.forEach((op, i) => {
      if (op.name === 'lineTo' && ctx.ops[i + 1]?.name === 'stroke') out.push((op.args as number[]).map((v) => Math.round(v * 1000) / 1000));
    });
    return out;
  }

  it.each<[string, string | undefined, [number, number], [number, number], number[][]]>([
    // Left to right on screen: the right-hand side is down (y grows downwards).
    ['with_arrow, rightwards', 'with_arrow', [0, 50], [100, 50], [[50, 76]]],
    ['against_arrow, rightwards', 'against_arrow', [0, 50], [100, 50], [[50, 24]]],
    ['either shows both', 'either', [0, 50], [100, 50], [[50, 76], [50, 24]]],
    ['absent counts as either', undefined, [0, 50], [100, 50], [[50, 76], [50, 24]]],
    ['downwards: right-hand side is left', 'with_arrow', [50, 0], [50, 100], [[24, 50]]],
    ['zero-length line stays finite', 'with_arrow', [10, 10], [10, 10], [[10, 10]]],
  ])('%s', (_name, direction, a, b, expected) => {
    expect(tips(direction, a, b)).toEqual(expected);
  });

  it('draws a 9 px long, 10 px wide head at the tip in the line colour', () => {
    const ctx = new RecordingContext();
    draw_direction_arrows(ctx as unknown as Context2D, 0, 50, 100, 50, 'with_arrow', '#123456');
    const head = ctx.ops.slice(ctx.ops.findIndex((o) => o.name === 'stroke') + 1);
    expect(head.filter((o) => o.name === 'moveTo' || o.name === 'lineTo').map((o) => o.args)).toEqual([[50, 76], [55, 67], [45, 67]]);
    expect(head.find((o) => o.name === 'fill')!.fillStyle).toBe('#123456');
  });
});

describe('draw_scene: shapes', () => {
  it('fills areas at 20% opacity, strokes them, and labels them at the first point', () => {
    const shapes: PreviewShape[] = [{ kind: 'area', points: [[0.5, 0.5], [0.9, 0.5], [0.9, 0.9]], color: '#8a97a5', label: 'ignored' }];
    const ctx = draw({ shapes });
    expect(ctx.named('fill')[0].fillStyle).toBe('#8a97a533');
    expect(ctx.named('stroke')[0].strokeStyle).toBe('#8a97a5');
    expect(ctx.named('closePath')).toHaveLength(1);
    expect(ctx.named('fillRect').at(-1)!.args.slice(0, 2)).toEqual([50, 34]);
    expect(ctx.texts()).toEqual(['ignored']);
  });

  it('uses the zone colour when none is given and skips what cannot be drawn', () => {
    const ctx = draw({
      shapes: [
        { kind: 'area', points: [[0.1, 0.1]] },
        { kind: 'circle', points: [[0, 0], [1, 1]] },
        { kind: 'box', bbox: [0.1, 0.1, 0.5, 0.5] },
      ],
    });
    expect(ctx.named('strokeRect').map((o) => [o.args, o.strokeStyle])).toEqual([[[10, 10, 40, 40], '#ffd166']]);
    expect(ctx.named('fill')).toEqual([]);
    expect(ctx.texts()).toEqual([]);
  });

  it('draws a two-point area, a line with its arrows and a box label', () => {
    const ctx = draw({
      shapes: [
        { kind: 'area', points: [[0, 0], [1, 1]] },
        { kind: 'line', a: [0, 0.5], b: [1, 0.5], direction: 'with_arrow', label: 'Gate' },
        { kind: 'box', bbox: [0.2, 0.3, 0.4, 0.5], color: '#4cc9f0', label: 'region' },
      ],
    });
    expect(ctx.texts()).toEqual(['Gate', 'region']);
    expect(ctx.named('fillRect').at(-1)!.args.slice(0, 2)).toEqual([20, 14]);
  });

  it('draws shapes under the sort region and the tracks', () => {
    const ctx = draw({
      shapes: [{ kind: 'box', bbox: [0, 0, 1, 1], label: 'zone' }],
      sortRegion: { bbox: [0.1, 0.1, 0.2, 0.2], label: 'good', similarity: 0.934, unsure: false },
      tracks: [track({})],
    });
    expect(ctx.texts()).toEqual(['zone', 'good 93%', 'person 91% #7']);
  });
});

describe('draw_scene: sort region', () => {
  it.each([
    [false, '#4cc9f0'],
    [true, '#8a97a5'],
  ])('unsure %s is drawn in %s with line width 3, then back to 2', (unsure, color) => {
    const ctx = draw({ sortRegion: { bbox: [0.1, 0.1, 0.5, 0.5], label: 'full', similarity: 0.5, unsure }, tracks: [track({})] });
    const [region, track_box] = ctx.named('strokeRect');
    expect(region).toMatchObject({ strokeStyle: color, lineWidth: 3, args: [10, 10, 40, 40] });
    expect(track_box.lineWidth).toBe(2);
    expect(ctx.texts()[0]).toBe('full 50%');
  });
});

describe('draw_scene: the shape being edited', () => {
  const pts = (...p: [number, number][]) => p;

  it('draws an open, unfilled area with fewer than 3 points and the hover point', () => {
    const ctx = draw({ editMode: 'area', editPoints: pts([0.1, 0.1], [0.5, 0.1]), hover: [0.5, 0.5] });
    expect(ctx.named('lineTo').map((o) => o.args)).toEqual([[50, 10], [50, 50]]);
    expect(ctx.named('closePath')).toEqual([]);
    expect(ctx.named('stroke')[0].strokeStyle).toBe('#ff6b35');
    // A handle per point, not for the hover point; no fill but the handles.
    expect(ctx.named('arc').map((o) => o.args.slice(0, 3))).toEqual([[10, 10, 4], [50, 10, 4]]);
    expect(ctx.named('fill').map((o) => o.fillStyle)).toEqual(['#ff6b35', '#ff6b35']);
  });

  it('closes and fills an area from 3 points', () => {
    const ctx = draw({ editMode: 'area', editPoints: pts([0.1, 0.1], [0.5, 0.1], [0.5, 0.5]) });
    expect(ctx.named('closePath')).toHaveLength(1);
    expect(ctx.named('fill')[0].fillStyle).toBe('#ff6b3533');
    expect(ctx.named('arc')).toHaveLength(3);
  });

  it('draws a line to the hover point with one arrow and a handle on its first point', () => {
    const ctx = draw({ editMode: 'line', editPoints: pts([0, 0.5]), hover: [1, 0.5] });
    const arrows = ctx.ops.filter((o, i) => o.name === 'lineTo' && ctx.ops[i + 1]?.name === 'stroke');
    expect(arrows.map((o) => o.args)).toEqual([[100, 50], [50, 76]]);
    expect(ctx.named('arc').map((o) => o.args.slice(0, 2))).toEqual([[0, 50]]);
  });

  it('draws a normalised box to the hover point without handles', () => {
    const ctx = draw({ editMode: 'box', editPoints: pts([0.75, 0.75]), hover: [0.25, 0.5] });
    expect(ctx.named('strokeRect')[0]).toMatchObject({ args: [25, 50, 50, 25], strokeStyle: '#ff6b35' });
    expect(ctx.named('arc')).toEqual([]);
  });

  it('draws nothing being edited without points or without an edit mode', () => {
    expect(draw({ editMode: 'area', editPoints: [], hover: [0.5, 0.5] }).ops.filter((o) => o.strokeStyle === '#ff6b35')).toEqual([]);
    expect(draw({ editMode: null, editPoints: pts([0.1, 0.1], [0.2, 0.2]) }).named('arc')).toEqual([]);
  });
});
