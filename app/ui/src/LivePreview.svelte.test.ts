import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LivePreview from './LivePreview.svelte';
import type { Point, Track } from './lib/records';
import { cleanup, render } from './test/dom';
import { RecordingContext } from './test/recording_context';

// Pictures that load only when a test says so.
class FakeImage {
  static made: FakeImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  constructor() { FakeImage.made.push(this); }
}

let contexts: RecordingContext[] = [];
let wrapper_width = 900;

beforeEach(() => {
  FakeImage.made = [];
  contexts = [];
  wrapper_width = 900;
  vi.stubGlobal('Image', FakeImage);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    const self = this as HTMLCanvasElement & { __ctx?: RecordingContext };
    if (!self.__ctx) contexts.push((self.__ctx = new RecordingContext()));
    return self.__ctx as unknown as CanvasRenderingContext2D;
  });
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
const redraws = () => contexts[0].named('clearRect').length;

describe('LivePreview', () => {
  it('sizes the canvas buffer and CSS box to the wrapper and the frame', () => {
    const root = render(LivePreview, { sourceId: 1, seq: 1, width: 1920, height: 1080 });
    const canvas = root.querySelector('canvas')!;
    expect([canvas.width, canvas.height, canvas.style.width, canvas.style.height]).toEqual([900, 506, '900px', '506px']);
    cleanup();
    wrapper_width = 1200;
    const wide = render(LivePreview, { sourceId: 1, seq: 1, width: 1920, height: 1080 }).querySelector('canvas')!;
    expect([wide.width, wide.height]).toEqual([924, 520]);
  });

  it('draws the empty 16:9 background before the first preview and requests nothing without a source', () => {
    const root = render(LivePreview, { sourceId: 0 });
    const canvas = root.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([900, 506]);
    expect(contexts[0].named('fillRect')[0].fillStyle).toBe('#1c2733');
    expect(FakeImage.made).toHaveLength(0);
  });

  it('fetches once per sequence number; redraws for new tracks fetch nothing', () => {
    const props = $state({ sourceId: 7, seq: 10, tracks: [track(1)], width: 960, height: 540 });
    render(LivePreview, props);
    expect(FakeImage.made.map((i) => i.src)).toEqual(['vistrel://localhost/frame/7?s=10']);
    const before = redraws();
    props.tracks = [track(1), track(2)];
    flushSync();
    expect(redraws()).toBe(before + 1);
    expect(FakeImage.made).toHaveLength(1);
    FakeImage.made[0].onload!();
    flushSync();
    expect(contexts[0].named('drawImage').at(-1)!.args[0]).toBe(FakeImage.made[0]);
    props.seq = 11;
    flushSync();
    expect(FakeImage.made.map((i) => i.src)).toEqual(['vistrel://localhost/frame/7?s=10', 'vistrel://localhost/frame/7?s=11']);
  });

  it('draws nothing after it is destroyed', () => {
    render(LivePreview, { sourceId: 7, seq: 1 });
    const drawn = redraws();
    cleanup();
    FakeImage.made[0].onload?.();
    expect(redraws()).toBe(drawn);
  });

  it('hands the parent a new list for each edit', () => {
    const props: { sourceId: number; editMode: 'line'; editPoints: Point[] } = $state({ sourceId: 1, editMode: 'line', editPoints: [] });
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
