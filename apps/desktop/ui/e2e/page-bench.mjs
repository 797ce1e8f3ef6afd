// Benchmark of the page at the size of a real home folder, in Debian's
// Chromium against tidewell-test-host: a protected folder of 100,000 text
// files in 5,150 folders, and 3,000 more that were deleted after the first
// scan. Times, over --runs fresh page loads (medians, fastest and slowest):
// page opened to the Overview's rows drawn, the longest task and the service's
// CPU while the Overview stays open, the way to Version history's list drawn
// (with its DOM nodes and the page's memory), each key of a search to the
// redrawn list, a click on a file to its timeline, and Ghost Finder drawn.
// Prints one JSON object per measurement.
//
// Usage: node e2e/page-bench.mjs PATH_TO_TIDEWELL_TEST_HOST [--work DIR] [--runs N]
//        [--open-seconds S] [--shots DIR]
// The folders are made once in DIR (a temporary folder by default, removed
// afterwards) and reused by a later run given the same DIR: the host's store
// there is upgraded by a newer build, so time an older build first.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, sleep, startHost, until } from './host.mjs';

const AREAS = 50;
const BOXES_PER_AREA = 103; // 5,150 folders
const FILES_PER_BOX = 20; // 103,000 files
const DELETED_BOXES = 150; // their 3,000 files are deleted after the scan
const MINUTE = 60_000;

function parseArgs(argv) {
  const options = { work: null, runs: 3, openSeconds: 30, shots: null };
  const [host, ...rest] = argv;
  for (let i = 0; i < rest.length; i += 2) {
    const [key, value] = [rest[i], rest[i + 1]];
    if (value === undefined) throw new Error(`${key} needs a value`);
    if (key === '--work') options.work = path.resolve(value);
    else if (key === '--runs') options.runs = Number(value);
    else if (key === '--open-seconds') options.openSeconds = Number(value);
    else if (key === '--shots') options.shots = path.resolve(value);
    else throw new Error(`unknown option ${key}`);
  }
  if (!host) throw new Error('no test host given');
  return { host: path.resolve(host), ...options };
}

function folders(work) {
  const home = path.join(work, 'home');
  return {
    home,
    protectedFolder: path.join(home, 'Files'),
    ready: path.join(work, 'ready'),
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
    },
  };
}

function boxFolder(root, box) {
  const area = Math.floor(box / BOXES_PER_AREA);
  return path.join(root, `area-${area}`, `box-${box % BOXES_PER_AREA}`);
}

function writeFiles(root) {
  for (let box = 0; box < AREAS * BOXES_PER_AREA; box += 1) {
    const folder = boxFolder(root, box);
    fs.mkdirSync(folder, { recursive: true });
    for (let file = 0; file < FILES_PER_BOX; file += 1) {
      fs.writeFileSync(path.join(folder, `doc-${file}.txt`), `box ${box} file ${file}\nsecond line\n`);
    }
  }
}

