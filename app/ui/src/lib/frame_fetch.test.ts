import { describe, expect, it } from 'vitest';
import { FrameFetcher, type PictureLoad } from './frame_fetch';

class FakePicture implements PictureLoad {
  onload: (() => unknown) | null = null;
  onerror: (() => unknown) | null = null;
  src = '';
  load() { this.onload?.(); }
  fail() { this.onerror?.(); }
}

function fixture() {
  const made: FakePicture[] = [];
  let drawn = 0;
  const fetcher = new FrameFetcher<FakePicture>(
    () => { const p = new FakePicture(); made.push(p); return p; },
    (id, seq) => `vistrel://localhost/frame/${id}?s=${seq}`,
    () => drawn++,
  );
  const in_flight = () => made.filter((p) => p.onload !== null);
  return { fetcher, made, in_flight, drawn: () => drawn };
}

describe('FrameFetcher', () => {
  it('requests each sequence number once and nothing without a source', () => {
    const f = fixture();
    f.fetcher.request(0, 5);
    f.fetcher.request(null, 5);
    expect(f.made).toHaveLength(0);
    f.fetcher.request(3, 5);
    f.fetcher.request(3, 5);
    expect(f.made.map((p) => p.src)).toEqual(['vistrel://localhost/frame/3?s=5']);
    f.made[0].load();
    f.fetcher.request(3, 5);
    expect(f.made).toHaveLength(1);
    expect(f.fetcher.picture).toBe(f.made[0]);
    expect(f.drawn()).toBe(1);
  });

  it('keeps one load in flight; newer requests replace the pending one', () => {
    const f = fixture();
    f.fetcher.request(1, 1);
    f.fetcher.request(1, 2);
    f.fetcher.request(1, 3);
    f.fetcher.request(1, 4);
    expect(f.made).toHaveLength(1);
    f.made[0].load();
    expect(f.made.map((p) => p.src.split('s=')[1])).toEqual(['1', '4']);
    expect(f.in_flight()).toHaveLength(1);
    f.made[1].load();
    expect(f.fetcher.picture).toBe(f.made[1]);
    expect(f.drawn()).toBe(2);
  });

  it('keeps the last picture when a load fails and goes on with the pending one', () => {
    const f = fixture();
    f.fetcher.request(1, 1);
    f.made[0].load();
    f.fetcher.request(1, 2);
    f.fetcher.request(1, 3);
    f.made[1].fail();
    expect(f.fetcher.picture).toBe(f.made[0]);
    expect(f.made[2].src).toMatch(/s=3$/);
    f.made[2].load();
    expect(f.fetcher.picture).toBe(f.made[2]);
  });

  it('drops the picture on a new source and never shows a late load of the old one', () => {
    const f = fixture();
    f.fetcher.request(1, 1);
    f.made[0].load();
    f.fetcher.request(1, 2);
    f.fetcher.request(2, 9);
    expect(f.fetcher.picture).toBeNull();
    expect(f.made.map((p) => p.src)).toEqual([
      'vistrel://localhost/frame/1?s=1', 'vistrel://localhost/frame/1?s=2', 'vistrel://localhost/frame/2?s=9',
    ]);
    f.made[2].load();
    f.made[1].load();
    expect(f.fetcher.picture).toBe(f.made[2]);
    expect(f.drawn()).toBe(2);
  });

  it('ignores loads that finish after close', () => {
    const f = fixture();
    f.fetcher.request(1, 1);
    f.fetcher.request(1, 2);
    f.fetcher.close();
    f.made[0].load();
    expect(f.fetcher.picture).toBeNull();
    expect(f.drawn()).toBe(0);
    expect(f.made).toHaveLength(1);
    f.fetcher.request(1, 3);
    expect(f.made).toHaveLength(1);
  });
});
