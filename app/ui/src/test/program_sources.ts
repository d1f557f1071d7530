// The program's own sources, read by the tests that hold the page's name lists against them. The
// tests run on Node from app/ui; the page's own types know nothing of it, so its file reader is
// fetched by name.

type Entry = { name: string; isDirectory(): boolean };
const node = (globalThis as unknown as { process: { cwd(): string; getBuiltinModule(name: string): unknown } }).process;
const fs = node.getBuiltinModule('node:fs') as {
  readFileSync(path: string, encoding: 'utf8'): string;
  readdirSync(path: string, options: { withFileTypes: true }): Entry[];
};

// The program's folder, app/.
export const PROGRAM_DIR = `${node.cwd()}/..`;

export function read_source(path: string): string {
  return fs.readFileSync(path, 'utf8');
}

// The C++ sources below a folder of the program, without their tests and without the page.
export function program_sources(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) return path === `${PROGRAM_DIR}/ui` ? [] : program_sources(path);
    return entry.name.endsWith('.cpp') && !entry.name.endsWith('_test.cpp') ? [path] : [];
  });
}

// Names on one side only, each side's list sorted.
export function differences(page: readonly string[], program: readonly string[]): { page_only: string[]; program_only: string[] } {
  return {
    page_only: page.filter((n) => !program.includes(n)).sort(),
    program_only: program.filter((n) => !page.includes(n)).sort(),
  };
}
