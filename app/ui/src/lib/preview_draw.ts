// Drawing of one preview frame on a 2-D canvas context: the picture, shapes, sort region, tracks and
// the shape being edited. Pure apart from the context it is handed; fixed colours in both themes.

import { ZONE_COLOR } from './monitor';
import type { Box, Point, Preview, PreviewShape, SortRegion, Track } from './records';

export const EMPTY_COLOR = '#1c2733';
export const LOST_COLOR = '#8a97a5';
export const SORTED_COLOR = '#4cc9f0';
export const TRACK_COLOR = '#2fd47a';
export const EDIT_COLOR = '#ff6b35';
export const EDIT_FILL = '#ff6b3533';
export const LABEL_TEXT = '#0b1420';
export const FONT = '12px Segoe UI, system-ui, sans-serif';
export const LOST_DASH = [6, 4];
export const OUTLINE_GAP = 4;

// The part of the 2-D context the drawing uses (a recording fake implements the same).
export type Context2D = Pick<
  CanvasRenderingContext2D,
  | 'clearRect' | 'drawImage' | 'fillRect' | 'strokeRect' | 'beginPath' | 'closePath' | 'moveTo' | 'lineTo'
  | 'arc' | 'fill' | 'stroke' | 'fillText' | 'measureText' | 'setLineDash'
  | 'fillStyle' | 'strokeStyle' | 'lineWidth' | 'font'
>;

// The preview's 2-D context: the engine's default one. A CPU-backed context (willReadFrequently) is
// painted into the page's own tiles, and the engine can show such a tile before the canvas part of it
// is repainted: single frames then come out partly blank. The default context is a layer of its
// own, shown whole.
export function preview_context(canvas: HTMLCanvasElement): Context2D | null {
  return canvas.getContext('2d');
}

export interface Size {
  width: number;
  height: number;
}

export type EditMode = 'area' | 'line' | 'box';

export interface Scene {
  picture: CanvasImageSource | null;
  shapes: readonly PreviewShape[];
  sortRegion: SortRegion | null;
  tracks: readonly Track[];
  editMode: EditMode | null;
  editPoints: readonly Point[];
  hover: Point | null;
}

// Canvas size for a frame of width x height in a wrapper of the given inner width (null when there
// is no wrapper): as wide as the wrapper, never taller than maxHeight, at least 16 by 9.
export function canvas_size(wrapper_width: number | null, width: number, height: number, max_height: number): Size {
  let w = wrapper_width ?? 640;
  let h = Math.round((w * height) / Math.max(1, width));
  if (h > max_height) {
    h = max_height;
    w = Math.round((h * width) / Math.max(1, height));
  }
  return { width: Math.max(16, w), height: Math.max(9, h) };
}

// What a preview canvas shows of a source: the number, size and boxes of its latest picture. Left
// out, they make an empty 16:9 canvas with no picture, as before the first preview arrives.
export interface PreviewFrame {
  sourceId: number | null | undefined;
  seq?: number | null;
  width?: number;
  height?: number;
  tracks?: readonly Track[];
}

export function preview_frame(sourceId: number | null | undefined, preview: Preview | undefined): PreviewFrame {
  return preview ? { sourceId, seq: preview.seq, width: preview.width, height: preview.height, tracks: preview.tracks } : { sourceId };
}

export function draw_label(ctx: Context2D, text: string, x: number, y: number, color: string): void {
  const top = Math.max(0, y - 16);
  ctx.fillStyle = color;
  ctx.fillRect(x, top, ctx.measureText(text).width + 6, 16);
  ctx.fillStyle = LABEL_TEXT;
  ctx.fillText(text, x + 3, top + 12);
}

export function draw_handle(ctx: Context2D, x: number, y: number): void {
  ctx.fillStyle = EDIT_COLOR;
  ctx.beginPath();
  ctx.arc(x, y, 4, 0, Math.PI * 2);
  ctx.fill();
}

