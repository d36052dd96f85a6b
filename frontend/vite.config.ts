import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Asset URLs are root-relative ("/assets/…"): both the window's custom scheme
// and the test host serve the UI at the root, and root URLs keep working
// whatever path the page itself is shown under.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page runs under a content-security policy without 'unsafe-inline':
    // never inline assets as data: URLs into scripts or styles.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
})
