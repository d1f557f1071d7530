// Loads one stored clip as an object URL: the clip is fetched whole through the file route and
// played from memory. A new path aborts the load in flight and frees the previous URL; the same
// path loads nothing again, so a refreshed event record never restarts a playing clip.

export interface ClipEnv {
  fetch: (url: string, init: { signal: AbortSignal }) => Promise<{ ok: boolean; blob: () => Promise<Blob> }>;
  create: (blob: Blob) => string;
  revoke: (url: string) => void;
}

export class ClipLoader {
  private path: string | null = null;
  private url: string | null = null;
  private abort: AbortController | null = null;
  private closed = false;

  constructor(
    private readonly env: ClipEnv,
    private readonly address: (path: string) => string,
    private readonly shown: (url: string | null) => void,
  ) {}

  load(path: string | null): void {
    if (this.closed || path === this.path) return;
    this.path = path;
    this.drop();
    if (path === null) return;
    const abort = new AbortController();
    this.abort = abort;
    this.env
      .fetch(this.address(path), { signal: abort.signal })
      .then((answer) => (answer.ok ? answer.blob() : Promise.reject(new Error('not found'))))
      .then((blob) => {
        if (abort.signal.aborted) return;
        this.abort = null;
        this.url = this.env.create(blob);
        this.shown(this.url);
      })
      .catch(() => {
        // A clip that cannot be read shows no player; a stale answer is simply dropped.
      });
  }

  close(): void {
    this.closed = true;
    this.drop();
  }

  private drop(): void {
    this.abort?.abort();
    this.abort = null;
    if (this.url !== null) {
      this.env.revoke(this.url);
      this.url = null;
      this.shown(null);
    }
  }
}
