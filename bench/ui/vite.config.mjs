// Builds the bench pages from the page's own code: the preview redraw bench (index.html) and the
// Events list bench (events.html). The packages are the page's: run.py links them in for the build.
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const UI = resolve(import.meta.dirname, '..', '..', 'app', 'ui');
const { svelte } = await import(pathToFileURL(resolve(UI, 'node_modules', '@sveltejs', 'vite-plugin-svelte', 'src', 'index.js')).href);

export default {
  root: import.meta.dirname,
  base: './',
  publicDir: false,
  logLevel: 'warn',
  plugins: [svelte({ configFile: false })],
  build: {
    outDir: process.env.VISTREL_BENCH_OUT,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: { index: resolve(import.meta.dirname, 'index.html'), events: resolve(import.meta.dirname, 'events.html') } },
  },
};
