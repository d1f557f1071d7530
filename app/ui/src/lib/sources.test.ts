import { describe, expect, it } from 'vitest';
import type { LabelList, SourceKind, SourceRecord } from './records';
import {
  build_source_kind, deep_copy, describe_kind, keep_known, kind_fields, label_group_state, looks_for, monitor_text, new_source_defaults, search_chips, source_name_for,
  toggle_class, toggle_label_group, with_config_defaults, type KindFields,
} from './sources';

const fields = (over: Partial<KindFields>): KindFields => ({
  kind: 'webcam', device: 'Cam A', url: '  rtsp://u:p@10.0.0.2/s  ', monitor: 1, window: '', path: ' /v/My Clip.mp4', realtime: false, ...over,
});

describe('build_source_kind', () => {
  it.each([
    ['webcam', {}, { type: 'webcam', device: 'Cam A' }],
    ['stream trimmed', { kind: 'stream' }, { type: 'stream', url: 'rtsp://u:p@10.0.0.2/s' }],
    ['whole monitor', { kind: 'screen' }, { type: 'screen', monitor: 1, window: null }],
    ['a window wins over the monitor', { kind: 'screen', window: 'Editor' }, { type: 'screen', monitor: null, window: 'Editor' }],
    ['file path as typed', { kind: 'file' }, { type: 'file', path: ' /v/My Clip.mp4', realtime: false }],
  ] as const)('%s', (_, over, kind) => {
    expect(build_source_kind(fields(over as Partial<KindFields>))).toEqual(kind);
  });
});

describe('source_name_for', () => {
  it.each([
    ['Front door', {}, 'Front door'],
    ['  Porch ', {}, '  Porch '],
    ['', {}, 'Cam A'],
    ['   ', { kind: 'stream' }, 'Camera'],
    ['', { kind: 'screen' }, 'Screen 2'],
    ['', { kind: 'screen', monitor: 0 }, 'Screen 1'],
    ['', { kind: 'screen', window: 'Editor' }, 'Editor'],
    ['', { kind: 'file', path: 'C:\\v\\drive.mp4' }, 'drive.mp4'],
    ['', { kind: 'file', path: '/home/me/yard.mkv' }, 'yard.mkv'],
    ['', { device: '' }, ''],
  ] as const)('%j with %j → %j', (name, over, expected) => {
    expect(source_name_for(name, fields(over as Partial<KindFields>))).toBe(expected);
  });
});

describe('editor fields', () => {
  const devices = { cameras: [{ name: 'USB', alt: null }], monitors: [], windows: [], ffmpeg: true };

  it('reads each kind into its own field and fills the others with starting values', () => {
    expect(kind_fields({ type: 'stream', url: 'http://x' }, devices)).toEqual({
      kind: 'stream', device: 'USB', url: 'http://x', monitor: 0, window: '', path: '', realtime: true,
    });
    expect(kind_fields({ type: 'screen', monitor: null, window: 'W' }, null)).toMatchObject({ kind: 'screen', device: '', monitor: 0, window: 'W' });
    expect(kind_fields({ type: 'file', path: '/a', realtime: false }, null)).toMatchObject({ path: '/a', realtime: false });
  });

  it('a new source watches the first camera with the standard detector', () => {
    expect(new_source_defaults(devices)).toEqual({
      id: 0, name: '', kind: { type: 'webcam', device: 'USB' }, created: 0,
      config: { model: 'standard', fps: 5, minScore: 0.5, classes: [], processor: 'auto', size: 0, width: 960, masks: [], autostart: false, sort: null },
    });
    expect(new_source_defaults(null).kind).toEqual({ type: 'webcam', device: '' });
  });

  it('missing config keys read as their documented defaults; stored values and unknown keys stay', () => {
    expect(with_config_defaults({ masks: [[[0, 0], [1, 0], [1, 1]]], fps: 12, sort: undefined, minScore: null as never, extra: 1 })).toEqual({
      model: 'standard', fps: 12, minScore: 0.5, classes: [], processor: 'auto', size: 0, width: 960, masks: [[[0, 0], [1, 0], [1, 1]]],
      autostart: false, sort: null, extra: 1,
    });
    expect(with_config_defaults(null).width).toBe(960);
  });

  it('a deep copy shares nothing with the listed record', () => {
    const listed: SourceRecord = { id: 1, name: 'A', kind: { type: 'webcam', device: 'd' }, config: { masks: [[[0, 0], [1, 0], [1, 1]]] } };
    const copy = deep_copy(listed);
    copy.config.masks![0][0][0] = 0.5;
    expect(listed.config.masks![0][0][0]).toBe(0);
  });

  it('names monitors for people', () => {
    expect(monitor_text({ index: 0, primary: true, width: 1920, height: 1080 })).toBe('Screen 1: 1920x1080 (main)');
    expect(monitor_text({ index: 1, primary: false, width: 1280, height: 1024 })).toBe('Screen 2: 1280x1024');
  });
});

