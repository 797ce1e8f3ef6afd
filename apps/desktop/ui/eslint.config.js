// Lint rules for the page, its tests and its end-to-end runs. Formatting is
// Prettier's job (scripts/ui-test.sh runs both); these rules catch mistakes.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['src/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['test/**/*.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node, jsdom: 'readonly' } },
  },
  {
    files: ['vite.config.js', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
  {
    // Their callbacks into the page run in the browser.
    files: ['e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      eqeqeq: ['error', 'always'],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  {
    // The views get the page shell as a parameter: importing it (or the state
    // it keeps) would tie them in a circle with the shell that loads them.
    files: ['src/views/**/*.js'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['../shell.js', '../state.js', '../boot.js', '../header.js'], message: 'use the shell parameter' },
          ],
        },
      ],
    },
  },
];
