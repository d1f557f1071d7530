import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LivePreview from './LivePreview.svelte';
import type { Point, Track } from './lib/records';
import { cleanup, render } from './test/dom';
import { RecordingContext } from './test/recording_context';

// Decoded pictures, one per frame address.
class FakeBitmap {
  closed = false;
  constructor(readonly url: string) {}
  close() { this.closed = true; }
}

// Frame fetches that answer only when a test says so; display frames that run only when a test says so.
let fetches: { url: string; answer: (ok: boolean) => void }[] = [];
let frames: FrameRequestCallback[] = [];
let contexts: RecordingContext[] = [];
let context_options: unknown[] = [];
let bitmap_options: unknown[] = [];
let wrapper_width = 900;
let visibility: DocumentVisibilityState = 'visible';
let intersections: ((entries: { isIntersecting: boolean }[]) => void)[] = [];

// Canvas buffer sizing clears the canvas: recorded among the drawing calls.
const width_setter = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width')!;
const height_setter = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'height')!;

beforeEach(() => {
  fetches = [];
  frames = [];
  contexts = [];
  context_options = [];
  bitmap_options = [];
  intersections = [];
  wrapper_width = 900;
  visibility = 'visible';
  vi.stubGlobal('fetch', (url: string) => new Promise((resolve, reject) => {
    fetches.push({ url, answer: (ok) => (ok ? resolve({ ok: true, status: 200, blob: async () => url }) : reject(new Error('gone'))) });
  }));
  vi.stubGlobal('createImageBitmap', async (blob: string, options?: unknown) => {
    bitmap_options.push(options);
    return new FakeBitmap(blob);
  });
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => { frames[id - 1] = () => {}; });
  vi.stubGlobal('IntersectionObserver', class {
    constructor(cb: (entries: { isIntersecting: boolean }[]) => void) { intersections.push(cb); }
    observe() {}
    disconnect() {}
  });
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement, ...args: unknown[]) {
    context_options.push(args[1]);
    const self = this as HTMLCanvasElement & { __ctx?: RecordingContext };
    if (!self.__ctx) contexts.push((self.__ctx = new RecordingContext()));
    return self.__ctx as unknown as CanvasRenderingContext2D;
  });
  for (const [name, setter] of [['width', width_setter], ['height', height_setter]] as const) {
    vi.spyOn(HTMLCanvasElement.prototype, name, 'set').mockImplementation(function (this: HTMLCanvasElement, v: number) {
      (this as HTMLCanvasElement & { __ctx?: RecordingContext }).__ctx?.ops.push({ name: 'resize', args: [v] } as never);
      setter.set!.call(this, v);
    });
  }
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('preview') ? wrapper_width : 0;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 200, height: 100 } as DOMRect);
  window.__VISTREL_BRIDGE__ = { vistrelOrigin: 'vistrel://localhost' } as never;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

const track = (id: number): Track => ({ id, label: 'car', peak: 0.5, bbox: [0.1, 0.1, 0.3, 0.3], state: 'confirmed', sort: null, sortSimilarity: null });
const paints = () => contexts[0]?.named('clearRect').length ?? 0;
const urls = () => fetches.map((f) => f.url);
const drawn = () => contexts[0].named('drawImage').map((o) => (o.args[0] as FakeBitmap).url);
const settle = () => new Promise((r) => setTimeout(r, 0));

// Runs the display frames asked for so far, as the engine would before it shows the page.
function frame(): void {
  flushSync();
  const due = frames.splice(0);
  for (const cb of due) cb(0);
}

async function answer(index: number, ok = true) {
  fetches[index].answer(ok);
  await settle();
  flushSync();
}

// What the engine would show now: the canvas since its last clear or resize must hold a picture.
function last_index(names: string[]): number {
  const ops = contexts[0].ops;
  for (let i = ops.length - 1; i >= 0; i--) if (names.includes(ops[i].name)) return i;
  return -1;
}

function shows_a_picture(): boolean {
  const ops = contexts[0].ops;
  const last_reset = last_index(['clearRect', 'resize']);
  return ops.slice(last_reset + 1).some((o) => o.name === 'drawImage');
}

