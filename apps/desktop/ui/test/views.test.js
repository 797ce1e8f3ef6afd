// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  bootPage,
  closePage,
  GIB,
  hostHandlers,
  installHost,
  scanStatus,
  settingsView,
  settle,
  statusReport,
  text,
  toastText,
  trackedRow,
  versionRow,
} from './fake-host.js';

afterEach(() => {
  closePage();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function openView(key) {
  document.querySelector(`.nav-item[data-view="${key}"]`).click();
  await settle();
}

const HOSTILE = '/home/u/<img src=x onerror="alert(1)">&amp; "q".txt';

describe('Overview', () => {
  test('counts protected files only, lists the 8 latest, and shows every text as text', async () => {
    const rows = [
      trackedRow(HOSTILE, { version_count: 3 }),
      ...Array.from({ length: 9 }, (_, i) => trackedRow(`/home/u/f${i}.txt`, { version_count: 2 })),
      trackedRow('/home/u/gone.txt', { deleted: true, version_count: 50 }),
      trackedRow('/elsewhere/outside.txt', { currently_protected: false, version_count: 70 }),
    ];
    installHost(hostHandlers({ list_tracked_files: () => rows }));
    await bootPage();
    expect(text('#protected-files-count')).toBe('10');
    expect(text('#recovery-points-count')).toBe('21');
    const listed = [...document.querySelectorAll('#recent-files .file-row')];
    expect(listed).toHaveLength(8);
    expect(listed[0].querySelector('.file-name').textContent).toBe('<img src=x onerror="alert(1)">&amp; "q".txt');
    expect(listed[0].querySelector('.path').textContent).toBe('/home/u');
    expect(listed[0].textContent).toContain('3 versions');
    expect(document.querySelector('img')).toBeNull();
    expect(listed.map((row) => row.querySelector('.file-name').textContent)).not.toContain('gone.txt');
  });

  test('no protected files: the empty text', async () => {
    installHost(hostHandlers());
    await bootPage();
    expect(text('#recent-files')).toBe('No protected versions yet. Initial indexing will populate this list.');
  });

  test('storage figures, meter and limit', async () => {
    installHost(
      hostHandlers({
        tidewell_status: () =>
          statusReport({ storage_used_bytes: 5 * GIB, effective_quota_bytes: 20 * GIB, free_bytes: 100 * GIB }),
      }),
    );
    await bootPage();
    expect(text('#storage-used')).toBe('5.0 GB');
    expect(text('#storage-limit')).toBe('of 20 GB');
    expect(document.getElementById('storage-meter').style.width).toBe('25%');
    expect(document.body.textContent).toContain('100 GB disk free');
    expect(document.body.textContent).toContain('1 watched folders');
  });

  test('an unlimited quota: "No fixed quota" and an empty meter', async () => {
    installHost(
      hostHandlers({
        get_settings: () => settingsView({ storage_mode: 'unbounded' }),
        // eslint-disable-next-line no-loss-of-precision -- the largest u64 as JSON parsing rounds it
        tidewell_status: () => statusReport({ effective_quota_bytes: 18446744073709551615 }),
      }),
    );
    await bootPage();
    expect(text('#storage-limit')).toBe('No fixed quota');
    expect(document.getElementById('storage-meter').style.width).toBe('');
  });

  test('warning banners carry folder and error texts as text', async () => {
    installHost(
      hostHandlers({
        tidewell_status: () =>
          statusReport({ unavailable_watch_roots: ['/mnt/<usb>', '/mnt/b&c'], watcher_error: 'watch /x: <ENOSPC>' }),
      }),
    );
    await bootPage();
    const banners = [...document.querySelectorAll('.banner.warning')].map((b) => b.textContent);
    expect(banners).toEqual([
      '!Some protected folders are unavailable/mnt/<usb> \u00B7 /mnt/b&c \u00B7 Healthy folders remain ' +
        'protected. After reconnecting the volume, pause and resume protection to register it again.',
      '!Filesystem watcher reported an errorwatch /x: <ENOSPC>',
    ]);
    expect(document.querySelector('usb, ENOSPC')).toBeNull();
  });

  test.each([
    ['idle', scanStatus(), ''],
    [
      'running',
      scanStatus({
        running: true,
        outcome: 'running',
        processed_files: 1234,
        processed_bytes: 2048,
        current_path: '/home/u/<b>.txt',
      }),
      'Building your private baseline\u20261,234 files \u00B7 2.0 KB \u00B7 <b>.txtCancel',
    ],
    [
      'running, no path',
      scanStatus({ running: true, outcome: 'running' }),
      'Building your private baseline\u20260 files \u00B7 0 B \u00B7 ScanningCancel',
    ],
    [
      'succeeded',
      scanStatus({
        outcome: 'succeeded',
        snapshot_files: 1500,
        processed_bytes: 1024,
        completed_at: '2026-12-17T10:00:00Z',
      }),
      '\u2713Baseline protection is ready1,500 files captured \u00B7 1.0 KB processed',
    ],
    [
      'cancelled',
      scanStatus({
        outcome: 'cancelled',
        snapshot_files: 2,
        failed_files: 1,
        processed_bytes: 10,
        completed_at: '2026-12-17T10:00:00Z',
      }),
      '\u25A0Baseline scan cancelled2 captured \u00B7 1 failed \u00B7 10 B processedRetry baseline',
    ],
    [
      'failed',
      scanStatus({ outcome: 'failed', last_error: '<disk> gone', completed_at: '2026-12-17T10:00:00Z' }),
      '!Baseline scan failed0 captured \u00B7 0 failed \u00B7 0 B processed \u00B7 <disk> goneRetry baseline',
    ],
    [
      'partial',
      scanStatus({
        outcome: 'partial',
        failed_files: 3,
        last_error: '/a: denied',
        completed_at: '2026-12-17T10:00:00Z',
      }),
      '!Baseline completed with some files unavailable0 captured \u00B7 3 failed \u00B7 0 B processed \u00B7 ' +
        'Last error: /a: deniedRetry baseline',
    ],
    [
      'partial without an error',
      scanStatus({ outcome: 'partial', completed_at: '2026-12-17T10:00:00Z' }),
      '!Baseline completed with some files unavailable0 captured \u00B7 0 failed \u00B7 0 B processedRetry baseline',
    ],
  ])('scan widget: %s', async (_, scan, expected) => {
    vi.spyOn(Number.prototype, 'toLocaleString').mockImplementation(function group() {
      return Intl.NumberFormat('en-US').format(this);
    });
    installHost(hostHandlers({ tidewell_status: () => statusReport({ scan }) }));
    await bootPage();
    expect(text('#scan-widget')).toBe(expected);
  });

  test('the list reloads at most every 5 s, at every poll while a scan runs, and once when it ends', async () => {
    vi.useFakeTimers();
    let scan = scanStatus();
    const host = installHost(hostHandlers({ tidewell_status: () => statusReport({ scan }) }));
    await bootPage();
    expect(host.count('list_tracked_files')).toBe(1);
    await vi.advanceTimersByTimeAsync(1500 * 3);
    expect(host.count('list_tracked_files')).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.count('list_tracked_files')).toBe(2);
    scan = scanStatus({ running: true, outcome: 'running' });
    await vi.advanceTimersByTimeAsync(1500);
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.count('list_tracked_files')).toBe(4);
    host.handlers.list_tracked_files = () => [trackedRow('/home/u/new.txt', { version_count: 4 })];
    scan = scanStatus({ outcome: 'succeeded', completed_at: '2026-12-17T10:00:00Z' });
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.count('list_tracked_files')).toBe(5);
    expect(text('#protected-files-count')).toBe('1');
    expect(text('#recovery-points-count')).toBe('4');
    expect(text('#recent-files .file-name')).toBe('new.txt');
    expect(text('#scan-widget')).toContain('Baseline protection is ready');
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.count('list_tracked_files')).toBe(5);
  });

  test('Cancel and Retry baseline call their commands; refusals are toasts', async () => {
    let scan = scanStatus({ running: true, outcome: 'running' });
    const host = installHost(
      hostHandlers({
        tidewell_status: () => statusReport({ scan }),
        cancel_initial_scan: () => null,
        start_initial_scan: () => Promise.reject('scan <already> running'),
      }),
    );
    const { shell } = await bootPage();
    document.querySelector('#scan-widget button').click();
    await settle();
    expect(host.count('cancel_initial_scan')).toBe(1);
    scan = scanStatus({ outcome: 'cancelled', completed_at: '2026-12-17T10:00:00Z' });
    await shell.refreshStatus();
    expect(text('#scan-widget strong')).toBe('Baseline scan cancelled');
    document.querySelector('#scan-widget button').click();
    await settle();
    expect(host.count('start_initial_scan')).toBe(1);
    expect(toastText()).toEqual(['Baseline scan could not be started: scan <already> running']);
  });

  test('a reload asks with the token of the last answer and leaves the list as drawn while nothing changed', async () => {
    vi.useFakeTimers();
    let rows = [trackedRow('/home/u/a.txt', { version_count: 2 })];
    const host = installHost(hostHandlers({ list_tracked_files: () => rows }));
    await bootPage();
    const first = host.last('list_tracked_files');
    expect(first.args).toEqual({ newest: 8 });
    const drawn = document.querySelector('#recent-files .file-row');
    await vi.advanceTimersByTimeAsync(1500 * 4);
    expect(host.count('list_tracked_files')).toBe(2);
    expect(host.last('list_tracked_files').args).toEqual({ newest: 8, since: JSON.stringify(rows) });
    expect(document.querySelector('#recent-files .file-row')).toBe(drawn);
    rows = [trackedRow('/home/u/b.txt', { version_count: 5 }), ...rows];
    await vi.advanceTimersByTimeAsync(1500 * 4);
    expect(host.count('list_tracked_files')).toBe(3);
    expect([...document.querySelectorAll('#recent-files .file-name')].map((n) => n.textContent)).toEqual([
      'b.txt',
      'a.txt',
    ]);
    expect(text('#protected-files-count')).toBe('2');
    expect(text('#recovery-points-count')).toBe('7');
  });

  test('a file row opens its history', async () => {
    installHost(
      hostHandlers({
        list_tracked_files: () => [trackedRow('/home/u/a.bin'), trackedRow('/home/u/b.bin')],
        version_history: ({ path }) => [versionRow('v1', path)],
        preview_version: () => ({ kind: 'unsupported', extension: 'bin', size: 10 }),
      }),
    );
    await bootPage();
    document.querySelectorAll('#recent-files .file-row')[1].click();
    await settle();
    expect(text('.header h1')).toBe('Version history');
    expect(text('.history-file.active .file-name')).toBe('b.bin');
    expect(text('.timeline-name')).toBe('b.bin');
  });

  test('a failing list shows the view error screen and the toast', async () => {
    installHost(hostHandlers({ list_tracked_files: () => Promise.reject('database is <locked>') }));
    await bootPage();
    expect(text('.view-error h2')).toBe('This view could not be loaded.');
    expect(text('.view-error .error-text')).toBe('database is <locked>');
    expect(toastText()).toEqual(['database is <locked>']);
  });
});

