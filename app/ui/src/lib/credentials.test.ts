import { describe, expect, it } from 'vitest';
import { mask_credentials } from './credentials';

describe('mask_credentials', () => {
  it.each([
    ['no url', 'the stream ended', 'the stream ended'],
    ['url without user', 'open rtsp://host/a failed', 'open rtsp://host/a failed'],
    ['user only', 'rtsp://user@host/a', 'rtsp://***@host/a'],
    ['two urls in a message', "can't open 'rtsp://a:b@h1/x' or rtsp://c:d@h2", "can't open 'rtsp://***@h1/x' or rtsp://***@h2"],
    ['@ right after the scheme is no user', 'rtsp://@host', 'rtsp://@host'],
    ['query values', 'http://cam/video.cgi?user=admin&pwd=s3cret', 'http://cam/video.cgi?user=***&pwd=***'],
    ['bare, empty and fragment', 'http://cam/v?tok&a=&b=2#frag', 'http://cam/v?***&a=&b=***#frag'],
    ['user information and query', 'rtsp://a:b@cam/x?key=k1 ended', 'rtsp://***@cam/x?key=*** ended'],
  ])('%s', (_name, text, masked) => {
    expect(mask_credentials(text)).toBe(masked);
  });
});
