import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Asset URLs are root-relative ("/assets/…"): both the window's custom scheme
// and the test host serve the UI at the root, and root URLs keep working
// whatever path the page itself is shown under.
// `--mode sample` builds the sample-vault page (dev/sample.html) instead of
// the app, into dist-sample: browser tests run it under the same policy.
export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: mode === 'sample' ? 'dist-sample' : 'dist',
    emptyOutDir: true,
    ...(mode === 'sample' ? { rolldownOptions: { input: 'dev/sample.html' } } : {}),
    // The page runs under a content-security policy without 'unsafe-inline':
    // never inline assets as data: URLs into scripts or styles.
    assetsInlineLimit: 0,
    // The source editor with its language data is one chunk loaded on demand.
    chunkSizeWarningLimit: 700,
  },
  // The preview serves the build under the window's application policy, so a
  // violation shows up in a browser before it shows up in the window.
  preview: {
    headers: {
      'Content-Security-Policy':
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
}))