// Makes the folders, protects them through the host, waits for the scan, then
// deletes 3,000 files and waits until the store has recorded every deletion.
async function prepare(hostBinary, where) {
  console.error('page-bench: making 103,000 files');
  writeFiles(where.protectedFolder);
  const host = await startHost(hostBinary, where.env);
  try {
    await host.invoke('save_settings', {
      input: {
        onboarding_complete: true,
        protected_roots: [where.protectedFolder],
        storage_mode: 'unbounded',
        custom_quota_bytes: null,
      },
    });
    const started = Date.now();
    await until(
      'the baseline scan',
      async () => {
        const scan = await host.invoke('get_scan_status');
        return !scan.running && scan.completed_at;
      },
      60 * MINUTE,
    );
    console.error(`page-bench: baseline scan took ${Math.round((Date.now() - started) / 1000)} s`);
    for (let box = 0; box < DELETED_BOXES; box += 1) {
      fs.rmSync(boxFolder(where.protectedFolder, box), { recursive: true });
    }
    await until(
      'the deletions recorded',
      async () => (await host.invoke('list_deleted_files')).length >= DELETED_BOXES * FILES_PER_BOX,
      30 * MINUTE,
    );
  } finally {
    host.child.kill('SIGTERM');
    await host.exited;
  }
  fs.writeFileSync(where.ready, 'made\n');
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

async function cpuPercent(pid, ms) {
  const before = cpuTicks(pid);
  await sleep(ms);
  return ((cpuTicks(pid) - before) / TICKS_PER_SECOND / (ms / 1000)) * 100;
}

// The start-up rescan of a restarted host walks every folder: wait until the
// service has been quiet for a few seconds in a row.
async function waitForQuietService(pid) {
  let quiet = 0;
  await until(
    'a quiet service',
    async () => {
      quiet = (await cpuPercent(pid, 1000)) < 3 ? quiet + 1 : 0;
      return quiet >= 3;
    },
    30 * MINUTE,
  );
}

// Resident memory of the renderer processes of the Chromium whose profile is
// `profile` (every descendant of its browser process started as a renderer).
function rendererMegabytes(profile) {
  const processes = fs
    .readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((pid) => {
      try {
        const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        return { pid: Number(pid), parent, cmdline };
      } catch {
        return null;
      }
    })
    .filter(Boolean);
  const browser = processes.find(
    (p) => p.cmdline.includes(`--user-data-dir=${profile}`) && !p.cmdline.includes('--type='),
  );
  if (!browser) return null;
  const family = new Set([browser.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of processes) {
      if (!family.has(p.pid) && family.has(p.parent)) {
        family.add(p.pid);
        grew = true;
      }
    }
  }
  let kib = 0;
  for (const p of processes) {
    if (!family.has(p.pid) || !p.cmdline.includes('--type=renderer')) continue;
    const status = fs.readFileSync(`/proc/${p.pid}/status`, 'utf8');
    kib += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  }
  return kib / 1024;
}

// In the page: every long task, and the time at which a change to a part of
// the page has been drawn (the second animation frame after the change: the
// first runs before the frame's layout, the second after it was painted).
function pageProbes() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, ms: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  window.__drawnAfter = (selector, since, condition) =>
    new Promise((resolve) => {
      const check = () => {
        const node = document.querySelector(selector);
        if (!node || !condition(node)) return false;
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - since)));
        return true;
      };
      if (check()) return;
      const observer = new MutationObserver(() => {
        if (check()) observer.disconnect();
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
}

// Evaluated as an expression by the debugger, which the page's content
// security policy does not govern (the page itself may not build functions).
async function drawn(page, selector, since, condition) {
  return page.evaluate(`window.__drawnAfter(${JSON.stringify(selector)}, ${since}, (node) => ${condition})`);
}

async function longestTask(page, fromMs) {
  return page.evaluate((from) => {
    const tasks = window.__longTasks.filter((task) => task.start >= from);
    return tasks.reduce((longest, task) => Math.max(longest, task.ms), 0);
  }, fromMs);
}

// The page's clock now.
const now = (page) => page.evaluate(() => performance.now());

async function oneRun(options, host, run) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-page-bench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1120, height: 760 },
    args: [...CHROMIUM_ARGS, '--enable-precise-memory-info'],
  });
  const figures = {};
  const shot = async (name) => {
    if (options.shots) await page.screenshot({ path: path.join(options.shots, `run${run}-${name}.png`) });
  };
  const page = context.pages()[0] ?? (await context.newPage());
  try {
    page.setDefaultTimeout(10 * MINUTE);
    await page.addInitScript(pageProbes);
    const opened = Date.now();
    await page.goto(`${host.url}?token=${host.token}`);
    await page.waitForFunction(() => document.querySelectorAll('#recent-files .file-row').length === 8, null, {
      polling: 'raf',
    });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    figures.overview_drawn_ms = Date.now() - opened;
    await shot('overview');

    const openFrom = await now(page);
    figures.service_cpu_percent_overview_open = await cpuPercent(host.child.pid, options.openSeconds * 1000);
    figures.longest_task_ms_overview_open = await longestTask(page, openFrom);

    let since = await now(page);
    await page.click('.nav-item[data-view="history"]');
    figures.history_list_drawn_ms = await drawn(page, '#history-files', since, 'node.querySelector(".history-file")');
    await page.waitForSelector('#timeline .version');
    await shot('history');
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = await cdp.send('Performance.getMetrics');
    const metric = (name) => metrics.metrics.find((m) => m.name === name)?.value ?? null;
    figures.history_dom_nodes = metric('Nodes');
    figures.history_js_heap_mb = metric('JSHeapUsedSize') / 1024 / 1024;
    figures.history_renderer_rss_mb = rendererMegabytes(profile);

    // Each key of "box-7", once the list has been drawn for the one before.
    const keys = [];
    await page.click('#history-search');
    let query = '';
    for (const key of 'box-7') {
      query += key;
      since = await now(page);
      await page.keyboard.press(key);
      keys.push(
        await drawn(
          page,
          '#history-files',
          since,
          `(node.dataset.query ?? document.querySelector('#history-search').value) === ${JSON.stringify(query)}`,
        ),
      );
      await sleep(200);
    }
    figures.search_key_ms = keys;
    await shot('search');

    // A click on a file whose name is not the one shown in the timeline.
    const target = await page.evaluateHandle(() => {
      const shownName = document.querySelector('#timeline .timeline-name')?.textContent;
      return [...document.querySelectorAll('#history-files .history-file')].find(
        (entry) => entry.querySelector('.file-name')?.textContent !== shownName,
      );
    });
    const name = await target.evaluate((entry) => entry.querySelector('.file-name').textContent);
    since = await now(page);
    await target.click();
    figures.click_to_timeline_ms = await drawn(
      page,
      '#timeline',
      since,
      `node.querySelector(".timeline-name")?.textContent === ${JSON.stringify(name)} && node.querySelector(".version") !== null`,
    );
    await shot('timeline');

    since = await now(page);
    await page.click('.nav-item[data-view="deleted"]');
    figures.ghost_finder_drawn_ms = await drawn(
      page,
      '.view-deleted',
      since,
      'node.querySelector(".ghost-card") !== null',
    );
    figures.ghost_finder_count = await page.textContent('#deleted-count');
    await shot('ghost-finder');
    figures.longest_task_ms = await longestTask(page, 0);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return figures;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  const median = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  const round = (value) => Math.round(value * 10) / 10;
  return { median: round(median), min: round(sorted[0]), max: round(sorted.at(-1)), runs: sorted.length };
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(CHROMIUM)) {
    console.error(`skipped: no Chromium at ${CHROMIUM}`);
    process.exit(77);
  }
  const temporary = options.work === null;
  const work = options.work ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-page-bench-work-'));
  if (options.shots) fs.mkdirSync(options.shots, { recursive: true });
  const where = folders(work);
  try {
    if (!fs.existsSync(where.ready)) await prepare(options.host, where);
    const host = await startHost(options.host, where.env);
    const runs = [];
    try {
      await waitForQuietService(host.child.pid);
      console.log(
        JSON.stringify({ measurement: 'service_cpu_percent_idle', value: await cpuPercent(host.child.pid, 10_000) }),
      );
      for (let run = 1; run <= options.runs; run += 1) {
        const figures = await oneRun(options, host, run);
        console.error(`page-bench: run ${run}: ${JSON.stringify(figures)}`);
        runs.push(figures);
      }
    } finally {
      host.child.kill('SIGTERM');
      await host.exited;
    }
    for (const key of Object.keys(runs[0])) {
      const values = runs.flatMap((figures) => figures[key]);
      if (values.every((value) => typeof value === 'number')) {
        console.log(JSON.stringify({ measurement: key, ...summary(values) }));
      } else {
        console.log(JSON.stringify({ measurement: key, values }));
      }
    }
  } finally {
    if (temporary) fs.rmSync(work, { recursive: true, force: true });
  }
}

await main();
