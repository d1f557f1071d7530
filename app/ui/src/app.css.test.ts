import { afterEach, describe, expect, it } from 'vitest';

// The tests run on Node; the page's own types know nothing of it, so its file reader is fetched by name.
const node = (globalThis as unknown as { process: { cwd(): string; getBuiltinModule(name: string): unknown } }).process;
const fs = node.getBuiltinModule('node:fs') as { readFileSync(path: string, encoding: 'utf8'): string };
const stylesheet = fs.readFileSync(`${node.cwd()}/src/app.css`, 'utf8');

// An element with classes ("main", "div.notice-layer", "div#app") and children.
function el(spec: string, ...children: Node[]): HTMLElement {
  const [tag_id, ...classes] = spec.split('.');
  const [tag, id] = tag_id.split('#');
  const node = document.createElement(tag);
  if (id) node.id = id;
  node.classList.add(...classes);
  node.append(...children);
  return node;
}

// The stylesheet applied to a bare copy of the frame's skeleton: what the layout rules make of it.
function styled(tree: HTMLElement): HTMLElement {
  const style = document.createElement('style');
  style.textContent = stylesheet;
  document.head.appendChild(style);
  document.body.append(tree);
  return document.body;
}

afterEach(() => {
  document.head.replaceChildren();
  document.body.replaceChildren();
});

describe('frame layout', () => {
  it('is exactly the window high and scrolls only its main area', () => {
    const body = styled(el('div#app', el('header.bar'), el('div.shell', el('aside.side'), el('main'))));
    const app = getComputedStyle(body.querySelector('#app')!);
    expect([app.height, app.overflow]).toEqual([`${window.innerHeight}px`, 'hidden']);
    expect(getComputedStyle(body.querySelector('main')!).overflow).toBe('auto');
    expect(getComputedStyle(body.querySelector('.bar')!).flexShrink).toBe('0');
  });

  it('lays the notice over the view, out of its flow', () => {
    const body = styled(el('main', el('div.notice-layer', el('div.banner'))));
    expect(getComputedStyle(body.querySelector('.notice-layer')!).position).toBe('fixed');
  });

  it('draws a status dot as a box of its own size, also in a table cell', () => {
    const body = styled(el('table.list', el('tbody', el('tr', el('td', el('span.dot.live'), el('b'))))));
    const dot = getComputedStyle(body.querySelector('.dot')!);
    expect([dot.display, dot.width, dot.height]).toEqual(['inline-block', '8px', '8px']);
  });
});