describe('Ghost Finder', () => {
  test('one card per deleted file, sizes defaulting to 0 B, leading to its history', async () => {
    const gone = '/home/u/<old> & "lost".md';
    installHost(
      hostHandlers({
        list_deleted_files: () => [trackedRow(gone, { deleted: true, version_count: 3, latest_size: null })],
        list_tracked_files: () => [trackedRow('/home/u/alive.txt')],
        version_history: ({ path }) => [
          versionRow('marker', path, { is_deleted: true, captured_at: '2026-12-17T11:00:00+00:00' }),
          versionRow('v2', path, { file_size: 2048 }),
        ],
        preview_version: () => ({ kind: 'text', text: 'old text', truncated: false }),
      }),
    );
    await bootPage();
    await openView('deleted');
    expect(text('#deleted-count')).toBe('1');
    const card = document.querySelector('.ghost-card');
    expect(card.querySelector('.file-name').textContent).toBe('<old> & "lost".md');
    expect(card.textContent).toContain('3 recovery points');
    expect(card.textContent).toContain('0 B');
    card.querySelector('button').click();
    await settle();
    expect(text('.timeline-name')).toBe('<old> & "lost".md');
    const entries = [...document.querySelectorAll('.version')];
    expect(entries[0].disabled).toBe(true);
    expect(entries[0].textContent).toContain('Deletion recorded \u00B7 Current recovery point');
    expect(entries[1].classList.contains('selected')).toBe(true);
    expect(text('#preview-text')).toBe('old text');
  });

  test('draws only the cards in sight of many, in rows as wide as the view', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame'] });
    const rows = Array.from({ length: 3000 }, (_, i) => trackedRow(`/home/u/gone${i}.txt`, { deleted: true }));
    installHost(hostHandlers({ list_deleted_files: () => rows }));
    await bootPage();
    await openView('deleted');
    expect(text('#deleted-count')).toBe('3000');
    const cards = () => [...document.querySelectorAll('.ghost-card .file-name')].map((name) => name.textContent);
    expect(cards().length).toBeGreaterThan(0);
    expect(cards().length).toBeLessThan(100);
    expect(cards()[0]).toBe('gone0.txt');
    const root = document.getElementById('view-root');
    Object.defineProperty(root, 'clientHeight', { configurable: true, value: 600 });
    root.scrollTop = 152 * 2000;
    vi.spyOn(root, 'getBoundingClientRect').mockReturnValue({ top: 0 });
    vi.spyOn(document.querySelector('.ghost-grid'), 'getBoundingClientRect').mockReturnValue({ top: -152 * 2000 });
    root.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(20);
    expect(cards()).toContain('gone2000.txt');
    expect(cards()).not.toContain('gone0.txt');
    expect(cards().length).toBeLessThan(40);
  });

  test('no deleted files: the empty text', async () => {
    installHost(hostHandlers());
    await bootPage();
    await openView('deleted');
    expect(text('.ghost-finder .empty')).toBe('No deleted files in retained history. That is a good thing.');
  });
});

