import { describe, expect, it } from 'vitest';
import type { EditMode } from './preview_draw';
import { edit_step, to_frame_point, type EditInput, type EditState } from './preview_edit';
import type { Point } from './records';

const press = (x: number, y: number): EditInput => ({ type: 'press', at: [x, y] });
const move = (x: number, y: number): EditInput => ({ type: 'move', at: [x, y] });
const release = (x: number, y: number): EditInput => ({ type: 'release', at: [x, y] });
const leave: EditInput = { type: 'leave' };

function run(mode: EditMode | null, inputs: EditInput[], points: Point[] = []): EditState {
  return inputs.reduce((state, input) => edit_step(mode, state, input), { points, drag: false, hover: null } as EditState);
}

describe('edit_step', () => {
  it.each<[string, EditMode | null, Point[], EditInput[], Point[]]>([
    ['area appends presses', 'area', [], [press(0.1, 0.1), press(0.5, 0.1), press(0.5, 0.5)], [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5]]],
    ['area: press near the first point closes (adds nothing)', 'area', [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5]], [press(0.115, 0.11)],
      [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5]]],
    ['area: a press just outside 0.02 adds a fourth point', 'area', [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5]], [press(0.1, 0.121)],
      [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5], [0.1, 0.121]]],
    ['area: with two points a press on the first is added', 'area', [[0.1, 0.1], [0.5, 0.1]], [press(0.1, 0.1)],
      [[0.1, 0.1], [0.5, 0.1], [0.1, 0.1]]],
    ['line: the third press restarts the line', 'line', [], [press(0.1, 0.1), press(0.9, 0.9), press(0.3, 0.3)], [[0.3, 0.3]]],
    ['line: moves change no points', 'line', [[0.1, 0.1]], [move(0.5, 0.5)], [[0.1, 0.1]]],
    ['box: drag from lower right to upper left is normalised on release', 'box', [],
      [press(0.8, 0.9), move(0.5, 0.5), release(0.2, 0.1)], [[0.2, 0.1], [0.8, 0.9]]],
    ['box: while dragging the second corner follows the pointer, unnormalised', 'box', [], [press(0.8, 0.9), move(0.2, 0.1)],
      [[0.8, 0.9], [0.2, 0.1]]],
    ['box: press and release in place is a box of zero size', 'box', [], [press(0.4, 0.4), release(0.4, 0.4)], [[0.4, 0.4], [0.4, 0.4]]],
    ['box: a new press starts over', 'box', [[0.1, 0.1], [0.2, 0.2]], [press(0.5, 0.5)], [[0.5, 0.5]]],
    ['box: leaving and coming back keeps the drag', 'box', [], [press(0.1, 0.1), move(0.3, 0.3), leave, move(0.6, 0.7), release(0.7, 0.8)],
      [[0.1, 0.1], [0.7, 0.8]]],
    ['box: release without a drag does nothing', 'box', [[0.1, 0.1], [0.2, 0.2]], [release(0.9, 0.9)], [[0.1, 0.1], [0.2, 0.2]]],
    ['view only: nothing changes', null, [[0.1, 0.1]], [press(0.5, 0.5), move(0.6, 0.6), release(0.7, 0.7)], [[0.1, 0.1]]],
  ])('%s', (_name, mode, start, inputs, points) => {
    expect(run(mode, inputs, start).points).toEqual(points);
  });

  it('gives a new list for every edit and keeps the old one unchanged', () => {
    const start: Point[] = [[0.1, 0.1]];
    const state = { points: start, drag: false, hover: null };
    const after = edit_step('area', state, press(0.5, 0.5));
    expect(after.points).not.toBe(start);
    expect(start).toEqual([[0.1, 0.1]]);
    // Moves and closing presses hand back the same list, so the parent sees no edit.
    expect(edit_step('area', after, move(0.3, 0.3)).points).toBe(after.points);
  });

  it('tracks the hover point and clears it on leave in every mode', () => {
    for (const mode of ['area', 'line', 'box', null] as const) {
      const hovering = run(mode, [move(0.3, 0.4)]);
      expect(hovering.hover).toEqual(mode === null ? null : [0.3, 0.4]);
      expect(edit_step(mode, { points: [], drag: false, hover: [0.3, 0.4] }, leave).hover).toBeNull();
    }
  });
});

describe('to_frame_point', () => {
  const rect = { left: 100, top: 50, width: 200, height: 100 };
  it.each<[string, typeof rect | null, number, number, Point]>([
    ['inside', rect, 150, 75, [0.25, 0.25]],
    ['bottom right corner', rect, 300, 150, [1, 1]],
    ['left of and above is clamped', rect, 0, 0, [0, 0]],
    ['beyond is clamped', rect, 999, 999, [1, 1]],
    ['no canvas', null, 10, 10, [0, 0]],
  ])('%s', (_name, r, x, y, point) => expect(to_frame_point(r, x, y)).toEqual(point));
});
