import { afterEach, describe, expect, it } from 'vitest';
import {
  base_name, capitalize, describe_kind, download_percent, file_url, frame_url, kept_text, launch_notice, mask_credentials,
  notice_is_neutral, percent, resolve_theme, running_text, settings_with_defaults, test_result_text, update_label,
} from './format';
import type { AppInfo, SourceKind } from './records';

describe('describe_kind', () => {
  it.each<[string, SourceKind, string]>([
    ['webcam', { type: 'webcam', device: 'USB Camera' }, 'Webcam: USB Camera'],
    ['stream', { type: 'stream', url: 'rtsp://cam.local/live' }, 'Stream: rtsp://cam.local/live'],
    ['stream credentials masked', { type: 'stream', url: 'rtsp://admin:s3cret@10.0.0.5:554/h264' }, 'Stream: rtsp://***@10.0.0.5:554/h264'],
    ['password holding @ and /', { type: 'stream', url: 'http://u:p@ss/w@host/x' }, 'Stream: http://***@host/x'],
    ['query values masked', { type: 'stream', url: 'http://cam/video.cgi?user=admin&pwd=s3cret' }, 'Stream: http://cam/video.cgi?user=***&pwd=***'],
    ['monitor 0 reads Screen 1', { type: 'screen', monitor: 0, window: null }, 'Screen 1'],
    ['missing monitor counts as 0', { type: 'screen', monitor: null, window: null }, 'Screen 1'],
    ['second monitor', { type: 'screen', monitor: 1, window: null }, 'Screen 2'],
    ['empty window reads as a screen', { type: 'screen', monitor: 2, window: '' }, 'Screen 3'],
    ['window wins over monitor', { type: 'screen', monitor: 1, window: 'Doorbell – Viewer' }, 'Window: Doorbell – Viewer'],
    ['realtime file', { type: 'file', path: '/home/a/clips/yard.mp4', realtime: true }, 'File: yard.mp4'],
    ['unpaced file', { type: 'file', path: 'C:\\v\\yard.mp4', realtime: false }, 'File: yard.mp4 (as fast as possible)'],
  ])('%s', (_name, kind, text) => {
    expect(describe_kind(kind)).toBe(text);
  });
});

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

describe('small helpers', () => {
  it.each([
    ['/a/b/c.jpg', 'c.jpg'],
    ['C:\\a\\b.mp4', 'b.mp4'],
    ['mixed/a\\b', 'b'],
    ['plain', 'plain'],
    ['ends/', ''],
  ])('base_name(%j) = %j', (path, name) => expect(base_name(path)).toBe(name));

  it.each([[0.504, '50%'], [0.505, '51%'], [0, '0%'], [1, '100%']])('percent(%d) = %s', (x, text) => expect(percent(x)).toBe(text));

  it.each([['', ''], ['car', 'Car'], ['Car', 'Car'], ['émile', 'Émile']])('capitalize(%j)', (text, out) => expect(capitalize(text)).toBe(out));
});

describe('download_percent', () => {
  it.each([
    ['half', 50, 100, 50],
    ['rounds to nearest', 1005, 2000, 50],
    ['rounds half up', 1, 200, 1],
    ['received equals total', 7, 7, 100],
    ['total 0 counts as 1, capped', 5, 0, 100],
    ['total 0, nothing received', 0, 0, 0],
    ['more than total capped', 300, 200, 100],
  ])('%s', (_name, received, total, expected) => {
    expect(download_percent(received, total)).toBe(expected);
  });
});

describe('resolve_theme', () => {
  it.each<[string | null | undefined, boolean, string]>([
    [undefined, false, 'light'],
    [undefined, true, 'dark'],
    [null, true, 'dark'],
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['Dark', true, 'light'],
    ['solarized', true, 'light'],
  ])('setting %j, system dark %s → %s', (setting, system_dark, theme) => {
    expect(resolve_theme(setting, system_dark)).toBe(theme);
  });
});

describe('settings_with_defaults', () => {
  it('turns unset analytics and update checks on and keeps every other key', () => {
    expect(settings_with_defaults({ analytics: null, checkUpdates: null, theme: 'dark', retentionDays: 7 })).toEqual({
      analytics: true, checkUpdates: true, theme: 'dark', retentionDays: 7,
    });
    expect(settings_with_defaults({ analytics: false, checkUpdates: false })).toEqual({ analytics: false, checkUpdates: false });
    expect(settings_with_defaults(null)).toEqual({ analytics: true, checkUpdates: true });
  });
});

describe('notices', () => {
  it.each([
    ['Saved /tmp/a.jpg', true],
    ['Exported 12 events', true],
    ['Finishing clips before quitting…', true],
    ['saved lower case', false],
    ['Not Saved', false],
    ['that source is not running', false],
  ])('%j neutral: %s', (text, neutral) => expect(notice_is_neutral(text)).toBe(neutral));

  it.each([
    ['MODELS_REQUIRED', 'Download the Standard detector first (Settings).'],
    ['PACK_REQUIRED', 'This source uses a detector that is not downloaded yet (Settings).'],
    ['SORT_PACK_REQUIRED', 'Sort mode needs its model pack (Settings).'],
    ['that source no longer exists', 'that source no longer exists'],
    ['models_required', 'models_required'],
  ])('launch error %j', (error, notice) => expect(launch_notice(error)).toBe(notice));
});

describe('header and side-bar texts', () => {
  const info = (running: number[], rules: number, events: number, today: number) =>
    ({ sources: [], running, packs: [], stats: { rules, events, eventsToday: today } }) as AppInfo;

  it.each([
    [[3, 1], 5, '2 running · 5 events today'],
    [[], 0, '0 running · 0 events today'],
    [[2], 1, '1 running · 1 event today'],
  ])('running %j, %d today', (running, today, text) => expect(running_text(info(running, 0, 0, today))).toBe(text));

  it.each([
    [0, 9, '0 rules · 9 events kept'],
    [1, 9, '1 rule · 9 events kept'],
    [2, 1, '2 rules · 1 event kept'],
    [1, 0, '1 rule · 0 events kept'],
  ])('%d rules, %d events', (rules, events, text) => {
    expect(kept_text(info([], rules, events, 0))).toBe(text);
  });

  it.each([
    ['available with url', { latest: '1.5.0', url: 'https://x/dl', updateAvailable: true }, 'Update to 1.5.0'],
    ['not available', { latest: '1.5.0', url: 'https://x/dl', updateAvailable: false }, null],
    ['empty url', { latest: '1.5.0', url: '', updateAvailable: true }, null],
    ['missing url', { latest: '1.5.0', url: null, updateAvailable: true }, null],
    ['no answer', null, null],
  ])('update button: %s', (_name, status, label) => expect(update_label(status)).toBe(label));

  it('writes action test results', () => {
    expect(test_result_text([
      { action: 'notify', ok: true, message: 'shown' },
      { action: 'webhook', ok: false, message: 'HTTP 500' },
    ])).toBe('notify: ok (shown); webhook: failed (HTTP 500)');
    expect(test_result_text([])).toBe('');
  });
});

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
