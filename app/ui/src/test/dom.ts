// Mounting components into the test document and finding what the user would see.

import { flushSync, mount, unmount, type Component } from 'svelte';

const mounted: Record<string, unknown>[] = [];

export function render<P extends Record<string, unknown>>(component: Component<P>, props: P): HTMLElement {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

export function cleanup(): void {
  for (const instance of mounted.splice(0)) unmount(instance);
  document.body.replaceChildren();
}

export function buttons(root: ParentNode): HTMLButtonElement[] {
  return [...root.querySelectorAll('button')];
}

export function button(root: ParentNode, text: string): HTMLButtonElement {
  const found = buttons(root).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}" among ${buttons(root).map((b) => JSON.stringify(b.textContent?.trim())).join(', ')}`);
  return found;
}

export function click(element: HTMLElement): void {
  element.click();
  flushSync();
}

export function text(root: Element | null): string {
  return (root?.textContent ?? '').replace(/\s+/g, ' ').trim();
}
