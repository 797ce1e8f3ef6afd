// @vitest-environment jsdom
// Work in progress: a control whose command has not answered after 300 ms
// shows it is busy until the answer comes, while the status poll goes on.
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  bootPage,
  closePage,
  deferred,
  hostHandlers,
  installHost,
  scanStatus,
  settle,
  statusReport,
  trackedRow,
  versionRow,
} from './fake-host.js';

afterEach(() => {
  closePage();
  vi.useRealTimers();
});

const FILE = '/home/u/notes.txt';
const OTHER = '/home/u/plan.txt';

function pageHost() {
  return installHost(
    hostHandlers({
      tidewell_status: () => statusReport({ scan: scanStatus({ running: true, outcome: 'running' }) }),
      list_tracked_files: () => [trackedRow(FILE), trackedRow(OTHER)],
      version_history: ({ path }) => [versionRow('v2', path), versionRow('v1', path)],
      preview_version: () => ({ kind: 'unsupported', extension: 'txt', size: 10 }),
      restore_as_copy: () => '/home/u/notes (1).txt',
      cancel_initial_scan: () => null,
      run_maintenance: () => ({ action_required: false, storage_after_bytes: 0 }),
    }),
  );
}

async function click(selector) {
  document.querySelector(selector).click();
  await vi.advanceTimersByTimeAsync(0);
}

const busyNow = () => [...document.querySelectorAll('.busy')];

describe('work in progress', () => {
  // [what, the command held, view to open first, what to click, the control that shows the work]
  test.each([
    ['the protection toggle', 'pause_engine', null, '#engine-toggle', '#engine-toggle'],
    ["a view's navigation button", 'list_deleted_files', null, '[data-view="deleted"]', '[data-view="deleted"]'],
    ['a file of the history list', 'version_history', 'history', '.history-file:not(.active)', '.history-file.active'],
    ['a timeline entry', 'preview_version', 'history', '.version:not(.selected)', '.version.selected'],
    ['Restore as copy', 'restore_as_copy', 'history', '#restore-copy', '#restore-copy'],
    ['Optimize storage', 'run_maintenance', 'settings', '#optimize-storage', '#optimize-storage'],
    [
      "the scan's Cancel, drawn anew by every poll",
      'cancel_initial_scan',
      null,
      '#scan-widget .btn',
      '#scan-widget .btn',
    ],
  ])('%s', async (_, command, view, clicked, control) => {
    vi.useFakeTimers();
    const host = pageHost();
    await bootPage();
    if (view) await click(`[data-view="${view}"]`);
    const held = deferred();
    const answer = host.handlers[command];
    host.handlers[command] = (args) => held.promise.then(() => answer(args));

    await click(clicked);
    await vi.advanceTimersByTimeAsync(298);
    expect(busyNow()).toEqual([]);
    await vi.advanceTimersByTimeAsync(2);
    expect(busyNow()).toEqual([document.querySelector(control)]);
    expect(document.querySelector(control).getAttribute('aria-busy')).toBe('true');

    const polls = host.count('tidewell_status');
    await vi.advanceTimersByTimeAsync(1500 * 2);
    expect(host.count('tidewell_status')).toBe(polls + 2);
    expect(busyNow()).toEqual([document.querySelector(control)]);

    held.resolve();
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(busyNow()).toEqual([]);
    expect(document.querySelector('[aria-busy]')).toBeNull();
  });

  test('an answer within 300 ms never marks the control', async () => {
    vi.useFakeTimers();
    const host = pageHost();
    await bootPage();
    const held = deferred();
    host.handlers.pause_engine = () => held.promise;
    const marked = [];
    new MutationObserver((changes) => {
      for (const change of changes) if (change.target.classList?.contains('busy')) marked.push(change.target);
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });

    await click('#engine-toggle');
    await vi.advanceTimersByTimeAsync(250);
    held.resolve(null);
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(host.count('pause_engine')).toBe(1);
    expect(marked).toEqual([]);
    expect(busyNow()).toEqual([]);
  });

  test('a refused command ends the busy state too', async () => {
    vi.useFakeTimers();
    const host = pageHost();
    await bootPage();
    await click('[data-view="history"]');
    const held = deferred();
    host.handlers.restore_as_copy = () => held.promise;
    await click('#restore-copy');
    await vi.advanceTimersByTimeAsync(300);
    expect(busyNow()).toEqual([document.getElementById('restore-copy')]);
    held.reject('disk <full>');
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(busyNow()).toEqual([]);
    expect(document.getElementById('restore-copy').disabled).toBe(false);
  });
});