describe('looks_for', () => {
  const source = (classes: string[], sort: unknown = null): SourceRecord =>
    ({ id: 1, name: 'A', kind: { type: 'webcam', device: '' }, config: { classes, sort } }) as SourceRecord;
  it.each([
    [[], null, 'everything'],
    [['person', 'car'], null, 'person, car'],
    [['a', 'b', 'c', 'd', 'e'], null, 'a, b, c, d, e'],
    [['a', 'b', 'c', 'd', 'e', 'f', 'g'], null, 'a, b, c, d, e…'],
    [[], { enabled: true, region: null }, 'everything · Sort'],
    [['dog'], { enabled: false, region: null }, 'dog'],
  ])('%j sort %j → %j', (classes, sort, text) => {
    expect(looks_for(source(classes, sort))).toBe(text);
  });
});

describe('label choices', () => {
  const labels: LabelList = { all: ['person', 'car', 'truck', 'bus', 'cell phone', 'Cellar'.toLowerCase()], groups: [] };
  const vehicles = { name: 'Vehicles', labels: ['car', 'van', 'truck', 'bus'] };

  it.each([
    [[], 'none'],
    [['car'], 'some'],
    [['car', 'truck', 'bus'], 'all'],
    [['person'], 'none'],
  ])('a group with %j chosen is %s (labels the model lacks do not count)', (classes, state) => {
    expect(label_group_state(vehicles, labels, classes)).toBe(state);
  });

  it('a group is "none" without an open source or without known labels', () => {
    expect(label_group_state(vehicles, labels, null)).toBe('none');
    expect(label_group_state({ name: 'X', labels: ['zebra'] }, labels, ['zebra'])).toBe('none');
    expect(label_group_state(vehicles, null, ['car'])).toBe('none');
  });

  it('a group click completes a partial group in group order, clears a full one, and never adds unknown labels', () => {
    expect(toggle_label_group(vehicles, labels, ['person', 'truck'])).toEqual(['person', 'truck', 'car', 'bus']);
    expect(toggle_label_group(vehicles, labels, ['car', 'person', 'bus', 'truck'])).toEqual(['person']);
    expect(toggle_label_group({ name: 'X', labels: ['zebra'] }, labels, ['car'])).toEqual(['car']);
  });

  it('toggle_class removes a chosen label and appends a new one', () => {
    expect(toggle_class(['a', 'b', 'c'], 'b')).toEqual(['a', 'c']);
    expect(toggle_class(['a'], 'z')).toEqual(['a', 'z']);
  });

  it('a new model keeps the labels it knows, in order', () => {
    expect(keep_known(['backpack', 'car', 'storage box', 'person'], { all: ['person', 'car'], groups: [] })).toEqual(['car', 'person']);
  });

  it.each([
    ['Cell', ['cell phone', 'cellar']],
    ['  bus ', ['bus']],
    ['', []],
    ['   ', []],
    ['zzz', []],
  ])('search %j finds %j', (search, found) => {
    expect(search_chips(labels, search)).toEqual(found);
  });

  it('search shows at most 40 chips, in list order', () => {
    const many = { all: Array.from({ length: 365 }, (_, i) => `thing ${i}`), groups: [] };
    const found = search_chips(many, 'thing');
    expect(found).toHaveLength(40);
    expect(found[0]).toBe('thing 0');
    expect(found[39]).toBe('thing 39');
    expect(search_chips(null, 'a')).toEqual([]);
  });
});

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
