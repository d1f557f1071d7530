// Loads a source's newest preview picture, once per new sequence number, with at most one load in
// flight: a newer request made meanwhile replaces the pending one, so an unpaced file source that
// previews every analysed frame never piles up requests. Loads finish in the order they started, so
// a finished load is always newer than the picture shown; a request for another source drops the
// picture and makes any load of the old source void.

export interface PictureLoad {
  onload: ((event: Event) => unknown) | null;
  onerror: ((event: Event | string) => unknown) | null;
  src: string;
}

export class FrameFetcher<P extends PictureLoad> {
  picture: P | null = null;
  private key = '';
  private source = 0;
  private generation = 0;
  private in_flight = false;
  private pending: string | null = null;
  private closed = false;

  constructor(
    private readonly make_picture: () => P,
    private readonly url_of: (source: number, seq: number) => string,
    private readonly on_picture: () => void,
  ) {}

  request(source: number | null | undefined, seq: number): void {
    if (this.closed || !source) return;
    const key = `${source}:${seq}`;
    if (key === this.key) return;
    this.key = key;
    if (source !== this.source) {
      this.source = source;
      this.picture = null;
      this.generation++;
      this.in_flight = false;
      this.pending = null;
    }
    const url = this.url_of(source, seq);
    if (this.in_flight) this.pending = url;
    else this.start(url);
  }

  // Ends the fetcher: loads that finish afterwards are ignored.
  close(): void {
    this.closed = true;
    this.pending = null;
  }

  private start(url: string): void {
    const generation = this.generation;
    const picture = this.make_picture();
    this.in_flight = true;
    const settle = (ok: boolean) => {
      picture.onload = picture.onerror = null;
      if (this.closed || generation !== this.generation) return;
      this.in_flight = false;
      if (ok) {
        this.picture = picture;
        this.on_picture();
      }
      const next = this.pending;
      this.pending = null;
      if (next !== null) this.start(next);
    };
    picture.onload = () => settle(true);
    picture.onerror = () => settle(false);
    picture.src = url;
  }
}
