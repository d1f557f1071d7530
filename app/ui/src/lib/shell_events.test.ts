import { describe, expect, it } from 'vitest';
import { SHELL_EVENTS } from './shell_events';

// The tests run on Node from app/ui; the page's own types know nothing of it, so its file reader is
// fetched by name.
type Entry = { name: string; isDirectory(): boolean };
const node = (globalThis as unknown as { process: { cwd(): string; getBuiltinModule(name: string): unknown } }).process;
const fs = node.getBuiltinModule('node:fs') as {
  readFileSync(path: string, encoding: 'utf8'): string;
  readdirSync(path: string, options: { withFileTypes: true }): Entry[];
};
const PROGRAM = `${node.cwd()}/..`;

// The program's C++ sources under app/, without their tests and without the page.
function program_sources(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) return path === `${PROGRAM}/ui` ? [] : program_sources(path);
    return entry.name.endsWith('.cpp') && !entry.name.endsWith('_test.cpp') ? [path] : [];
  });
}

// Event names the program emits: `emitter->emit("name", ...)` and the download thread's
// `emit(job, "name", ...)`; a name held in a variable is not an event of the page's.
function emitted_names(source: string): string[] {
  return [...new Set([...source.matchAll(/\bemit\(\s*(?:\w+\s*,\s*)?"([^"]+)"/g)].map((m) => m[1]))].sort();
}

// Names on one side only, each side's list sorted.
function differences(page: readonly string[], program: readonly string[]): { page_only: string[]; program_only: string[] } {
  return {
    page_only: page.filter((n) => !program.includes(n)).sort(),
    program_only: program.filter((n) => !page.includes(n)).sort(),
  };
}

describe('the event map', () => {
  it('names exactly the events the program emits', () => {
    const files = program_sources(PROGRAM);
    expect(files.length).toBeGreaterThan(20);
    const program = emitted_names(files.map((f) => fs.readFileSync(f, 'utf8')).join('\n'));
    expect(differences(SHELL_EVENTS, program)).toEqual({ page_only: [], program_only: [] });
  });

  it.each([
    ['an emitter call', 'emitter_->emit("a", p);\nemitter_->emit("b", p);', ['a'], { page_only: [], program_only: ['b'] }],
    ['a call through a job', 'emit(job, "a", p);\nemit(job, "c", p);', ['a'], { page_only: [], program_only: ['c'] }],
    ['a call whose name is on the next line', 'state.emitter->emit(\n    "a", p);\nstate.emitter->emit("e",\n    p);', ['a'], { page_only: [], program_only: ['e'] }],
    ['a name held in a variable, which is none', 'shell->emit(name, p);\nemit(job, event, p);', [], { page_only: [], program_only: [] }],
    ['a page name the program lacks', 'emitter_->emit("a", p);', ['a', 'd'], { page_only: ['d'], program_only: [] }],
  ])('reports %s on one side only', (_name, source, page, expected) => {
    expect(differences(page, emitted_names(source))).toEqual(expected);
  });
});
