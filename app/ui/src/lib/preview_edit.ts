// Mouse editing of an area, a line or a box on a preview frame, as a reducer: every input gives the
// next state, and an edit always gives a new points list (never a changed one).

import type { EditMode } from './preview_draw';
import type { Point } from './records';

export interface EditState {
  points: readonly Point[];
  drag: boolean;
  hover: Point | null;
}

export type EditInput =
  | { type: 'press'; at: Point }
  | { type: 'move'; at: Point }
  | { type: 'release'; at: Point }
  | { type: 'leave' };

// A press this close to the first point of an area of at least 3 points closes it.
export const CLOSE_DISTANCE = 0.02;

export function edit_step(mode: EditMode | null, state: EditState, input: EditInput): EditState {
  if (input.type === 'leave') return state.hover === null ? state : { ...state, hover: null };
  if (mode === null) return state;
  const at = input.at;
  const { points } = state;
  switch (input.type) {
    case 'press':
      if (mode === 'area') {
        const first = points[0];
        if (points.length >= 3 && Math.hypot(at[0] - first[0], at[1] - first[1]) < CLOSE_DISTANCE) return state;
        return { ...state, points: [...points, at] };
      }
      if (mode === 'line') return { ...state, points: points.length >= 2 ? [at] : [...points, at] };
      return { ...state, points: [at], drag: true };
    case 'move':
      if (mode === 'box' && state.drag && points.length > 0) return { ...state, hover: at, points: [points[0], at] };
      return { ...state, hover: at };
    case 'release': {
      if (mode !== 'box' || !state.drag || points.length === 0) return state;
      const [fx, fy] = points[0];
      return {
        ...state,
        drag: false,
        points: [
          [Math.min(fx, at[0]), Math.min(fy, at[1])],
          [Math.max(fx, at[0]), Math.max(fy, at[1])],
        ],
      };
    }
  }
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// A mouse position in CSS pixels as a point of the frame shown on a canvas with this bounding box.
export function to_frame_point(rect: { left: number; top: number; width: number; height: number } | null, x: number, y: number): Point {
  if (!rect) return [0, 0];
  return [clamp01((x - rect.left) / (rect.width || 1)), clamp01((y - rect.top) / (rect.height || 1))];
}
