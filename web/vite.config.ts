import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

const root = import.meta.dirname;

// The shell embeds dist/ and allows scripts only by hash, so every module script must be a
// file (no inline polyfill) and each page keeps exactly one inline script: the theme one.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      input: {
        index: resolve(root, 'index.html'),
        tray: resolve(root, 'tray.html'),
        mobile: resolve(root, 'mobile.html'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Outer safety limits only: the tests wait for events, and a loaded machine takes seconds to load a page's modules.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
