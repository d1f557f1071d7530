import { afterEach, describe, expect, it } from 'vitest';
import { file_url, frame_url } from './media_urls';

describe('media addresses', () => {
  afterEach(() => delete window.__VISTREL_BRIDGE__);

  it('take the origin from the bridge', () => {
    window.__VISTREL_BRIDGE__ = { vistrelOrigin: 'vistrel://localhost/' } as never;
    expect(frame_url(3, 41)).toBe('vistrel://localhost/frame/3?s=41');
    expect(file_url('/data/snap shots/a&b?#%.jpg')).toBe('vistrel://localhost/file?p=%2Fdata%2Fsnap%20shots%2Fa%26b%3F%23%25.jpg');
  });

  it('keep the unreserved characters and encode UTF-8', () => {
    window.__VISTREL_BRIDGE__ = { vistrelOrigin: 'vistrel://localhost' } as never;
    expect(file_url("-_.!~*'()é")).toBe("vistrel://localhost/file?p=-_.!~*'()%C3%A9");
  });

  it('fall back to the scheme origin without a bridge', () => {
    expect(frame_url(1, 0)).toBe('vistrel://localhost/frame/1?s=0');
  });
});