function draw_arrow(ctx: Context2D, px: number, py: number, qx: number, qy: number): void {
  ctx.beginPath();
  ctx.moveTo(px, py);
  ctx.lineTo(qx, qy);
  ctx.stroke();
  const len = Math.hypot(qx - px, qy - py) || 1;
  const ux = (qx - px) / len;
  const uy = (qy - py) / len;
  ctx.beginPath();
  ctx.moveTo(qx, qy);
  ctx.lineTo(qx - 9 * ux + 5 * uy, qy - 9 * uy - 5 * ux);
  ctx.lineTo(qx - 9 * ux - 5 * uy, qy - 9 * uy + 5 * ux);
  ctx.closePath();
  ctx.fill();
}

// Arrows 26 px long from the midpoint of A–B along the normal (−dy/L, dx/L), which points to the
// right-hand side of A→B on screen ("with_arrow"), the opposite way ("against_arrow"), or both.
export function draw_direction_arrows(
  ctx: Context2D, ax: number, ay: number, bx: number, by: number, direction: string | undefined, color: string | undefined,
): void {
  const c = color || ZONE_COLOR;
  ctx.strokeStyle = c;
  ctx.fillStyle = c;
  const dx = bx - ax;
  const dy = by - ay;
  const len = Math.hypot(dx, dy) || 1;
  const nx = -dy / len;
  const ny = dx / len;
  const mx = (ax + bx) / 2;
  const my = (ay + by) / 2;
  const dir = direction ?? 'either';
  if (dir === 'with_arrow' || dir === 'either') draw_arrow(ctx, mx, my, mx + 26 * nx, my + 26 * ny);
  if (dir === 'against_arrow' || dir === 'either') draw_arrow(ctx, mx, my, mx - 26 * nx, my - 26 * ny);
}

function trace(ctx: Context2D, points: readonly Point[], w: number, h: number): void {
  ctx.beginPath();
  points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x * w, y * h) : ctx.lineTo(x * w, y * h)));
}

function draw_shape(ctx: Context2D, shape: PreviewShape, w: number, h: number): void {
  const color = shape.color || ZONE_COLOR;
  const label = shape.label;
  ctx.strokeStyle = color;
  ctx.fillStyle = `${color}33`;
  if (shape.kind === 'area') {
    const points = shape.points ?? [];
    if (points.length < 2) return;
    trace(ctx, points, w, h);
    ctx.closePath();
    ctx.fill();
    ctx.stroke();
    if (label) draw_label(ctx, label, points[0][0] * w, points[0][1] * h, color);
  } else if (shape.kind === 'line' && shape.a && shape.b) {
    const [ax, ay] = [shape.a[0] * w, shape.a[1] * h];
    const [bx, by] = [shape.b[0] * w, shape.b[1] * h];
    ctx.beginPath();
    ctx.moveTo(ax, ay);
    ctx.lineTo(bx, by);
    ctx.stroke();
    draw_direction_arrows(ctx, ax, ay, bx, by, shape.direction, color);
    if (label) draw_label(ctx, label, ax, ay, color);
  } else if (shape.kind === 'box' && shape.bbox) {
    const [x1, y1, x2, y2] = shape.bbox;
    ctx.strokeRect(x1 * w, y1 * h, (x2 - x1) * w, (y2 - y1) * h);
    if (label) draw_label(ctx, label, x1 * w, y1 * h, color);
  } else if (shape.kind === 'outline' && shape.bbox) {
    // Drawn OUTLINE_GAP px outside the box, so a track's own box and label drawn there stay
    // readable; the label goes under it, inside the picture.
    const [x1, y1, x2, y2] = shape.bbox;
    const g = OUTLINE_GAP;
    ctx.lineWidth = 3;
    ctx.strokeRect(x1 * w - g, y1 * h - g, (x2 - x1) * w + 2 * g, (y2 - y1) * h + 2 * g);
    ctx.lineWidth = 2;
    if (label) draw_label(ctx, label, x1 * w - g, Math.min(h, y2 * h + g + 16), color);
  }
}