describe('Version history', () => {
  const A = '/home/u/notes.txt';
  const texts = { v3: 'a\nb\nc\n', v2: 'a\nB\nc\n', v1: 'first\n' };

  function historyHost(overrides = {}) {
    return installHost(
      hostHandlers({
        list_tracked_files: () => [
          trackedRow('/elsewhere/Out.TXT', { currently_protected: false, version_count: 2 }),
          trackedRow(A, { version_count: 3 }),
          trackedRow('/home/u/gone.txt', { deleted: true }),
        ],
        version_history: ({ path }) =>
          path === A
            ? [versionRow('v3', A, { file_size: 30 }), versionRow('v2', A), versionRow('v1', '/home/u/old-name.txt')]
            : [versionRow('o1', path)],
        preview_version: ({ versionId }) => ({ kind: 'text', text: texts[versionId] ?? 'other', truncated: false }),
        restore_version: () => null,
        restore_as_copy: ({ originalPath }) => `${originalPath.replace(/\.txt$/, '')} (1).txt`,
        ...overrides,
      }),
    );
  }

  test('selects the first protected file, lists existing files only, and compares the newest version with the next', async () => {
    const host = historyHost();
    await bootPage();
    await openView('history');
    const entries = [...document.querySelectorAll('.history-file')].map((e) => e.textContent);
    expect(entries).toEqual(['TXTOut.TXT2 versions \u00B7 Not protected', 'TXTnotes.txt3 versions']);
    expect(text('.history-file.active .file-name')).toBe('notes.txt');
    expect(host.calls.filter((c) => c.command === 'preview_version').map((c) => c.args)).toEqual([
      { versionId: 'v3', path: A },
      { versionId: 'v2', path: A },
    ]);
    expect(text('.version.latest')).toMatch(/30 B \u00B7 Current recovery point$/);
    expect([...document.querySelectorAll('.tab')].map((t) => t.textContent)).toEqual(['Preview', 'Compare']);
    expect(document.getElementById('preview-compare').hidden).toBe(true);
    const lines = [...document.querySelectorAll('.diff-line')].map((l) => l.textContent);
    expect(lines).toEqual([' a', ' ', '\u2212b', '\u2212', '+B', '+', ' c', ' ']);
    document.querySelector('.tab[data-tab="compare"]').click();
    expect(document.getElementById('preview-compare').hidden).toBe(false);
    expect(document.getElementById('preview-text').hidden).toBe(true);
  });

  test('a page made anew comes back to the view, file, version and scroll positions of the one before', async () => {
    const host = historyHost();
    await bootPage();
    await openView('history');
    document.querySelectorAll('.version')[1].click();
    await settle();
    document.getElementById('history-files').scrollTop = 40;
    document.getElementById('view-root').scrollTop = 12;
    // The window is hidden: the program may let this page go.
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    delete document.visibilityState;

    const before = host.calls.length;
    await bootPage(); // the next page, with the same session storage
    expect(text('.header h1')).toBe('Version history');
    expect(text('.history-file.active .file-name')).toBe('notes.txt');
    expect(document.querySelector('.version.selected')?.dataset.version).toBe('v2');
    expect(host.calls.slice(before).find((c) => c.command === 'preview_version').args).toEqual({
      versionId: 'v2',
      path: A,
    });
    expect(document.getElementById('history-files').scrollTop).toBe(40);
    expect(document.getElementById('view-root').scrollTop).toBe(12);
  });

  test('another file chosen forgets the version chosen for the one before', async () => {
    historyHost();
    await bootPage();
    await openView('history');
    document.querySelectorAll('.version')[1].click();
    await settle();
    document.querySelectorAll('.history-file')[0].click();
    await settle();
    await bootPage();
    expect(text('.history-file.active .file-name')).toBe('Out.TXT');
    expect(document.querySelector('.version.selected')?.dataset.version).toBe('o1');
  });

  test('an older version is compared with the newest and previewed under its own path', async () => {
    const host = historyHost();
    await bootPage();
    await openView('history');
    document.querySelectorAll('.version')[2].click();
    await settle();
    expect(host.calls.slice(-2).map((c) => c.args)).toEqual([
      { versionId: 'v1', path: '/home/u/old-name.txt' },
      { versionId: 'v3', path: A },
    ]);
    expect(text('.preview-name')).toBe('old-name.txt');
  });

  test('a single version has no Compare tab', async () => {
    historyHost();
    await bootPage();
    await openView('history');
    document.querySelectorAll('.history-file')[0].click();
    await settle();
    expect([...document.querySelectorAll('.tab')].map((t) => t.textContent)).toEqual(['Preview']);
  });

  test('a comparison that takes too long gives up and says so under Compare', async () => {
    const unrelated = (prefix) => Array.from({ length: 60000 }, (_, i) => `${prefix}${i}`).join('\n');
    const big = { v3: unrelated('a'), v2: unrelated('b') };
    historyHost({
      preview_version: ({ versionId }) => ({ kind: 'text', text: big[versionId] ?? '', truncated: false }),
    });
    await bootPage();
    await openView('history');
    await vi.waitFor(() => expect(document.getElementById('preview-text')).not.toBeNull(), { timeout: 5000 });
    expect(document.getElementById('preview-text').textContent).toBe(big.v3);
    expect([...document.querySelectorAll('.tab')].map((t) => t.textContent)).toEqual(['Preview', 'Compare']);
    document.querySelector('.tab[data-tab="compare"]').click();
    expect(document.getElementById('preview-text').hidden).toBe(true);
    expect(text('#preview-compare')).toBe('Comparison too large to show');
    expect(document.querySelectorAll('#preview-compare .diff-line')).toHaveLength(0);
  });

  test('search ignores letter case both ways', async () => {
    historyHost();
    await bootPage();
    await openView('history');
    const search = document.getElementById('history-search');
    for (const [query, names] of [
      ['NOTES', ['notes.txt']],
      ['out.txt', ['Out.TXT']],
      ['zzz', []],
    ]) {
      search.value = query;
      search.dispatchEvent(new Event('input'));
      await vi.waitFor(() => expect(document.getElementById('history-files').dataset.query).toBe(query));
      expect([...document.querySelectorAll('.history-file .file-name')].map((n) => n.textContent)).toEqual(names);
    }
    expect(text('#history-files')).toBe('No matching files.');
  });

  // A list of n files, a.txt in folder 0 to n - 1, newest first.
  function manyFiles(n) {
    return Array.from({ length: n }, (_, i) => trackedRow(`/home/u/folder${i}/a.txt`, { version_count: 1 }));
  }

  // The box of the list has no layout under jsdom: give it a height of 560 px.
  function giveHeight(node, height = 560) {
    Object.defineProperty(node, 'clientHeight', { configurable: true, value: height });
  }

  const drawnFolders = () =>
    [...document.querySelectorAll('#history-files .history-file')].map((entry) => entry.title.split('/')[3]);

  test('a long list draws only the rows in sight, each with its whole path as tooltip, and scrolling draws later ones', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout'] });
    historyHost({ list_tracked_files: () => manyFiles(5000) });
    await bootPage();
    await openView('history');
    const drawn = drawnFolders();
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn[0]).toBe('folder0');
    expect(document.querySelector('#history-files .history-file').title).toBe('/home/u/folder0/a.txt');
    const box = document.getElementById('history-files');
    giveHeight(box);
    box.scrollTop = 56 * 3000;
    vi.spyOn(box, 'getBoundingClientRect').mockReturnValue({ top: 100 });
    vi.spyOn(box.firstChild, 'getBoundingClientRect').mockReturnValue({ top: 100 - 56 * 3000 });
    box.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(20);
    const later = drawnFolders();
    expect(later).toContain('folder3000');
    expect(later).not.toContain('folder0');
    expect(later.length).toBeLessThan(40);
    // In list order in the page, one after the other.
    const numbers = later.map((folder) => Number(folder.slice('folder'.length)));
    expect(numbers).toEqual([...numbers].sort((a, b) => a - b));
    expect(numbers.at(-1) - numbers[0]).toBe(numbers.length - 1);
  });

  test('a click moves the selection between two entries and keeps every other entry as drawn', async () => {
    const host = historyHost({ list_tracked_files: () => manyFiles(50) });
    await bootPage();
    await openView('history');
    const before = [...document.querySelectorAll('#history-files .history-file')];
    expect(before[0].classList.contains('active')).toBe(true);
    before[5].click();
    await settle();
    const after = [...document.querySelectorAll('#history-files .history-file')];
    expect(after).toEqual(before);
    expect(after.filter((entry) => entry.classList.contains('active'))).toEqual([before[5]]);
    expect(host.last('version_history').args).toEqual({ path: '/home/u/folder5/a.txt' });
    expect(text('.timeline-name')).toBe('a.txt');
  });

  test('the search filters once typing pauses, without drawing the list box anew', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout'] });
    historyHost({ list_tracked_files: () => manyFiles(5000) });
    await bootPage();
    await openView('history');
    const box = document.querySelector('#history-files .history-window');
    const search = document.getElementById('history-search');
    for (const key of ['folder4', 'folder49', 'folder499']) {
      search.value = key;
      search.dispatchEvent(new Event('input'));
      await vi.advanceTimersByTimeAsync(10);
    }
    // Still typing: the list is as it was.
    expect(drawnFolders()[0]).toBe('folder0');
    await vi.advanceTimersByTimeAsync(40);
    expect(drawnFolders()).toEqual([
      'folder499',
      'folder4990',
      ...Array.from({ length: 9 }, (_, i) => `folder499${i + 1}`),
    ]);
    expect(document.querySelector('#history-files .history-window')).toBe(box);
    expect(box.style.height).toBe(`${11 * 56}px`);
    search.value = '';
    search.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(50);
    expect(drawnFolders()[0]).toBe('folder0');
    expect(box.style.height).toBe(`${5000 * 56}px`);
  });

  test('declining the restore confirmation sends nothing', async () => {
    const host = historyHost();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await bootPage();
    await openView('history');
    document.getElementById('restore').click();
    await settle();
    expect(confirm).toHaveBeenCalledWith(
      'Restore this version over notes.txt?\n\nTidewell will snapshot the current file contents first, so the ' +
        'previous contents remain recoverable. File permissions, ACLs, extended attributes, and ' +
        'alternate/resource streams are not versioned.',
    );
    expect(host.count('restore_version')).toBe(0);
  });

  test('an accepted restore sends the version path and preserveCurrent, then reloads the timeline', async () => {
    const host = historyHost();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await bootPage();
    await openView('history');
    document.querySelectorAll('.version')[2].click();
    await settle();
    document.getElementById('restore').click();
    await settle();
    expect(host.last('restore_version').args).toEqual({
      versionId: 'v1',
      destination: '/home/u/old-name.txt',
      preserveCurrent: true,
    });
    expect(toastText()).toEqual(['Version restored. The previous file contents were preserved as a recovery point.']);
    expect(host.last('version_history').args).toEqual({ path: '/home/u/old-name.txt' });
  });

  test('restore as copy names the new file; a refusal is a toast and the button comes back', async () => {
    const host = historyHost();
    await bootPage();
    await openView('history');
    document.getElementById('restore-copy').click();
    await settle();
    expect(host.last('restore_as_copy').args).toEqual({ versionId: 'v3', originalPath: A });
    expect(toastText()).toEqual(['Restored as notes (1).txt']);
    host.handlers.restore_as_copy = () => Promise.reject('Safety Reserve <reached>');
    document.getElementById('restore-copy').click();
    await settle();
    expect(toastText()).toEqual(['Restore copy failed: Safety Reserve <reached>']);
    expect(document.getElementById('restore-copy').disabled).toBe(false);
  });

  test.each([
    [
      'image',
      { kind: 'image', mime: 'image/png', data_base64: 'iVBO' },
      'img.preview-image',
      'data:image/png;base64,iVBO',
    ],
    ['pdf', { kind: 'pdf', data_base64: 'JVBE' }, 'iframe.preview-pdf', 'data:application/pdf;base64,JVBE'],
  ])('%s previews use data: URLs', async (_, payload, selector, src) => {
    historyHost({ preview_version: () => payload });
    await bootPage();
    await openView('history');
    expect(document.querySelector(selector).getAttribute('src')).toBe(src);
  });

  test.each([
    [
      'unavailable',
      {
        kind: 'unavailable',
        extension: 'pdf',
        size: 30 * 1024 * 1024,
        reason: 'PDF preview is limited to 24 MB <big>.',
      },
      'PDF \u00B7 30 MB',
      'PDF preview is limited to 24 MB <big>. You can still restore this version.',
    ],
    [
      'unavailable without extension',
      { kind: 'unavailable', extension: '', size: 1, reason: 'r' },
      'File \u00B7 1 B',
      'r You can still restore this version.',
    ],
    [
      'unsupported',
      { kind: 'unsupported', extension: 'gz', size: 2048 },
      'GZ \u00B7 2.0 KB',
      'You can still restore this version without opening it.',
    ],
    [
      'unsupported without extension',
      { kind: 'unsupported', extension: '', size: 0 },
      'Binary \u00B7 0 B',
      'You can still restore this version without opening it.',
    ],
  ])('%s', async (_, payload, line, message) => {
    historyHost({ preview_version: () => payload });
    await bootPage();
    await openView('history');
    const body = document.querySelector('.no-preview');
    expect(body.querySelector('strong').textContent).toBe('Quick preview unavailable');
    expect([...body.querySelectorAll('p')].map((p) => p.textContent)).toEqual([line, message]);
  });

  test('a failing preview: toast and message in the preview column', async () => {
    historyHost({ preview_version: () => Promise.reject('chunk <missing>') });
    await bootPage();
    await openView('history');
    expect(toastText()).toEqual(['Version preview could not be loaded: chunk <missing>']);
    expect(text('#preview')).toBe('Preview failed: chunk <missing>');
  });

  test('a failing timeline after a click: toast and message in the timeline column', async () => {
    const host = historyHost();
    await bootPage();
    await openView('history');
    host.handlers.version_history = () => Promise.reject('no <rows>');
    document.querySelectorAll('.history-file')[0].click();
    await settle();
    expect(toastText()).toEqual(['Version history could not be loaded: no <rows>']);
    expect(text('#timeline')).toBe('no <rows>');
  });
});

