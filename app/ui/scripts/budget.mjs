// Checks the built page: exactly index.html, assets/index-<hash>.js and assets/index-<hash>.css, and
// the size budgets of the script and the stylesheet. Prints the measured sizes.
// Usage: node scripts/budget.mjs <dist folder>
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const SCRIPT_MAX = 180_000;
const SCRIPT_BROTLI_MAX = 60_000;
const STYLE_MAX = 25_000;

const dist = process.argv[2] ?? 'dist';
const problems = [];
const top = readdirSync(dist).sort();
const assets = readdirSync(join(dist, 'assets')).sort();
if (top.join(',') !== 'assets,index.html') problems.push(`unexpected files at the top: ${top.join(', ')}`);
const scripts = assets.filter((f) => /^index-[\w-]+\.js$/.test(f));
const styles = assets.filter((f) => /^index-[\w-]+\.css$/.test(f));
if (scripts.length !== 1 || styles.length !== 1 || assets.length !== 2) problems.push(`unexpected assets: ${assets.join(', ')}`);

function measure(file, max, brotli_max) {
  const bytes = readFileSync(join(dist, 'assets', file));
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`${file}: ${bytes.length} bytes, ${brotli} Brotli`);
  if (bytes.length > max) problems.push(`${file} is ${bytes.length} bytes, over ${max}`);
  if (brotli_max !== undefined && brotli > brotli_max) problems.push(`${file} is ${brotli} bytes as Brotli, over ${brotli_max}`);
}

if (scripts.length === 1) measure(scripts[0], SCRIPT_MAX, SCRIPT_BROTLI_MAX);
if (styles.length === 1) measure(styles[0], STYLE_MAX);
const html = readFileSync(join(dist, 'index.html'), 'utf8');
for (const f of [...scripts, ...styles]) if (!html.includes(`/assets/${f}`)) problems.push(`index.html does not load ${f}`);
if (/<script(?![^>]*\bsrc=)[^>]*>/.test(html)) problems.push('index.html holds an inline script');

for (const p of problems) console.error(p);
process.exit(problems.length > 0 ? 1 : 0);
