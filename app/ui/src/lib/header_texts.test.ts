import { describe, expect, it } from 'vitest';
import { kept_text, running_text, update_label } from './header_texts';
import type { AppInfo } from './records';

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
});