describe('Settings', () => {
  function settingsHost(settings = {}, overrides = {}) {
    let saved = settingsView({
      protected_roots: ['/home/u/Docs', '/home/u/<Work>'],
      exclusions: ['/home/u/Docs/cache'],
      ...settings,
    });
    return installHost(
      hostHandlers({
        get_settings: () => saved,
        tidewell_status: () => statusReport({ recommended_quota_bytes: 10 * GIB, safety_reserve_bytes: 50 * GIB }),
        choose_folder: () => '/home/u/New & <odd>',
        save_settings: ({ input }) => {
          saved = { ...saved, ...input };
          return saved;
        },
        run_maintenance: () => ({
          storage_before_bytes: 5,
          storage_after_bytes: 3 * GIB,
          target_quota_bytes: 1,
          safety_reserve_bytes: 1,
          disk_free_bytes: 1,
          action_required: false,
        }),
        ...overrides,
      }),
    );
  }

  const save = () => document.getElementById('save-settings').click();

  test('shows folders, exclusions, the recommended quota in whole GB and the reserve', async () => {
    settingsHost();
    await bootPage();
    await openView('settings');
    expect([...document.querySelectorAll('#protected-folders .folder-row strong')].map((n) => n.textContent)).toEqual([
      'Docs',
      '<Work>',
    ]);
    expect(document.getElementById('settings-mode').value).toBe('automatic');
    expect(document.getElementById('settings-quota').value).toBe('10');
    expect(document.getElementById('settings-quota').disabled).toBe(true);
    expect(document.body.textContent).toContain('50 GB always protected');
  });

  test('switching to a custom quota and saving without touching the field sends the shown value', async () => {
    const host = settingsHost();
    await bootPage();
    await openView('settings');
    const mode = document.getElementById('settings-mode');
    mode.value = 'fixed';
    mode.dispatchEvent(new Event('change'));
    expect(document.getElementById('settings-quota').disabled).toBe(false);
    save();
    await settle();
    expect(host.last('save_settings').args).toEqual({
      input: {
        protected_roots: ['/home/u/Docs', '/home/u/<Work>'],
        exclusions: ['/home/u/Docs/cache'],
        storage_mode: 'fixed',
        custom_quota_bytes: 10 * GIB,
        launch_at_login: false,
      },
    });
    expect(toastText()).toEqual(['Settings saved. Protection restarted with the new configuration.']);
    expect(text('.header h1')).toBe('Settings');
  });

  test.each([
    ['2049', null],
    ['0', null],
    ['2048', 2048 * GIB],
    ['1.1', Math.round(1.1 * GIB)],
  ])('custom quota %j', async (value, bytes) => {
    const host = settingsHost({ storage_mode: 'fixed', custom_quota_bytes: 25 * GIB });
    await bootPage();
    await openView('settings');
    expect(document.getElementById('settings-quota').value).toBe('25');
    document.getElementById('settings-quota').value = value;
    save();
    await settle();
    if (bytes === null) {
      expect(toastText()).toEqual(['Custom quota must be between 1 GB and 2048 GB.']);
      expect(host.count('save_settings')).toBe(0);
    } else {
      expect(host.last('save_settings').args.input.custom_quota_bytes).toBe(bytes);
    }
  });

  test('the last protected folder cannot be removed; another asks first', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    settingsHost();
    await bootPage();
    await openView('settings');
    document.querySelectorAll('#protected-folders button')[1].click();
    expect(confirm).toHaveBeenCalledWith(
      'Stop protecting <Work>?\n\nExisting retained history is not deleted, but new changes in this folder ' +
        'will no longer be captured after you save.',
    );
    expect([...document.querySelectorAll('#protected-folders strong')].map((n) => n.textContent)).toEqual(['Docs']);
    document.querySelector('#protected-folders button').click();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(toastText()).toEqual([
      'Tidewell needs at least one protected folder. Add another folder before removing this one.',
    ]);
  });

  test('unsaved changes survive a pause from the header and are dropped by leaving the view', async () => {
    let running = true;
    const host = settingsHost(
      {},
      {
        tidewell_status: () => statusReport({ engine_running: running }),
        pause_engine: () => {
          running = false;
          return null;
        },
      },
    );
    await bootPage();
    await openView('settings');
    document.getElementById('add-protected').click();
    await settle();
    document.querySelector('#excluded-folders button').click();
    expect(text('#excluded-folders')).toBe('Common cache/build folders are already ignored automatically.');
    document.getElementById('engine-toggle').click();
    await settle();
    expect(host.count('pause_engine')).toBe(1);
    expect([...document.querySelectorAll('#protected-folders strong')].map((n) => n.textContent)).toEqual([
      'Docs',
      '<Work>',
      'New & <odd>',
    ]);
    await openView('dashboard');
    await openView('settings');
    expect([...document.querySelectorAll('#protected-folders strong')].map((n) => n.textContent)).toEqual([
      'Docs',
      '<Work>',
    ]);
    expect(text('#excluded-folders strong')).toBe('cache');
  });

  test('a refused save keeps the working copy and enables the button', async () => {
    settingsHost(
      {},
      {
        save_settings: () =>
          Promise.reject(
            'Baseline scan is currently running. Cancel it before changing protection or storage settings.',
          ),
      },
    );
    await bootPage();
    await openView('settings');
    document.getElementById('settings-launch').click();
    save();
    await settle();
    expect(toastText()).toEqual([
      'Baseline scan is currently running. Cancel it before changing protection or storage settings.',
    ]);
    expect(document.getElementById('save-settings').disabled).toBe(false);
    expect(document.getElementById('settings-launch').checked).toBe(true);
  });

  test.each([
    [false, 'Maintenance complete \u00B7 3.0 GB in use.'],
    [true, 'Maintenance completed; storage pressure still requires retention thinning.'],
  ])('Optimize storage with action_required %s', async (actionRequired, message) => {
    const host = settingsHost(
      {},
      {
        run_maintenance: () => ({
          storage_before_bytes: 5,
          storage_after_bytes: 3 * GIB,
          target_quota_bytes: 1,
          safety_reserve_bytes: 1,
          disk_free_bytes: 1,
          action_required: actionRequired,
        }),
      },
    );
    await bootPage();
    await openView('settings');
    const before = host.count('tidewell_status');
    document.getElementById('optimize-storage').click();
    await settle();
    expect(toastText()).toEqual([message]);
    expect(document.querySelector('.toast').classList.contains('error')).toBe(false);
    expect(host.count('tidewell_status')).toBe(before + 1);
    expect(document.getElementById('optimize-storage').disabled).toBe(false);
  });

  test('a failing folder picker is a toast', async () => {
    settingsHost({}, { choose_folder: () => Promise.reject('portal <gone>') });
    await bootPage();
    await openView('settings');
    document.getElementById('add-exclusion').click();
    await settle();
    expect(toastText()).toEqual(['Folder picker failed: portal <gone>']);
  });
});
