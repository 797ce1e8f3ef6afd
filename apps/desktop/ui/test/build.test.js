// @vitest-environment node
// The shell embeds the built files under fixed names and serves them under a
// policy that allows no inline script.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { build } from 'vite';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
let outDir;

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-ui-build-'));
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
}, 60000);

afterAll(() => {
  fs.rmSync(outDir, { recursive: true, force: true });
});

function listFiles(dir, prefix = '') {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) =>
      entry.isDirectory()
        ? listFiles(path.join(dir, entry.name), `${prefix}${entry.name}/`)
        : [`${prefix}${entry.name}`],
    );
}

test('the build is index.html, one script and one style sheet under fixed names', () => {
  expect(listFiles(outDir).sort()).toEqual(['assets/index.css', 'assets/index.js', 'index.html']);
});

test('index.html names both files from the root, with no inline script or style', () => {
  const html = fs.readFileSync(path.join(outDir, 'index.html'), 'utf8');
  expect(html).toContain('<script type="module" src="/assets/index.js"></script>');
  expect(html).toContain('<link rel="stylesheet" href="/assets/index.css">');
  expect(html).toContain('<main id="app"></main>');
  expect(html).toContain('<html lang="en">');
  expect(html).toContain('<title>Tidewell</title>');
  expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  expect(html).not.toMatch(/<style\b|\sstyle=/);
  expect(html).not.toContain('crossorigin');
});

test('the script writes no markup and loads nothing else', () => {
  const script = fs.readFileSync(path.join(outDir, 'assets/index.js'), 'utf8');
  expect(script).not.toMatch(/innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
  expect(script).not.toMatch(/\bimport\(/);
});