function sorted(track: Track): boolean {
  return typeof track.sort === 'string' && track.sort.length > 0;
}

export function track_color(track: Track): string {
  if (sorted(track)) return SORTED_COLOR;
  return track.state === 'lost' ? LOST_COLOR : TRACK_COLOR;
}

export function track_label(track: Track): string {
  const name = track.sort ?? track.label;
  const p = sorted(track) ? (track.sortSimilarity ?? 0) : (track.peak ?? 0);
  return `${name} ${Math.round(p * 100)}% #${track.id}`;
}

function stroke_box(ctx: Context2D, [x1, y1, x2, y2]: Box, w: number, h: number): void {
  ctx.strokeRect(x1 * w, y1 * h, (x2 - x1) * w, (y2 - y1) * h);
}

function draw_edit(ctx: Context2D, mode: EditMode, points: readonly Point[], hover: Point | null, w: number, h: number): void {
  if (points.length === 0) return;
  ctx.strokeStyle = EDIT_COLOR;
  ctx.fillStyle = EDIT_FILL;
  ctx.lineWidth = 2;
  const [fx, fy] = points[0];
  if (mode === 'area') {
    trace(ctx, hover ? [...points, hover] : points, w, h);
    if (points.length >= 3) {
      ctx.closePath();
      ctx.fill();
    }
    ctx.stroke();
    for (const [x, y] of points) draw_handle(ctx, x * w, y * h);
  } else if (mode === 'line') {
    const end = points[1] ?? hover;
    if (end) {
      ctx.beginPath();
      ctx.moveTo(fx * w, fy * h);
      ctx.lineTo(end[0] * w, end[1] * h);
      ctx.stroke();
      draw_direction_arrows(ctx, fx * w, fy * h, end[0] * w, end[1] * h, 'with_arrow', EDIT_COLOR);
    }
    draw_handle(ctx, fx * w, fy * h);
  } else if (mode === 'box') {
    const end = points[1] ?? hover;
    if (end) {
      ctx.strokeStyle = EDIT_COLOR;
      stroke_box(ctx, [Math.min(fx, end[0]), Math.min(fy, end[1]), Math.max(fx, end[0]), Math.max(fy, end[1])], w, h);
    }
  }
}

// Draws the whole scene on a canvas of the given size (the canvas is already sized).
export function draw_scene(ctx: Context2D, size: Size, scene: Scene): void {
  const { width: w, height: h } = size;
  ctx.clearRect(0, 0, w, h);
  if (scene.picture) {
    ctx.drawImage(scene.picture, 0, 0, w, h);
  } else {
    ctx.fillStyle = EMPTY_COLOR;
    ctx.fillRect(0, 0, w, h);
  }
  ctx.lineWidth = 2;
  ctx.font = FONT;
  for (const shape of scene.shapes) draw_shape(ctx, shape, w, h);

  const region = scene.sortRegion;
  if (region) {
    const color = region.unsure ? LOST_COLOR : SORTED_COLOR;
    ctx.lineWidth = 3;
    ctx.strokeStyle = color;
    stroke_box(ctx, region.bbox, w, h);
    draw_label(ctx, `${region.label} ${Math.round((region.similarity ?? 0) * 100)}%`, region.bbox[0] * w, region.bbox[1] * h, color);
    ctx.lineWidth = 2;
  }

  for (const track of scene.tracks) {
    const color = track_color(track);
    ctx.strokeStyle = color;
    ctx.setLineDash(track.state === 'lost' ? LOST_DASH : []);
    stroke_box(ctx, track.bbox, w, h);
    ctx.setLineDash([]);
    draw_label(ctx, track_label(track), track.bbox[0] * w, track.bbox[1] * h, color);
  }

  if (scene.editMode) draw_edit(ctx, scene.editMode, scene.editPoints, scene.hover, w, h);
}
