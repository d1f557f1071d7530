import { describe, expect, it } from 'vitest';
import { SHELL_EVENTS } from './shell_events';
import { PROGRAM_DIR, differences, program_sources, read_source } from '../test/program_sources';

// Event names the program emits: `emitter->emit("name", ...)` and the download thread's
// `emit(job, "name", ...)`; a name held in a variable is not an event of the page's.
function emitted_names(source: string): string[] {
  return [...new Set([...source.matchAll(/\bemit\(\s*(?:\w+\s*,\s*)?"([^"]+)"/g)].map((m) => m[1]))].sort();
}

describe('the event map', () => {
  it('names exactly the events the program emits', () => {
    const files = program_sources(PROGRAM_DIR);
    expect(files.length).toBeGreaterThan(20);
    const program = emitted_names(files.map(read_source).join('\n'));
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
