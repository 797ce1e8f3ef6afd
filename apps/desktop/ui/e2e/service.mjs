// End to end: the page embedded in the program, in Debian's Chromium, against
// tidewell-test-host, which serves it as the program does and runs the real
// service on temporary folders (HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME all inside one fresh folder). Walks onboarding, the scan,
// Overview, Version history with its preview and comparison, both restores,
// Ghost Finder, Settings (exclusion through the scripted folder picker, quota,
// launch at login, Optimize storage), a failing command's toast, and a file
// whose name is markup. Leaves a screenshot of every step in OUTPUT_DIR.
//
// Usage: node e2e/service.mjs PATH_TO_TIDEWELL_TEST_HOST [OUTPUT_DIR]
// Exits 77 (skipped) when Chromium or the page's packages are missing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, CHROMIUM_ARGS, startHost, until } from './host.mjs';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.error(`skipped: the page's packages are not installed (npm ci): ${error.message}`);
  process.exit(77);
}

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const GIB = 1024 ** 3;
const MARKUP_NAME = '<b>x&amp;"y".txt';
const POLL_MS = 1500;

// The width the search field's placeholder needs, in its own font, and the
// width the field has for it (runs in the page).
function placeholderRoom(input) {
  const style = getComputedStyle(input, '::placeholder');
  const box = getComputedStyle(input);
  const context = document.createElement('canvas').getContext('2d');
  context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  context.letterSpacing = style.letterSpacing;
  const needed = context.measureText(input.placeholder).width;
  const available = input.clientWidth - parseFloat(box.paddingLeft) - parseFloat(box.paddingRight);
  return { needed, available };
}

