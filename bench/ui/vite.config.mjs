// Builds the preview bench page from the page's own drawing and fetching code.
export default {
  root: import.meta.dirname,
  base: './',
  publicDir: false,
  logLevel: 'warn',
  build: { outDir: process.env.VISTREL_BENCH_OUT, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
};
