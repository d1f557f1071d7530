// The whole page on a fake bridge, for the views' tests.

import { flushSync } from 'svelte';
import AppRoot from '../AppRoot.svelte';
import type { LabelList } from '../lib/records';
import { Page } from '../lib/page';
import { render } from './dom';
import { make_info } from './fixtures';
import { FakeBridge, settle } from './fake_bridge';

export const COCO: LabelList = {
  all: ['person', 'bicycle', 'car', 'motorcycle', 'bus', 'truck', 'dog', 'cat', 'cell phone', 'backpack'],
  groups: [
    { name: 'People', labels: ['person'] },
    { name: 'Vehicles', labels: ['car', 'truck', 'bus', 'motorcycle', 'bicycle', 'suv', 'van'] },
  ],
};

export const OBJ365: LabelList = { all: [...COCO.all, 'storage box', 'suv', 'van'], groups: COCO.groups };

export function page_bridge(over: Record<string, unknown> = {}): FakeBridge {
  return new FakeBridge({
    get_settings: {}, onboarded: true, app_info: make_info(), list_rules: [], check_updates: null, set_settings: null,
    list_devices: { cameras: [{ name: 'USB Cam', alt: null }], monitors: [{ index: 0, name: 'HDMI-1', x: 0, y: 0, width: 1920, height: 1080, primary: true }], windows: ['Editor'], ffmpeg: true },
    list_labels: ({ model }: Record<string, unknown>) => (model === 'extended' ? OBJ365 : COCO),
    list_events: [], sort_labels: [], settings_opened: null, mcp_info: null, start_source: null, stop_source: null,
    ...over,
  }).install();
}

export type OpenPage = { root: HTMLElement } & Pick<Page, 'app' | 'monitor' | 'sources' | 'rules' | 'events' | 'sort' | 'settings'>;

export async function open_page(): Promise<OpenPage> {
  const page = new Page();
  const root = render(AppRoot, { page });
  await settle();
  const { app, monitor, sources, rules, events, sort, settings } = page;
  return { root, app, monitor, sources, rules, events, sort, settings };
}

export async function step(): Promise<void> {
  await settle();
  flushSync();
}

export function main(root: HTMLElement): HTMLElement {
  return root.querySelector('main')!;
}

// The control of a form line, found by its caption.
export function field(root: ParentNode, caption: string): HTMLElement {
  const found = [...root.querySelectorAll('.field')].find((f) => f.firstElementChild?.textContent?.trim() === caption);
  if (!found) throw new Error(`no field "${caption}"`);
  return found as HTMLElement;
}

export function type_into(input: HTMLInputElement | HTMLSelectElement, value: string, event = 'input'): void {
  if (input instanceof HTMLSelectElement) {
    // Svelte reads the chosen option through ":checked", which happy-dom does not match for options;
    // its fallback, the first option that is not disabled, then finds the wanted one.
    const others = [...input.options].filter((o) => o.value !== value && !o.disabled);
    input.value = value;
    for (const o of others) o.disabled = true;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    for (const o of others) o.disabled = false;
  } else {
    input.value = value;
    input.dispatchEvent(new Event(event, { bubbles: true }));
  }
  flushSync();
}
