import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { availableParallelism, loadavg } from 'node:os';

// How much longer than on an idle machine a page test may take here: 4 / cores (at least 1) times the
// one-minute load per core (at least 1), at most 10. A slow, loaded two-core machine must never fail a
// correct build on a time-out.
function time_scale(): number {
  const cores = availableParallelism();
  return Math.min(10, Math.max(1, 4 / cores) * Math.max(1, loadavg()[0] / cores));
}

// The desktop program embeds exactly three files: index.html, assets/index-<hash>.js and
// assets/index-<hash>.css. Nothing may be inlined as a data URL (the page's policy is strict) and the
// module preload polyfill would only add an inline helper the shell never needs.
export default defineConfig({
  base: '/',
  publicDir: false,
  plugins: [svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // The page has no other assets: the one stylesheet is named after the entry like the script.
    rollupOptions: { output: { assetFileNames: 'assets/index-[hash][extname]' } },
  },
  // Component tests mount real components, which needs Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // Vitest's own defaults (5 s a test, 10 s a hook), scaled with the machine.
    testTimeout: Math.round(5_000 * time_scale()),
    hookTimeout: Math.round(10_000 * time_scale()),
  },
});
