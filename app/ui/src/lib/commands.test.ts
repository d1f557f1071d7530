import { describe, expect, it } from 'vitest';
import { PROGRAM_COMMANDS } from './commands';
import { PROGRAM_DIR, differences, read_source } from '../test/program_sources';

const DISPATCHER = `${PROGRAM_DIR}/commands/dispatcher.cpp`;

// The program's dispatcher: its table (`now<cmd_x>("name")` for a command that answers at once,
// `Entry{"name", ...}` for one that answers later) and any command it answers apart (`name == "..."`).
function dispatcher_names(source: string): string[] {
  const table = [...source.matchAll(/(?:Entry\{|now<\w+>\()"([^"]+)"/g)].map((m) => m[1]);
  const apart = [...source.matchAll(/\bname == "([^"]+)"/g)].map((m) => m[1]);
  return [...new Set([...table, ...apart])].sort();
}

describe('the command map', () => {
  it('names exactly the commands the program dispatches', () => {
    const program = dispatcher_names(read_source(DISPATCHER));
    expect(program.length).toBeGreaterThan(30);
    expect(differences(PROGRAM_COMMANDS, program)).toEqual({ page_only: [], program_only: [] });
  });

  it.each([
    ['a table entry', 'Entry{"a", cmd_a},\nEntry{"b", cmd_b},', ['a'], { page_only: [], program_only: ['b'] }],
    ['a table entry that answers at once', 'now<cmd_a>("a"),\nnow<cmd_e>("e"),', ['a'], { page_only: [], program_only: ['e'] }],
    ['a command answered apart', 'Entry{"a", cmd_a},\nif (name == "c") {', ['a'], { page_only: [], program_only: ['c'] }],
    ['a page name the program lacks', 'Entry{"a", cmd_a},', ['a', 'd'], { page_only: ['d'], program_only: [] }],
  ])('reports %s on one side only', (_name, source, page, expected) => {
    expect(differences(page, dispatcher_names(source))).toEqual(expected);
  });
});
