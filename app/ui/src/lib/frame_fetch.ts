// Loads a source's newest preview picture, once per new sequence number, with at most one load in
// flight: a newer request made meanwhile replaces the pending one, so an unpaced file source that
// previews every analysed frame never piles up requests. Loads finish in the order they started, so
// a finished load is always newer than the picture shown; a request for another source, or a clear,
// drops the picture and makes any load under way void.
//
// A picture is handed over only once it is fully decoded (an ImageBitmap decoded off the main
// thread), so drawing it is a plain copy and never shows a half-decoded or missing picture.

// What a loaded picture must offer: its memory is given back when a newer one replaces it.
export interface Picture {
  close(): void;
}

export type LoadPicture<P> = (url: string) => Promise<P>;

// The page's loader: the frame's bytes, decoded by the engine away from the main thread, at the size
// it will be drawn (when known) so that drawing is a plain copy.
export async function load_bitmap(url: string, size?: { width: number; height: number } | null): Promise<ImageBitmap> {
  const answer = await fetch(url, { cache: 'no-store' });
  if (!answer.ok) throw new Error(`frame ${answer.status}`);
  const bytes = await answer.blob();
  if (!size) return createImageBitmap(bytes);
  return createImageBitmap(bytes, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium' });
}

export class FrameFetcher<P extends Picture> {
  picture: P | null = null;
  private key = '';
  private source = 0;
  private generation = 0;
  private in_flight = false;
  private pending: string | null = null;
  private closed = false;

  constructor(
    private readonly load: LoadPicture<P>,
    private readonly url_of: (source: number, seq: number) => string,
    private readonly on_settle: () => void,
  ) {}

  // Whether a load for the newest requested frame is still under way.
  get waiting(): boolean {
    return this.in_flight;
  }

  // A null sequence number means the source has no preview yet: nothing to fetch, nothing to show.
  request(source: number | null | undefined, seq: number | null): void {
    if (this.closed || !source) return;
    if (seq === null) {
      if (source !== this.source || this.picture !== null || this.in_flight) this.clear(source);
      return;
    }
    const key = `${source}:${seq}`;
    if (key === this.key) return;
    if (source !== this.source) this.clear(source);
    this.key = key;
    const url = this.url_of(source, seq);
    if (this.in_flight) this.pending = url;
    else this.start(url);
  }

  // Ends the fetcher: loads that finish afterwards are given back unseen.
  close(): void {
    this.closed = true;
    this.pending = null;
    this.generation++;
    this.drop();
  }

  private clear(source: number): void {
    this.source = source;
    this.key = '';
    this.generation++;
    this.in_flight = false;
    this.pending = null;
    this.drop();
  }

  private drop(): void {
    this.picture?.close();
    this.picture = null;
  }

  private start(url: string): void {
    const generation = this.generation;
    this.in_flight = true;
    const settle = (picture: P | null) => {
      if (this.closed || generation !== this.generation) {
        picture?.close();
        return;
      }
      this.in_flight = false;
      if (picture) {
        this.picture?.close();
        this.picture = picture;
      }
      const next = this.pending;
      this.pending = null;
      if (next !== null) this.start(next);
      // A failed load settles too: whatever waited for it is drawn with the picture there is.
      if (picture || next === null) this.on_settle();
    };
    this.load(url).then(settle, () => settle(null));
  }
}
