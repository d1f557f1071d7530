import { describe, expect, it } from 'vitest';
import { FrameFetcher } from './frame_fetch';

class FakePicture {
  closed = false;
  constructor(readonly url: string) {}
  close() { this.closed = true; }
}

// Loads that finish only when the test says so, in any order.
function fixture() {
  const loads: { url: string; load: () => Promise<void>; fail: () => Promise<void>; picture: FakePicture }[] = [];
  let drawn = 0;
  const fetcher = new FrameFetcher<FakePicture>(
    (url) => new Promise((resolve, reject) => {
      const picture = new FakePicture(url);
      const tick = () => new Promise<void>((r) => setTimeout(r, 0));
      loads.push({ url, picture, load: () => (resolve(picture), tick()), fail: () => (reject(new Error('404')), tick()) });
    }),
    (id, seq) => `vistrel://localhost/frame/${id}?s=${seq}`,
    () => drawn++,
  );
  const seqs = () => loads.map((l) => l.url.split('s=')[1]);
  return { fetcher, loads, seqs, drawn: () => drawn };
}

describe('FrameFetcher', () => {
  it('requests each sequence number once and nothing without a source or a preview', async () => {
    const f = fixture();
    f.fetcher.request(0, 5);
    f.fetcher.request(null, 5);
    f.fetcher.request(3, null);
    expect(f.loads).toHaveLength(0);
    f.fetcher.request(3, 5);
    f.fetcher.request(3, 5);
    expect(f.loads.map((l) => l.url)).toEqual(['vistrel://localhost/frame/3?s=5']);
    await f.loads[0].load();
    f.fetcher.request(3, 5);
    expect(f.loads).toHaveLength(1);
    expect(f.fetcher.picture).toBe(f.loads[0].picture);
    expect(f.drawn()).toBe(1);
  });

  it('keeps one load in flight; newer requests replace the pending one; replaced pictures are given back', async () => {
    const f = fixture();
    for (const seq of [1, 2, 3, 4]) f.fetcher.request(1, seq);
    expect(f.seqs()).toEqual(['1']);
    await f.loads[0].load();
    expect(f.seqs()).toEqual(['1', '4']);
    await f.loads[1].load();
    expect(f.fetcher.picture).toBe(f.loads[1].picture);
    expect(f.loads.map((l) => l.picture.closed)).toEqual([true, false]);
    expect(f.drawn()).toBe(2);
  });

  it('keeps the last picture when a load fails and goes on with the pending one', async () => {
    const f = fixture();
    f.fetcher.request(1, 1);
    await f.loads[0].load();
    f.fetcher.request(1, 2);
    f.fetcher.request(1, 3);
    await f.loads[1].fail();
    expect(f.fetcher.picture).toBe(f.loads[0].picture);
    expect(f.seqs()).toEqual(['1', '2', '3']);
    await f.loads[2].load();
    expect(f.fetcher.picture).toBe(f.loads[2].picture);
  });

  it.each<[string, (f: ReturnType<typeof fixture>) => void]>([
    ['another source', (f) => f.fetcher.request(2, 9)],
    ['no current preview', (f) => f.fetcher.request(1, null)],
  ])('drops the picture for %s and never shows a late load of the old one', async (_name, next) => {
    const f = fixture();
    f.fetcher.request(1, 1);
    await f.loads[0].load();
    f.fetcher.request(1, 2);
    next(f);
    expect(f.fetcher.picture).toBeNull();
    expect(f.loads[0].picture.closed).toBe(true);
    for (const l of f.loads.slice(1).reverse()) await l.load();
    expect(f.loads[1].picture.closed).toBe(true);
    expect(f.fetcher.picture).toBe(f.loads[2]?.picture ?? null);
    expect(f.drawn()).toBe(f.loads.length - 1);
    // The same frame asked again after a clear is fetched again.
    f.fetcher.request(1, 2);
    expect(f.loads.at(-1)!.url).toBe('vistrel://localhost/frame/1?s=2');
  });

  it('gives back loads that finish after close and fetches nothing more', async () => {
    const f = fixture();
    f.fetcher.request(1, 1);
    f.fetcher.request(1, 2);
    f.fetcher.close();
    await f.loads[0].load();
    expect(f.fetcher.picture).toBeNull();
    expect(f.loads[0].picture.closed).toBe(true);
    expect(f.drawn()).toBe(0);
    f.fetcher.request(1, 3);
    expect(f.loads).toHaveLength(1);
  });
});
