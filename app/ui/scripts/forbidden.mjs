// Fails when the page's sources use a construct that could turn outside text into markup or code.
// Usage: node scripts/forbidden.mjs <folder>...
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const FORBIDDEN = [
  ['{@html', /\{@html\b/],
  ['innerHTML', /\binnerHTML\b/],
  ['outerHTML', /\bouterHTML\b/],
  ['insertAdjacentHTML', /\binsertAdjacentHTML\b/],
  ['eval', /\beval\s*\(/],
  ['new Function', /\bnew\s+Function\b/],
];

function* files(path) {
  if (statSync(path).isDirectory()) {
    for (const name of readdirSync(path)) yield* files(join(path, name));
  } else if (/\.(svelte|ts|js|mjs)$/.test(path)) {
    yield path;
  }
}

let found = 0;
for (const root of process.argv.slice(2)) {
  for (const file of files(root)) {
    readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      for (const [name, pattern] of FORBIDDEN) {
        if (pattern.test(line)) {
          console.error(`${file}:${i + 1}: ${name} is not allowed: ${line.trim()}`);
          found++;
        }
      }
    });
  }
}
if (found > 0) process.exit(1);
console.log('no markup or code built from text');
