import { afterEach, describe, expect, it, vi } from 'vitest';
import { button, buttons, cleanup, click, text } from '../test/dom';
import { reject } from '../test/fake_bridge';
import { main, open_page, page_bridge, step, type_into } from '../test/page';
import type { EventRecord } from '../lib/records';

const ev = (id: number, over: Partial<EventRecord> = {}): EventRecord => ({
  id, time: `2026-12-17T10:00:0${id % 10}`, sourceName: 'Yard', ruleName: 'Watch', kind: 'appears', label: 'person', trackId: 4, score: 0.91, count: 1,
  snapshot: `/s/${id}.jpg`, clip: null, actions: null, throttled: false, ...over,
});

async function events_page(over: Record<string, unknown> = {}) {
  const b = page_bridge({ list_events: [ev(2), ev(1)], delete_events: null, clear_events: 3, export_events_csv: 12, open_path: null, reveal_path: null, ...over });
  const p = await open_page();
  p.app.show_view('events');
  await step();
  return { b, ...p };
}

const rows = (root: HTMLElement) => [...main(root).querySelectorAll('.events__list .event')] as HTMLElement[];

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('events list', () => {
  it('an empty store shows the help text and disables the export', async () => {
    const { root } = await events_page({ list_events: [] });
    expect(text(main(root).querySelector('.events__list'))).toBe('No events yet. Events appear here when a rule fires, with the snapshot and what happened.');
    expect(button(main(root), 'Export CSV').disabled).toBe(true);
    expect(text(main(root).querySelector('.events__detail'))).toBe('Pick an event to see its snapshot, clip and what the actions did.');
  });

  it('rows are buttons with lazy thumbnails through the file route, dimmed and marked when throttled', async () => {
    const { root } = await events_page({ list_events: [ev(2, { throttled: true, label: '<b>x</b>' }), ev(1, { snapshot: null })] });
    const [first, second] = rows(root);
    expect(first.tagName).toBe('BUTTON');
    expect(first.classList.contains('quiet')).toBe(true);
    expect(text(first)).toBe('<b>x</b> spotted 2026-12-17 10:00:02 · Yard · Watch · quiet');
    const img = first.querySelector('img')!;
    expect([img.getAttribute('src'), img.getAttribute('alt'), img.getAttribute('loading')]).toEqual(['vistrel://localhost/file?p=%2Fs%2F2.jpg', '', 'lazy']);
    expect(second.querySelector('img')).toBeNull();
    expect(second.querySelector('.event__blank')).not.toBeNull();
  });

  it('the filter sends null for empty fields and the label reloads on change, not per key', async () => {
    const { b, root } = await events_page();
    expect(b.of('list_events')[0].args.filter).toEqual({ sourceId: null, day: null, label: null, limit: 300 });
    type_into(main(root).querySelector('select[aria-label="Source"]') as HTMLSelectElement, '2');
    await step();
    expect(b.of('list_events')[1].args.filter).toEqual({ sourceId: 2, day: null, label: null, limit: 300 });
    const label = main(root).querySelector('input[aria-label="Label"]') as HTMLInputElement;
    type_into(label, 'Pers');
    type_into(label, 'Person');
    await step();
    expect(b.of('list_events')).toHaveLength(2);
    label.dispatchEvent(new Event('change', { bubbles: true }));
    await step();
    expect(b.of('list_events')[2].args.filter).toEqual({ sourceId: 2, day: null, label: 'Person', limit: 300 });
    type_into(main(root).querySelector('select[aria-label="Source"]') as HTMLSelectElement, '');
    await step();
    expect(b.of('list_events')[3].args.filter).toMatchObject({ sourceId: null });
  });
});

