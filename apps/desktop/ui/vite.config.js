import { defineConfig } from 'vite';

// The shell embeds dist/ at build time under fixed names, so the built files
// carry no content hashes. Everything is one script and one style sheet, both
// external: the page's policy allows no inline script.
export default defineConfig({
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    target: 'es2020',
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) => (asset.name?.endsWith('.css') ? 'assets/index.css' : 'assets/[name][extname]'),
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.js'],
  },
});
