// The model packs in words: titles, blurbs, the removal question and a download's progress.

import type { Pack } from './records';

export const pack_titles: Record<Pack, string> = {
  standard: 'Standard detector',
  extended: 'Extended detector (365 kinds of things)',
  accurate: 'Accurate detector',
  sort: 'Sort mode',
};

export const pack_blurbs: Record<Pack, string> = {
  standard: 'People, vehicles, animals and 80 everyday things, plus the video tools. Needed for everything.',
  extended: '365 kinds of things: bags, boxes, tools, food, safety gear and more. Slower than Standard.',
  accurate: 'Fewer misses and false alarms on the same 80 things. Best with a graphics card.',
  sort: 'Teach the app your own labels from examples (good / bad, full / empty, right / wrong item).',
};

export function pack_title(pack: string): string {
  return (pack_titles as Record<string, string>)[pack] ?? pack;
}

export function remove_pack_question(pack: string): string {
  return `Remove ${pack_title(pack)} from this PC? It can be downloaded again later.`;
}

// Whole percent of a pack download, never above 100 (a total of 0 counts as 1).
export function download_percent(received: number, total: number): number {
  return Math.min(100, Math.round((100 * received) / Math.max(1, total)));
}
