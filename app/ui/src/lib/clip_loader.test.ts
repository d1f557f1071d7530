import { describe, expect, it } from 'vitest';
import { ClipLoader, type ClipEnv } from './clip_loader';

// Fetches stay pending until the test answers them, so answers can arrive in any order.
function harness() {
  const requests: { url: string; signal: AbortSignal; answer: (ok: boolean) => void }[] = [];
  const created: string[] = [];
  const revoked: string[] = [];
  const shown: (string | null)[] = [];
  let serial = 0;
  const env: ClipEnv = {
    fetch: (url, { signal }) =>
      new Promise((resolve) => requests.push({ url, signal, answer: (ok) => resolve({ ok, blob: async () => new Blob([url]) }) })),
    create: () => {
      const url = `blob:${++serial}`;
      created.push(url);
      return url;
    },
    revoke: (url) => revoked.push(url),
  };
  const loader = new ClipLoader(env, (p) => `vistrel://localhost/file?p=${encodeURIComponent(p)}`, (url) => shown.push(url));
  return { loader, requests, created, revoked, shown };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('ClipLoader', () => {
  it('fetches the clip once through the file route and shows it as an object URL', async () => {
    const h = harness();
    h.loader.load('/c/a b.mp4');
    h.loader.load('/c/a b.mp4');
    expect(h.requests.map((r) => r.url)).toEqual(['vistrel://localhost/file?p=%2Fc%2Fa%20b.mp4']);
    h.requests[0].answer(true);
    await tick();
    expect(h.shown).toEqual(['blob:1']);
    h.loader.load('/c/a b.mp4');
    expect(h.requests).toHaveLength(1);
  });

  it('a new path aborts the load in flight and drops its late answer', async () => {
    const h = harness();
    h.loader.load('/a.mp4');
    h.loader.load('/b.mp4');
    expect(h.requests[0].signal.aborted).toBe(true);
    h.requests[1].answer(true);
    h.requests[0].answer(true);
    await tick();
    expect(h.created).toEqual(['blob:1']);
    expect(h.shown).toEqual(['blob:1']);
  });

  it('frees the shown URL when the path changes, on no clip and on close; nothing loads after close', async () => {
    const h = harness();
    h.loader.load('/a.mp4');
    h.requests[0].answer(true);
    await tick();
    h.loader.load(null);
    expect(h.revoked).toEqual(['blob:1']);
    expect(h.shown).toEqual(['blob:1', null]);
    h.loader.load('/b.mp4');
    h.requests[1].answer(true);
    await tick();
    h.loader.close();
    expect(h.revoked).toEqual(['blob:1', 'blob:2']);
    h.loader.load('/c.mp4');
    expect(h.requests).toHaveLength(2);
  });

  it('a clip the route refuses shows nothing', async () => {
    const h = harness();
    h.loader.load('/gone.mp4');
    h.requests[0].answer(false);
    await tick();
    expect(h.shown).toEqual([]);
    expect(h.created).toEqual([]);
  });
});