async function run(hostBinary, outputDir) {
  fs.mkdirSync(outputDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-e2e-'));
  const home = path.join(work, 'home');
  const docs = path.join(home, 'Documents');
  const configHome = path.join(home, '.config');
  const appData = path.join(home, '.local', 'share', 'app.tidewell.utility');
  const autostartEntry = path.join(configHome, 'autostart', 'app.tidewell.utility.desktop');
  fs.mkdirSync(path.join(docs, 'private'), { recursive: true });
  const notes = path.join(docs, 'notes.txt');
  const keep = path.join(docs, 'keep.txt');
  const markup = path.join(docs, MARKUP_NAME);
  fs.writeFileSync(notes, 'first line\nsecond line\n');
  fs.writeFileSync(keep, 'keep me\n');
  fs.writeFileSync(markup, 'markup name\n');
  fs.writeFileSync(path.join(docs, 'private', 'secret.txt'), 'secret\n');

  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: configHome,
  };
  const host = await startHost(hostBinary, env);
  const problems = [];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1120, height: 760 },
    args: CHROMIUM_ARGS,
  });
  let step = 0;
  const page = context.pages()[0] ?? (await context.newPage());
  const shot = async (name) =>
    page.screenshot({ path: path.join(outputDir, `${String(++step).padStart(2, '0')}-${name}.png`) });
  const dialogs = [];
  try {
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    // Chromium logs every 400 and 500 answer; the one refused command is expected.
    const failedAnswers = [];
    page.on('console', (message) => {
      if (message.type() !== 'error') return;
      if (/status of (400|500)/.test(message.text())) failedAnswers.push(message.text());
      else problems.push(`console error: ${message.text()}`);
    });
    page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.accept();
    });
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`csp violation: ${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    // The page's timers (the status poll, toasts) run only when the test moves
    // the clock.
    await page.clock.install();
    const poll = () => page.clock.runFor(POLL_MS);
    // The toast that begins with prefix (an earlier one may still be shown).
    const toast = async (prefix) => {
      const handle = await page.waitForFunction(
        (start) => [...document.querySelectorAll('.toast')].find((t) => t.textContent.startsWith(start))?.textContent,
        prefix,
      );
      return handle.jsonValue();
    };
    const nav = async (view, title) => {
      await page.click(`.nav-item[data-view="${view}"]`);
      await page.waitForFunction((text) => document.querySelector('.header h1')?.textContent === text, title);
    };
    // A successful save draws the Settings view again: wait for the new one.
    const saveSettings = async () => {
      await page.evaluate(() => {
        document.querySelector('.settings').dataset.old = '1';
      });
      await page.click('#save-settings');
      await page.waitForSelector('.settings:not([data-old])');
    };
    const versions = async (file) => (await host.invoke('version_history', { path: file })).length;
    // The list follows the search field after a pause in typing.
    const search = async (query) => {
      await page.fill('#history-search', query);
      await page.waitForFunction((q) => document.getElementById('history-files')?.dataset.query === q, query);
    };

    // Onboarding: the suggested Documents folder is listed and checked.
    await page.goto(`${host.url}?token=${host.token}`);
    await page.waitForSelector('.onboarding');
    assert.deepEqual(await page.$$eval('.folder-check', (boxes) => boxes.map((b) => [b.dataset.path, b.checked])), [
      [docs, true],
    ]);
    await shot('onboarding');
    await page.click('#start-protection');
    await page.waitForSelector('.frame');
    await until('scan done banner', async () => {
      await poll();
      return page.$('.banner.scan.done');
    });
    await until('overview rows', async () => {
      await poll();
      return (await page.$$('#recent-files .file-row')).length === 4;
    });
    assert.equal(await page.textContent('#protected-files-count'), '4');
    assert.equal(await page.textContent('#recovery-points-count'), '4');
    const rowNames = await page.$$eval('#recent-files .file-row', (rows) => rows.map((row) => row.textContent));
    assert.ok(
      rowNames.some((text) => text.includes(MARKUP_NAME)),
      rowNames.join(' | '),
    );
    assert.equal(await page.$('#recent-files b'), null);
    await shot('overview');

    // Two edits, each waited for in the store.
    fs.writeFileSync(notes, 'first line\nsecond line changed\n');
    await until('second version', async () => (await versions(notes)) === 2);
    fs.writeFileSync(notes, 'first line\nsecond line changed\nthird line\n');
    await until('third version', async () => (await versions(notes)) === 3);

    await page.click(`#recent-files .file-row:has-text("notes.txt")`).catch(async () => {
      await poll();
      await page.click(`#recent-files .file-row:has-text("notes.txt")`);
    });
    await page.waitForFunction(() => document.querySelectorAll('#timeline .version').length === 3);
    await page.waitForSelector('#preview-text');
    assert.equal(await page.textContent('#preview-text'), 'first line\nsecond line changed\nthird line\n');
    await shot('history-preview');
    await page.click('.tab[data-tab="compare"]');
    await page.waitForSelector('#preview-compare:not([hidden])');
    const diff = await page.$$eval('#preview-compare .diff-line', (lines) =>
      lines.map((l) => l.className + ':' + l.textContent),
    );
    assert.ok(
      diff.some((line) => /(added|removed):.third line/.test(line)),
      diff.join(' | '),
    );
    await shot('history-compare');

    // Restore the oldest version in place (the question accepted), then as a copy.
    await page.click('#timeline .version:last-child');
    await page.waitForFunction(
      () => document.querySelector('#preview-text')?.textContent === 'first line\nsecond line\n',
    );
    await page.click('#restore');
    assert.equal(
      await toast('Version restored.'),
      'Version restored. The previous file contents were preserved as a recovery point.',
    );
    assert.match(dialogs.at(-1), /^Restore this version over notes\.txt\?/);
    assert.equal(fs.readFileSync(notes, 'utf8'), 'first line\nsecond line\n');
    await page.waitForFunction(() => document.querySelectorAll('#timeline .version').length === 4);
    await shot('history-restored');
    await page.click('#timeline .version:last-child');
    await page.waitForFunction(
      () => document.querySelector('#preview-text')?.textContent === 'first line\nsecond line\n',
    );
    await page.click('#restore-copy');
    assert.equal(await toast('Restored as'), 'Restored as notes (restored).txt');
    assert.equal(fs.readFileSync(path.join(docs, 'notes (restored).txt'), 'utf8'), 'first line\nsecond line\n');

    // The markup name stays text in the history list, timeline and preview.
    await search('amp');
    await page.click('.history-file');
    await page.waitForFunction((name) => document.querySelector('.timeline-name')?.textContent === name, MARKUP_NAME);
    await page.waitForFunction((name) => document.querySelector('.preview-name')?.textContent === name, MARKUP_NAME);
    assert.equal(await page.textContent('#preview-text'), 'markup name\n');
    assert.equal(await page.$('#view-root b'), null);
    await shot('history-markup-name');

    // The search field's placeholder fits the file column whole, in a wide
    // window and below 980 px, where the column is narrower.
    await search('');
    for (const width of [1120, 960]) {
      await page.setViewportSize({ width, height: 760 });
      const room = await page.$eval('#history-search', placeholderRoom);
      assert.ok(room.needed <= room.available, `placeholder at ${width} px: ${JSON.stringify(room)}`);
      await shot(`history-search-${width}`);
    }
    await page.setViewportSize({ width: 1120, height: 760 });

    // A long text scrolled to its end: another version, then another file,
    // each starts at the top of the preview column.
    const long = path.join(docs, 'long.txt');
    const longText = (mark) => Array.from({ length: 400 }, (_, i) => `${mark} line ${i}`).join('\n');
    fs.writeFileSync(long, longText('first'));
    await until('long text', async () => (await versions(long)) === 1);
    fs.writeFileSync(long, longText('second'));
    await until('long text changed', async () => (await versions(long)) === 2);
    await nav('history', 'Version history');
    await search('long');
    await page.click('.history-file');
    await page.waitForFunction(() => document.querySelector('#preview-text')?.textContent.startsWith('second'));
    const scrolledToEnd = async () => {
      await page.$eval('#preview', (column) => column.scrollTo(0, column.scrollHeight));
      assert.ok((await page.$eval('#preview', (column) => column.scrollTop)) > 1000, 'the preview scrolls');
    };
    await scrolledToEnd();
    await page.click('#timeline .version:last-child');
    await page.waitForFunction(() => document.querySelector('#preview-text')?.textContent.startsWith('first'));
    assert.equal(await page.$eval('#preview', (column) => column.scrollTop), 0, 'another version starts at the top');
    await shot('history-long-text');
    await scrolledToEnd();
    await search('notes.txt');
    await page.click('.history-file');
    await page.waitForFunction(() => document.querySelector('.preview-name')?.textContent === 'notes.txt');
    assert.equal(await page.$eval('#preview', (column) => column.scrollTop), 0, 'another file starts at the top');

    // Many files: the list draws the rows in sight, scrolling draws the later
    // ones, a click moves the selection, the search narrows the list.
    const many = path.join(docs, 'many');
    fs.mkdirSync(many);
    for (let i = 0; i < 200; i += 1)
      fs.writeFileSync(path.join(many, `item-${String(i).padStart(3, '0')}.txt`), `${i}\n`);
    const manyPaths = async () =>
      (await host.invoke('list_tracked_files')).map((row) => row.current_path).filter((p) => p.startsWith(many));
    await until('the many files', async () => (await manyPaths()).length === 200, 60000);
    const listed = await manyPaths();
    await nav('history', 'Version history');
    await search('item-');
    const drawnPaths = () => page.$$eval('#history-files .history-file', (entries) => entries.map((e) => e.title));
    const top = await drawnPaths();
    assert.deepEqual(top, listed.slice(0, top.length));
    assert.ok(top.length < 60, `only the rows in sight are drawn: ${top.length}`);
    await page.$eval('#history-files', (box) => box.scrollTo(0, box.scrollHeight));
    await page.waitForFunction((last) => {
      const titles = [...document.querySelectorAll('#history-files .history-file')].map((e) => e.title);
      return titles.at(-1) === last;
    }, listed.at(-1));
    const bottom = await drawnPaths();
    assert.ok(!bottom.includes(listed[0]), 'the first rows are let go when scrolled away');
    await shot('history-many-scrolled');
    const target = bottom.at(-3);
    await page.click(`#history-files .history-file[title="${target}"]`);
    await page.waitForFunction(
      (name) => document.querySelector('.timeline-name')?.textContent === name,
      path.basename(target),
    );
    assert.deepEqual(
      await page.$$eval('#history-files .history-file.active', (entries) => entries.map((e) => e.title)),
      [target],
    );
    await search('item-123');
    assert.deepEqual(await drawnPaths(), [path.join(many, 'item-123.txt')]);

    // A deleted file: Ghost Finder, then View & restore.
    fs.rmSync(keep);
    await until('deleted list', async () => (await host.invoke('list_deleted_files')).length === 1);
    await nav('deleted', 'Ghost Finder');
    await page.waitForSelector('.ghost-card');
    assert.equal(await page.textContent('#deleted-count'), '1');
    assert.match(await page.textContent('.ghost-card'), /keep\.txt/);
    await shot('ghost-finder');
    await page.click('.ghost-card button:has-text("View & restore")');
    await page.waitForFunction(() => document.querySelector('.timeline-name')?.textContent === 'keep.txt');
    await page.waitForSelector('#restore');
    await shot('ghost-view-restore');
    await page.click('#restore');
    assert.equal(
      await toast('Version restored.'),
      'Version restored. The previous file contents were preserved as a recovery point.',
    );
    assert.equal(fs.readFileSync(keep, 'utf8'), 'keep me\n');

    // Settings: an exclusion from the picker, a fixed quota, launch at login.
    await nav('settings', 'Settings');
    await host.answerPicker(path.join(docs, 'private'));
    await page.click('#add-exclusion');
    await page.waitForSelector(`#excluded-folders .folder-row:has-text("private")`);
    await page.selectOption('#settings-mode', 'fixed');
    await page.fill('#settings-quota', '3');
    await saveSettings();
    assert.equal(await toast('Settings saved'), 'Settings saved. Protection restarted with the new configuration.');
    const saved = JSON.parse(fs.readFileSync(path.join(appData, 'settings.json'), 'utf8'));
    assert.deepEqual(saved.exclusions, [path.join(docs, 'private')]);
    assert.deepEqual(saved.storage_policy, { FixedBytes: 3 * GIB });
    await shot('settings-saved');

    await page.check('#settings-launch');
    await saveSettings();
    assert.ok(fs.existsSync(autostartEntry), 'autostart entry written');
    assert.match(fs.readFileSync(autostartEntry, 'utf8'), /--background/);
    await shot('settings-launch-on');
    await page.uncheck('#settings-launch');
    await saveSettings();
    assert.equal(JSON.parse(fs.readFileSync(path.join(appData, 'settings.json'), 'utf8')).launch_at_login, false);
    assert.equal(fs.existsSync(autostartEntry), false);

    // A maintenance pass held back by the test: after 300 ms its button shows
    // it is busy while the status poll goes on, until the answer comes.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/invoke/run_maintenance', async (route) => {
      await held;
      await route.continue();
    });
    const statusCalls = [];
    page.on('request', (request) => {
      if (request.url().includes('/invoke/tidewell_status')) statusCalls.push(request.url());
    });
    // The page's clock stands still here, so that only the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    await page.click('#optimize-storage');
    await page.clock.runFor(299);
    assert.equal(await page.$('.busy'), null, 'not busy before 300 ms');
    await page.clock.runFor(1);
    await page.waitForSelector('#optimize-storage.busy[aria-busy="true"]');
    const before = statusCalls.length;
    await poll();
    await until('a status poll beside the held command', async () => statusCalls.length > before);
    assert.ok(await page.$('#optimize-storage.busy'), 'still busy while the command is held');
    await shot('settings-optimize-busy');
    release();
    await page.waitForSelector('.toast:has-text("Maintenance complete")');
    await page.waitForSelector('#optimize-storage:not(.busy):not([aria-busy])');
    await page.unroute('**/invoke/run_maintenance');
    await page.clock.resume();
    await shot('settings-optimized');

    // A refused command: a protected folder that vanished before the save.
    const gone = path.join(home, 'Gone');
    fs.mkdirSync(gone);
    await host.answerPicker(gone);
    await page.click('#add-protected');
    await page.waitForSelector(`#protected-folders .folder-row:has-text("Gone")`);
    fs.rmdirSync(gone);
    await page.click('#save-settings');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.textContent('.toast.error'), `protected folder does not exist: ${gone}`);
    await shot('failing-command-toast');
    assert.equal(failedAnswers.length, 1, failedAnswers.join(' | '));
    await page.clock.runFor(3300);
    assert.equal(await page.$('.toast'), null, 'the toast leaves after 3200 ms');

    await nav('dashboard', 'Overview');
    await page.waitForSelector('#recent-files .file-row');
    await shot('overview-end');
  } catch (error) {
    problems.push(`${error.stack ?? error}`);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    host.child.kill('SIGTERM');
    const { code, signal } = await host.exited;
    if (code !== 0) problems.push(`test host ended with ${code ?? signal}: ${host.stderr()}`);
    fs.rmSync(work, { recursive: true, force: true });
  }
  return problems;
}

const [hostBinary, outputDir = path.join(UI_DIR, 'e2e-output', 'service')] = process.argv.slice(2);
if (!hostBinary) {
  console.error('usage: node e2e/service.mjs PATH_TO_TIDEWELL_TEST_HOST [OUTPUT_DIR]');
  process.exit(2);
}
if (!fs.existsSync(CHROMIUM)) {
  console.error(`skipped: no Chromium at ${CHROMIUM}`);
  process.exit(77);
}
try {
  const problems = await run(path.resolve(hostBinary), path.resolve(outputDir));
  for (const problem of problems) console.error(`e2e: ${problem}`);
  if (problems.length) process.exit(1);
  console.log(`e2e: passed; screenshots in ${outputDir}`);
} catch (error) {
  console.error(`e2e: ${error.stack ?? error}`);
  process.exit(1);
}
