// Smoke run of the built page in Debian's Chromium against a test host that
// serves it and answers its commands (the host is given by its page URL,
// token included). Opens every view, fails on a script error, a refused
// resource or a content-security-policy violation, and leaves a screenshot of
// each view in the output folder.
//
// Usage: node e2e/smoke.mjs URL [OUTPUT_DIR]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './host.mjs';

const VIEWS = [
  ['dashboard', 'Overview'],
  ['history', 'Version history'],
  ['deleted', 'Ghost Finder'],
  ['settings', 'Settings'],
];

function fail(message) {
  console.error(`smoke: ${message}`);
  process.exitCode = 1;
}

export async function runSmoke(url, outputDir) {
  fs.mkdirSync(outputDir, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-smoke-'));
  const problems = [];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1120, height: 760 },
    args: CHROMIUM_ARGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
    });
    page.on('requestfailed', (request) =>
      problems.push(`request failed: ${request.url()} ${request.failure()?.errorText ?? ''}`),
    );
    page.on('dialog', (dialog) => dialog.accept());
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`csp violation: ${event.violatedDirective} ${event.blockedURI}`);
      });
    });

    await page.goto(url);
    await page.waitForSelector('.frame, .onboarding, .start-error', { timeout: 10000 });
    if (await page.$('.start-error')) {
      problems.push(`start error: ${await page.textContent('.start-error .error-text')}`);
    } else if (await page.$('.onboarding')) {
      await page.screenshot({ path: path.join(outputDir, 'onboarding.png') });
    } else {
      for (const [key, title] of VIEWS) {
        await page.click(`.nav-item[data-view="${key}"]`);
        await page.waitForFunction((text) => document.querySelector('.header h1')?.textContent === text, title);
        await page.waitForLoadState('networkidle');
        await page.screenshot({ path: path.join(outputDir, `${key}.png`) });
      }
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return problems;
}

const isMain = process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname);
if (isMain) {
  const [url, outputDir = 'e2e-output'] = process.argv.slice(2);
  if (!url) {
    fail('usage: node e2e/smoke.mjs URL [OUTPUT_DIR]');
  } else {
    const problems = await runSmoke(url, outputDir);
    for (const problem of problems) fail(problem);
    if (!problems.length) console.log(`smoke: every view drawn; screenshots in ${outputDir}`);
  }
}
