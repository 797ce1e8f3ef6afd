// A stand-in for the program behind the page's bridge: it answers through the
// same WebKit message handler the real program registers, from a table of
// command handlers, and records every call.
import { vi } from 'vitest';

export const GIB = 1024 ** 3;

export function scanStatus(overrides = {}) {
  return {
    running: false,
    outcome: 'idle',
    discovered_files: 0,
    processed_files: 0,
    snapshot_files: 0,
    skipped_files: 0,
    failed_files: 0,
    processed_bytes: 0,
    current_path: null,
    last_error: null,
    completed_at: null,
    ...overrides,
  };
}

export function statusReport(overrides = {}) {
  return {
    free_bytes: 120 * GIB,
    total_bytes: 500 * GIB,
    effective_quota_bytes: 10 * GIB,
    recommended_quota_bytes: 10 * GIB,
    safety_reserve_bytes: 50 * GIB,
    storage_used_bytes: 3 * GIB,
    watched_roots: ['/home/u/Documents'],
    unavailable_watch_roots: [],
    watcher_error: null,
    engine_running: true,
    onboarding_complete: true,
    scan: scanStatus(),
    ...overrides,
  };
}

export function settingsView(overrides = {}) {
  return {
    onboarding_complete: true,
    protected_roots: ['/home/u/Documents'],
    exclusions: [],
    storage_mode: 'automatic',
    custom_quota_bytes: null,
    launch_at_login: false,
    ...overrides,
  };
}

export function trackedRow(path, overrides = {}) {
  return {
    logical_file_id: `id-${path}`,
    current_path: path,
    deleted: false,
    currently_protected: true,
    version_count: 1,
    latest_captured_at: '2026-12-17T10:00:00+00:00',
    latest_size: 100,
    ...overrides,
  };
}

export function versionRow(id, path, overrides = {}) {
  return {
    version_id: id,
    logical_file_id: 'f',
    path,
    file_size: 10,
    captured_at: '2026-12-17T10:00:00+00:00',
    modified_at: null,
    is_deleted: false,
    ...overrides,
  };
}

// Answers for a set-up page with one protected folder; tests replace some.
export function hostHandlers(overrides = {}) {
  return {
    get_settings: () => settingsView(),
    tidewell_status: () => statusReport(),
    list_tracked_files: () => [],
    list_deleted_files: () => [],
    version_history: () => [],
    suggested_roots: () => ['/home/u/Desktop', '/home/u/Documents', '/home/u/Downloads', '/home/u/Music'],
    pause_engine: () => null,
    resume_engine: () => null,
    ...overrides,
  };
}

// The Overview's summary of a tracked-file list, as the service builds it: the
// rows that are not deleted and are protected, counted, their versions summed,
// the first `newest` of them; asked with the token of an equal list, only
// that nothing changed.
export function summarize(rows, { newest, since }) {
  const token = JSON.stringify(rows);
  if (since === token) return { change_token: token, unchanged: true };
  const shown = rows.filter((row) => !row.deleted && row.currently_protected);
  return {
    change_token: token,
    unchanged: false,
    protected_files: shown.length,
    recovery_points: shown.reduce((sum, row) => sum + row.version_count, 0),
    newest: shown.slice(0, newest),
  };
}

export function installHost(handlers) {
  const calls = [];
  const host = { calls, handlers };
  window.webkit = {
    messageHandlers: {
      tidewell: {
        async postMessage(text) {
          const { command, args } = JSON.parse(text);
          calls.push({ command, args });
          const handler = handlers[command];
          if (!handler) throw `unknown command ${command}`;
          let result = await handler(args);
          if (command === 'list_tracked_files' && args?.newest !== undefined) result = summarize(result, args);
          return JSON.stringify(result ?? null);
        },
      },
    },
  };
  host.count = (command) => calls.filter((call) => call.command === command).length;
  host.last = (command) => calls.filter((call) => call.command === command).at(-1);
  return host;
}

// A fresh page: new module instances (so new page state) over an empty document.
let current = null;

export async function bootPage() {
  current?.stopPolling();
  vi.resetModules();
  document.body.replaceChildren();
  const app = document.createElement('main');
  app.id = 'app';
  document.body.append(app);
  const { boot } = await import('../src/boot.js');
  const shell = await import('../src/shell.js');
  const { state } = await import('../src/state.js');
  current = shell;
  await boot();
  return { shell, state };
}

export function closePage() {
  current?.stopPolling();
  current = null;
  document.body.replaceChildren();
  // What a page remembers for the next one stays with this test.
  sessionStorage.clear();
  delete window.webkit;
}

// Lets every pending answer and the code awaiting it run.
export async function settle() {
  for (let i = 0; i < 100; i += 1) await Promise.resolve();
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function text(selector) {
  return document.querySelector(selector)?.textContent ?? null;
}

export function toastText() {
  return [...document.querySelectorAll('.toast')].map((node) => node.textContent);
}