describe('event detail', () => {
  it('shows the meta parts that tell something, outcome lines and the file buttons', async () => {
    const actions = JSON.stringify([{ action: 'notify', ok: true, message: 'sent' }, { action: 'webhook', ok: false, message: 'timed out' }]);
    const { b, root } = await events_page({ list_events: [ev(3, { kind: 'count', count: 3, actions })] });
    click(rows(root)[0]);
    const detail = main(root).querySelector('.events__detail')!;
    expect(text(detail.querySelector('.head'))).toBe('3 person 2026-12-17 10:00:03 Delete');
    expect(text(detail.querySelector('.pad > div'))).toBe('Source Yard · Rule Watch · Label person· 91% sure· thing #4· 3 at once');
    const lines = [...detail.querySelectorAll('.pad > div')].slice(1, 3);
    expect(lines.map((l) => [text(l), l.classList.contains('bad')])).toEqual([['✓ notify: sent', false], ['✗ webhook: timed out', true]]);
    expect(detail.querySelector('img')!.getAttribute('src')).toBe('vistrel://localhost/file?p=%2Fs%2F3.jpg');
    expect(buttons(detail).map((x) => x.textContent)).toEqual(['Delete', 'Open snapshot', 'Show in folder']);
    click(button(detail as HTMLElement, 'Show in folder'));
    await step();
    expect(b.of('reveal_path')[0].args).toEqual({ path: '/s/3.jpg' });
  });

  it('a clip wins over the snapshot and is played from a fetched blob, fetched again only for a new path', async () => {
    const fetch = vi.fn(async (_url: string) => ({ ok: true, blob: async () => new Blob(['x']) }));
    vi.stubGlobal('fetch', fetch);
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:clip1');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const { b, root, events } = await events_page({ list_events: [ev(4, { clip: '/c/4.mp4' })] });
    click(rows(root)[0]);
    await step();
    const detail = main(root).querySelector('.events__detail')!;
    expect(detail.querySelector('video')!.getAttribute('src')).toBe('blob:clip1');
    expect(detail.querySelector('img')).toBeNull();
    expect(buttons(detail).map((x) => x.textContent)).toEqual(['Delete', 'Open snapshot', 'Show in folder', 'Open clip']);
    expect(fetch.mock.calls[0][0]).toBe('vistrel://localhost/file?p=%2Fc%2F4.mp4');
    b.answer('list_events', [ev(4, { clip: '/c/4.mp4', actions: '[{"action":"clip","ok":true,"message":"done"}]' })]);
    b.emit('event:updated', { eventId: 4 });
    await step();
    expect(text(detail)).toContain('✓ clip: done');
    expect(fetch).toHaveBeenCalledTimes(1);
    events.selected_event = null;
    await step();
    expect(revoked).toHaveBeenCalledWith('blob:clip1');
    created.mockRestore();
    revoked.mockRestore();
  });

  it('the selection survives a filter change; deleting it empties the pane', async () => {
    const { b, root, events } = await events_page();
    click(rows(root)[1]);
    expect(rows(root)[1].classList.contains('on')).toBe(true);
    b.answer('list_events', []);
    await events.reload_events();
    await step();
    expect(events.selected_event?.id).toBe(1);
    click(button(main(root).querySelector('.events__detail') as HTMLElement, 'Delete'));
    await step();
    expect(b.of('delete_events')[0].args).toEqual({ ids: [1] });
    expect(events.selected_event).toBeNull();
  });

  it('a failed command shows nothing and keeps the selection', async () => {
    const { root, app, events } = await events_page({ delete_events: reject('database is locked') });
    click(rows(root)[0]);
    click(button(main(root).querySelector('.events__detail') as HTMLElement, 'Delete'));
    await step();
    expect(events.selected_event?.id).toBe(2);
    expect(app.notice).toBe('');
  });
});

describe('clearing and export', () => {
  it.each([
    ['Clear older than 7 days', 'Delete events older than 7 days?', 7],
    ['Clear all', 'Delete every event, snapshot and clip?', 0],
  ])('%s asks %j and sends days %d only after OK', async (caption, question, days) => {
    const { b, root, events } = await events_page();
    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(rows(root)[0]);
    click(button(main(root), caption));
    await step();
    expect(confirm).toHaveBeenCalledWith(question);
    expect(b.of('clear_events')).toHaveLength(0);
    confirm.mockReturnValue(true);
    click(button(main(root), caption));
    await step();
    expect(b.of('clear_events')[0].args).toEqual({ days });
    expect(events.selected_event).toBeNull();
  });

  it('export asks where, sends the filter without limit and reports the count', async () => {
    const { b, root, app, events } = await events_page({ 'plugin:dialog|save': '/home/me/out.csv' });
    events.event_filter.label = 'car';
    click(button(main(root), 'Export CSV'));
    await step();
    expect(b.of('plugin:dialog|save')[0].args.options).toEqual({ title: 'Export events', defaultPath: 'vistrel-events.csv' });
    expect(b.of('export_events_csv')[0].args).toEqual({ filter: { sourceId: null, day: null, label: 'car' }, dest: '/home/me/out.csv' });
    expect(app.notice).toBe('Exported 12 events to /home/me/out.csv');
    expect(main(root).querySelector('.banner')!.classList.contains('bad')).toBe(false);
    b.answer('plugin:dialog|save', null);
    await events.export_events();
    expect(b.of('export_events_csv')).toHaveLength(1);
  });
});

describe('export failures', () => {
  it.each([
    ['the save dialog', { 'plugin:dialog|save': reject('no dialog service') }, 'no dialog service'],
    ['the export', { 'plugin:dialog|save': '/ro/out.csv', export_events_csv: reject('cannot write /ro/out.csv: Permission denied') }, 'cannot write /ro/out.csv: Permission denied'],
  ])('a failure of %s shows in the notice line in the error tone', async (_, over, notice) => {
    const { root } = await events_page(over);
    click(button(main(root), 'Export CSV'));
    await step();
    const banner = main(root).querySelector('.banner')!;
    expect(text(banner)).toBe(`${notice} ✕`);
    expect(banner.classList.contains('bad')).toBe(true);
  });

  it('a later export that works takes the failure away', async () => {
    const { b, root, app } = await events_page({ 'plugin:dialog|save': '/ro/out.csv', export_events_csv: reject('disk full') });
    click(button(main(root), 'Export CSV'));
    await step();
    expect(app.notice).toBe('disk full');
    b.answer('export_events_csv', 1);
    click(button(main(root), 'Export CSV'));
    await step();
    expect(app.notice).toBe('Exported 1 event to /ro/out.csv');
  });
});