describe('LivePreview', () => {
  it('sizes the canvas buffer and CSS box to the wrapper and the frame, on the default context', () => {
    const root = render(LivePreview, { frame: { sourceId: 1, seq: 1, width: 1920, height: 1080 } });
    frame();
    const canvas = root.querySelector('canvas')!;
    expect([canvas.width, canvas.height, canvas.style.width, canvas.style.height]).toEqual([900, 506, '900px', '506px']);
    // A CPU-backed context shows partly blank frames in the engine.
    expect(context_options.every((o) => o === undefined)).toBe(true);
    cleanup();
    wrapper_width = 1200;
    const wide = render(LivePreview, { frame: { sourceId: 1, seq: 1, width: 1920, height: 1080 } }).querySelector('canvas')!;
    frame();
    expect([wide.width, wide.height]).toEqual([924, 520]);
  });

  it('shows the empty background and fetches nothing before the first preview', () => {
    render(LivePreview, { frame: { sourceId: 3, seq: null } });
    frame();
    expect(contexts[0].named('fillRect')[0].fillStyle).toBe('#1c2733');
    expect(contexts[0].named('drawImage')).toHaveLength(0);
    expect(fetches).toHaveLength(0);
  });

  it('fetches once per sequence number; a preview costs one paint, its boxes drawn with its picture', async () => {
    const props = $state({ frame: { sourceId: 7, seq: 10 as number | null, tracks: [track(1)], width: 960, height: 540 } });
    render(LivePreview, props);
    frame();
    expect(urls()).toEqual(['vistrel://localhost/frame/7?s=10']);
    const before = paints();
    // Boxes arriving while their picture loads wait for it.
    props.frame.tracks = [track(1), track(2)];
    flushSync();
    frame();
    expect(paints()).toBe(before);
    await answer(0);
    frame();
    expect(paints()).toBe(before + 1);
    expect(drawn()).toEqual(['vistrel://localhost/frame/7?s=10']);
    expect(contexts[0].named('strokeRect').slice(-2)).toHaveLength(2);
    // The first picture comes before any size is known; later ones are decoded at the drawn size.
    expect(bitmap_options).toEqual([undefined]);
    // Boxes with no load under way are drawn at the next display frame, once however many arrive.
    props.frame.tracks = [track(3)];
    flushSync();
    props.frame.tracks = [track(4)];
    flushSync();
    frame();
    expect(paints()).toBe(before + 2);
    // A preview stream faster than the loads keeps one fetch in flight and skips to the newest.
    for (const seq of [11, 12, 13]) {
      props.frame.seq = seq;
      props.frame.tracks = [track(seq)];
      flushSync();
      frame();
    }
    expect(urls().slice(1)).toEqual(['vistrel://localhost/frame/7?s=11']);
    await answer(1);
    expect(bitmap_options.at(-1)).toEqual({ resizeWidth: 900, resizeHeight: 506, resizeQuality: 'medium' });
    expect(urls().slice(2)).toEqual(['vistrel://localhost/frame/7?s=13']);
    frame();
    // A failed load still draws the boxes that waited for it, on the last picture.
    await answer(2, false);
    frame();
    expect(paints()).toBe(before + 4);
    expect(drawn().at(-1)).toBe('vistrel://localhost/frame/7?s=11');
    expect(contexts[0].texts().at(-1)).toBe('car 50% #13');
  });

  it('never shows a blank canvas between two drawn pictures', async () => {
    const props = $state({ frame: { sourceId: 7, seq: 1 as number | null, tracks: [track(1)], width: 960, height: 540 } });
    render(LivePreview, props);
    frame();
    await answer(0);
    frame();
    expect(shows_a_picture()).toBe(true);
    const shown: boolean[] = [];
    // A new frame under way, boxes moving, the window resized, a failed load, the next picture.
    props.frame.seq = 2;
    props.frame.tracks = [track(2)];
    frame();
    shown.push(shows_a_picture());
    wrapper_width = 700;
    window.dispatchEvent(new Event('resize'));
    props.frame.width = 961;
    frame();
    shown.push(shows_a_picture());
    await answer(1, false);
    frame();
    shown.push(shows_a_picture());
    props.frame.seq = 3;
    flushSync();
    await answer(2);
    shown.push(shows_a_picture());
    frame();
    shown.push(shows_a_picture());
    expect(shown).toEqual([true, true, true, true, true]);
    expect(drawn().at(-1)).toBe('vistrel://localhost/frame/7?s=3');
    expect(contexts[0].named('resize').length).toBeGreaterThan(0);
  });

  it('drops the old picture when the source has no current preview, and gives decoded pictures back', async () => {
    const props = $state({ frame: { sourceId: 4, seq: 5 as number | null, tracks: [track(1)] } });
    render(LivePreview, props);
    frame();
    await answer(0);
    frame();
    const first = drawn().length;
    props.frame.seq = 6;
    flushSync();
    await answer(1);
    frame();
    expect(drawn().slice(first)).toEqual(['vistrel://localhost/frame/4?s=6']);
    // The first picture is given back once the second replaces it.
    const bitmaps = contexts[0].named('drawImage').map((o) => o.args[0] as FakeBitmap);
    expect(bitmaps[0].closed).toBe(true);
    expect(bitmaps.at(-1)!.closed).toBe(false);
    // A failing or restarting source: no picture, no boxes, and a late load of the old run is void.
    props.frame.seq = 7;
    flushSync();
    props.frame.seq = null;
    props.frame.tracks = [];
    frame();
    await answer(2);
    frame();
    const ops = contexts[0].ops;
    const last = ops.slice(last_index(['clearRect']));
    expect(last.map((o) => o.name)).toEqual(['clearRect', 'fillRect']);
    expect(last[1].fillStyle).toBe('#1c2733');
    expect(bitmaps.at(-1)!.closed).toBe(true);
  });

  const hide = (v: DocumentVisibilityState) => () => {
    visibility = v;
    document.dispatchEvent(new Event('visibilitychange'));
    flushSync();
  };
  const scroll = (isIntersecting: boolean) => () => {
    for (const cb of intersections) cb([{ isIntersecting }]);
    flushSync();
  };

  it.each([
    ['the window is hidden', hide('hidden'), hide('visible')],
    ['the card is off screen', scroll(false), scroll(true)],
  ])('neither fetches nor paints while %s, then shows the newest frame', async (_name, away, back) => {
    const props = $state({ frame: { sourceId: 2, seq: 1 as number | null, tracks: [track(1)] } });
    render(LivePreview, props);
    frame();
    await answer(0);
    frame();
    const before = paints();
    away();
    for (const seq of [2, 3, 4]) {
      props.frame.seq = seq;
      props.frame.tracks = [track(seq)];
      flushSync();
      frame();
    }
    expect([fetches.length, paints()]).toEqual([1, before]);
    back();
    frame();
    expect(urls().slice(1)).toEqual(['vistrel://localhost/frame/2?s=4']);
    expect(paints()).toBe(before + 1);
  });

  it('draws nothing and keeps no picture after it is destroyed', async () => {
    render(LivePreview, { frame: { sourceId: 7, seq: 1 } });
    frame();
    const before = paints();
    cleanup();
    await answer(0);
    frame();
    expect(paints()).toBe(before);
  });

  it('hands the parent a new list for each edit', () => {
    const props: { frame: { sourceId: number }; editMode: 'line'; editPoints: Point[] } = $state({ frame: { sourceId: 1 }, editMode: 'line', editPoints: [] });
    const root = render(LivePreview, props);
    const canvas = root.querySelector('canvas')!;
    expect(canvas.classList.contains('editing')).toBe(true);
    const mouse = (type: string, x: number, y: number) => {
      canvas.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true }));
      flushSync();
    };
    mouse('mousedown', 20, 50);
    const first = props.editPoints;
    expect(first).toEqual([[0.1, 0.5]]);
    mouse('mousemove', 100, 50);
    expect(props.editPoints).toBe(first);
    mouse('mousedown', 180, 50);
    expect(props.editPoints).toEqual([[0.1, 0.5], [0.9, 0.5]]);
    expect(first).toEqual([[0.1, 0.5]]);
    mouse('mousedown', 100, 10);
    expect(props.editPoints).toEqual([[0.5, 0.1]]);
  });
});
