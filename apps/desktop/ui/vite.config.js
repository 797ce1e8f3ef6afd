import { defineConfig } from 'vite';

// The shell embeds dist/ at build time under fixed names, so the built files
// carry no content hashes. Everything is one script and one style sheet, both
// external: the page's policy allows no inline script.
// The page and its two files share one origin; a CORS-mode request for them
// would only add a way to fail under the shell's own URI scheme.
const sameOriginAssets = {
  name: 'tidewell-same-origin-assets',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replace(/ crossorigin(?=[ >])/g, ''),
  },
};

export default defineConfig({
  plugins: [sameOriginAssets],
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