describe('filters without matches', () => {
  it('say so and clear every filter with one button; without filters the list says there are none yet', async () => {
    const { b, root, events } = await events_page({ list_events: [] });
    const day = main(root).querySelector('input[aria-label="Day"]') as HTMLInputElement;
    type_into(day, '2026-12-01');
    day.dispatchEvent(new Event('change', { bubbles: true }));
    await step();
    const list = () => text(main(root).querySelector('.events__list'));
    expect(list()).toBe('No events match these filters. Clear filters');
    expect(list()).not.toContain('No events yet.');
    b.answer('list_events', [ev(1)]);
    click(button(main(root), 'Clear filters'));
    await step();
    expect(events.event_filter).toEqual({ sourceId: null, day: '', label: '' });
    expect(b.of('list_events').at(-1)!.args.filter).toEqual({ sourceId: null, day: null, label: null, limit: 300 });
    expect(rows(root)).toHaveLength(1);
    expect(day.value).toBe('');
  });

  it('an empty date field is marked empty, so it shows no date', async () => {
    const { root } = await events_page();
    const day = main(root).querySelector('input[aria-label="Day"]') as HTMLInputElement;
    expect(day.classList.contains('empty')).toBe(true);
    type_into(day, '2026-12-01');
    day.dispatchEvent(new Event('change', { bubbles: true }));
    await step();
    expect(day.classList.contains('empty')).toBe(false);
  });
});

describe('live changes', () => {
  it('a finished clip replaces "recording" in the open event and plays, without a click', async () => {
    const recording = JSON.stringify([{ action: 'clip', ok: true, message: 'recording' }, { action: 'notify', ok: true, message: 'shown' }]);
    const { b, root } = await events_page({ list_events: [ev(2, { actions: recording }), ev(1)] });
    click(rows(root)[0]);
    const detail = () => text(main(root).querySelector('.events__detail'));
    expect(detail()).toContain('✓ clip: recording');
    b.answer('list_events', [ev(2, { actions: recording, clip: '/c/2.mp4' }), ev(1)]);
    b.emit('event:updated', { eventId: 2, sourceId: 1, clip: '/c/2.mp4' });
    await step();
    expect(detail()).toContain('✓ clip: saved');
    expect(detail()).not.toContain('recording');
    expect(detail()).toContain('✓ notify: shown');
    expect(buttons(main(root)).map((x) => x.textContent)).toContain('Open clip');
  });

  it('new events do not move the rows under the pointer; they come in when it leaves', async () => {
    const { b, root } = await events_page();
    const list = main(root).querySelector('.events__list')!;
    const ids = () => rows(root).map((r) => text(r.querySelector('.event__meta .muted')).slice(17, 19));
    list.dispatchEvent(new MouseEvent('mouseenter'));
    b.answer('list_events', [ev(4), ev(3), ev(2), ev(1)]);
    b.emit('event:new', { eventId: 4, sourceId: 1 });
    await step();
    expect(rows(root).map((r) => r.textContent)).toHaveLength(2);
    expect(ids()).toEqual(['02', '01']);
    expect(text(list.querySelector('.held'))).toBe('2 new events');
    // A deleted event still goes at once.
    b.answer('list_events', [ev(4), ev(3), ev(2)]);
    b.emit('event:new', { eventId: 5, sourceId: 1 });
    await step();
    expect(ids()).toEqual(['02']);
    list.dispatchEvent(new MouseEvent('mouseleave'));
    await step();
    expect(ids()).toEqual(['04', '03', '02']);
    expect(list.querySelector('.held')).toBeNull();
  });

  it('a reload the user asks for shows everything, pointer or not', async () => {
    const { b, root } = await events_page();
    main(root).querySelector('.events__list')!.dispatchEvent(new MouseEvent('mouseenter'));
    b.answer('list_events', [ev(3), ev(2), ev(1)]);
    click(button(main(root), 'Refresh'));
    await step();
    expect(rows(root)).toHaveLength(3);
  });

  it('the held events come in on a click of their button', async () => {
    const { b, root } = await events_page();
    const list = main(root).querySelector('.events__list')!;
    list.dispatchEvent(new MouseEvent('mouseenter'));
    b.answer('list_events', [ev(3), ev(2), ev(1)]);
    b.emit('event:new', { eventId: 3, sourceId: 1 });
    await step();
    expect(rows(root)).toHaveLength(2);
    click(list.querySelector('.held') as HTMLButtonElement);
    expect(rows(root)).toHaveLength(3);
    expect(list.querySelector('.held')).toBeNull();
  });
});
