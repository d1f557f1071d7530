import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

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
  },
});
