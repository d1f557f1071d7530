// Preview canvas figures in the real engine: the redraw of a 960x540 frame at 924x520 with 50
// tracks, a zone and a line; and how many frame requests a fast preview stream makes per sequence
// number. Results go to document.title as JSON for the runner.

import { FrameFetcher, load_bitmap } from '../../app/ui/src/lib/frame_fetch';
import { canvas_size, draw_scene, preview_context } from '../../app/ui/src/lib/preview_draw';
import type { PreviewShape, Track } from '../../app/ui/src/lib/records';

const REDRAWS = 400;
const STREAM_SEQS = 300;

function tracks(n: number): Track[] {
  const out: Track[] = [];
  for (let i = 0; i < n; i++) {
    const x = (i % 10) / 10;
    const y = Math.floor(i / 10) / 5;
    out.push({
      id: i + 1, label: i % 3 ? 'person' : 'car', peak: 0.5 + (i % 50) / 100, bbox: [x + 0.01, y + 0.01, x + 0.09, y + 0.18],
      state: i % 7 === 0 ? 'lost' : 'confirmed', sort: i % 11 === 0 ? 'good' : null, sortSimilarity: i % 11 === 0 ? 0.8 : null,
    });
  }
  return out;
}

const SHAPES: PreviewShape[] = [
  { kind: 'area', points: [[0.2, 0.2], [0.7, 0.25], [0.75, 0.8], [0.15, 0.7]], color: '#ffd166', label: 'Driveway' },
  { kind: 'line', a: [0.05, 0.9], b: [0.95, 0.85], direction: 'either', color: '#ffd166', label: 'Gate' },
];

function load(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`cannot load ${url}`));
    img.src = url;
  });
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// Medians and 95th percentiles of n timed runs after 20 warm-up runs. WebKit rounds
// performance.now() to whole milliseconds, so the figures are in steps of about 1 ms.
function time_it(n: number, body: () => void): { median_ms: number; p95_ms: number } {
  const times: number[] = [];
  for (let i = 0; i < n + 20; i++) {
    const t0 = performance.now();
    body();
    const t1 = performance.now();
    if (i >= 20) times.push(t1 - t0);
  }
  times.sort((a, b) => a - b);
  return { median_ms: Math.round(quantile(times, 0.5)), p95_ms: Math.round(quantile(times, 0.95)) };
}

async function redraw_figures() {
  const canvas = document.getElementById('c') as HTMLCanvasElement;
  const ctx = preview_context(canvas)!;
  const picture = await load('/frame/1?s=0');
  const size = canvas_size(canvas.parentElement!.clientWidth, 960, 540, 520);
  canvas.width = size.width;
  canvas.height = size.height;
  const scene = { picture, shapes: SHAPES, sortRegion: null, tracks: tracks(50), editMode: null, editPoints: [], hover: null };
  const raw = ctx as unknown as CanvasRenderingContext2D;
  // With a 1x1 read of our own (untainted) canvas the engine must finish the drawing inside the
  // measured time; the probe draws only the picture, the same way, to show the engine's floor.
  return {
    size: `${size.width}x${size.height}`,
    redraws: REDRAWS,
    scene: time_it(REDRAWS, () => { draw_scene(ctx, size, scene); raw.getImageData(0, 0, 1, 1); }),
    scene_calls_only: time_it(REDRAWS, () => draw_scene(ctx, size, scene)),
    probe_picture_only: time_it(REDRAWS, () => { raw.drawImage(picture, 0, 0, size.width, size.height); raw.getImageData(0, 0, 1, 1); }),
    // The same scene on a default (accelerated where the engine has GL) canvas, for comparison.
    scene_accelerated: (() => {
      const other = document.createElement('canvas');
      other.width = size.width;
      other.height = size.height;
      canvas.parentElement!.appendChild(other);
      const actx = other.getContext('2d')!;
      return time_it(REDRAWS, () => { draw_scene(actx, size, scene); actx.getImageData(0, 0, 1, 1); });
    })(),
    probe_readback_only: time_it(REDRAWS, () => { raw.fillRect(0, 0, 1, 1); raw.getImageData(0, 0, 1, 1); }),
  };
}

async function stream_figures() {
  let pictures = 0;
  const fetcher = new FrameFetcher<ImageBitmap>((url) => load_bitmap(url), (id, seq) => `/frame/${id}?s=${seq}`, () => pictures++);
  // A new sequence number every 2 ms: far faster than pictures load.
  for (let seq = 1; seq <= STREAM_SEQS; seq++) {
    fetcher.request(1, seq);
    await new Promise((r) => setTimeout(r, 2));
  }
  await new Promise((r) => setTimeout(r, 500));
  const counts: Record<string, number> = await (await fetch('/requests')).json();
  const per_seq = Object.values(counts);
  return { seqs: STREAM_SEQS, requested: per_seq.length, max_per_seq: Math.max(...per_seq), pictures };
}

(async () => {
  try {
    const redraw = await redraw_figures();
    const stream = await stream_figures();
    document.title = JSON.stringify({ redraw, stream });
  } catch (error) {
    document.title = JSON.stringify({ error: String(error) });
  }
})();
