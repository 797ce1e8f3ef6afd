// The Overview: storage figures, counts, warnings, the baseline scan widget and
// the most recently captured files.
import { invoke } from '../bridge.js';
import { h, byId, setText } from '../dom.js';
import { fileName, formatBytes, formatCount, formatDate } from '../format.js';
import { state, LIST_REFRESH_MS } from '../state.js';
import { openView, refreshStatus, updateHeader } from '../shell.js';
import { showError } from '../toast.js';
import { button, eyebrow } from '../widgets.js';
import { fileIdentity } from './file-row.js';

export const RECENT_FILES = 8;

function protectedFiles(rows) {
  return rows.filter((row) => !row.deleted && row.currently_protected);
}

function openHistory(path) {
  state.historyPath = path;
  return openView('history');
}

function fileRow(row) {
  return h(
    'button',
    { type: 'button', class: 'file-row', onclick: () => openHistory(row.current_path) },
    fileIdentity(row.current_path),
    h(
      'span',
      { class: 'file-meta' },
      h('span', { text: `${row.version_count} versions` }),
      h('span', { class: 'muted', text: formatDate(row.latest_captured_at) }),
    ),
    h('span', { class: 'chevron', text: '\u203A' }),
  );
}

function listRows(files) {
  if (files.length === 0) {
    return [h('p', { class: 'empty', text: 'No protected versions yet. Initial indexing will populate this list.' })];
  }
  return files.slice(0, RECENT_FILES).map(fileRow);
}

async function fetchProtected() {
  const rows = await invoke('list_tracked_files');
  state.nextListRefresh = Date.now() + LIST_REFRESH_MS;
  const files = protectedFiles(rows);
  const points = files.reduce((sum, row) => sum + Number(row.version_count ?? 0), 0);
  return { files, points };
}

export function isListOnScreen() {
  return byId('recent-files') !== null;
}

export async function reloadList() {
  const { files, points } = await fetchProtected();
  const list = byId('recent-files');
  if (!list) return;
  setText('protected-files-count', formatCount(files.length));
  setText('recovery-points-count', formatCount(points));
  list.replaceChildren(...listRows(files));
}

function warning(title, text) {
  return h(
    'div',
    { class: 'banner warning' },
    h('span', { class: 'banner-icon', text: '!' }),
    h('div', {}, h('strong', { text: title }), h('p', { text })),
  );
}

export async function load(root) {
  const { files, points } = await fetchProtected();
  const status = state.status ?? {};
  const settings = state.settings ?? {};
  const banners = [];
  if ((status.unavailable_watch_roots?.length ?? 0) > 0) {
    banners.push(
      warning(
        'Some protected folders are unavailable',
        `${status.unavailable_watch_roots.join(' \u00B7 ')} \u00B7 Healthy folders remain protected. After reconnecting the volume, pause and resume protection to register it again.`,
      ),
    );
  }
  if (typeof status.watcher_error === 'string' && status.watcher_error !== '') {
    banners.push(warning('Filesystem watcher reported an error', status.watcher_error));
  }
  root.replaceChildren(
    h(
      'div',
      { class: 'overview' },
      h(
        'div',
        { class: 'figures' },
        h(
          'div',
          { class: 'card figure wide' },
          eyebrow('VERSION STORAGE'),
          h('div', { class: 'figure-value', id: 'storage-used', text: formatBytes(status.storage_used_bytes) }),
          h('div', { class: 'meter' }, h('div', { class: 'meter-fill', id: 'storage-meter' })),
          h(
            'div',
            { class: 'figure-foot' },
            h('span', {
              id: 'storage-limit',
              text:
                settings.storage_mode === 'unbounded'
                  ? 'No fixed quota'
                  : `of ${formatBytes(status.effective_quota_bytes)}`,
            }),
            h('span', { class: 'muted', text: `${formatBytes(status.free_bytes)} disk free` }),
          ),
        ),
        h(
          'div',
          { class: 'card figure' },
          eyebrow('PROTECTED FILES'),
          h('div', { class: 'figure-value', id: 'protected-files-count', text: formatCount(files.length) }),
          h('div', { class: 'muted', text: `${settings.protected_roots?.length ?? 0} watched folders` }),
        ),
        h(
          'div',
          { class: 'card figure' },
          eyebrow('RECOVERY POINTS'),
          h('div', { class: 'figure-value', id: 'recovery-points-count', text: formatCount(points) }),
          h('div', { class: 'muted', text: 'Deduplicated locally' }),
        ),
      ),
      banners,
      h('div', { id: 'scan-widget', class: 'scan-widget' }),
      h(
        'section',
        { class: 'panel' },
        h(
          'div',
          { class: 'panel-head' },
          h('div', {}, eyebrow('RECENTLY PROTECTED'), h('h2', { text: 'Latest file activity' })),
          button('View history', () => openView('history')),
        ),
        h('div', { class: 'file-list', id: 'recent-files' }, listRows(files)),
      ),
    ),
  );
  updateHeader();
  drawScanWidget();
}

function scanSummary(scan) {
  return `${formatCount(scan.snapshot_files)} captured \u00B7 ${formatCount(scan.failed_files)} failed \u00B7 ${formatBytes(scan.processed_bytes)} processed`;
}

function finishedBanner(scan) {
  const summary = scanSummary(scan);
  const error = typeof scan.last_error === 'string' && scan.last_error !== '' ? scan.last_error : null;
  switch (scan.outcome) {
    case 'cancelled':
      return { icon: '\u25A0', title: 'Baseline scan cancelled', detail: summary, retry: true };
    case 'failed':
      return {
        icon: '!',
        title: 'Baseline scan failed',
        detail: error ? `${summary} \u00B7 ${error}` : summary,
        retry: true,
      };
    case 'partial':
      return {
        icon: '!',
        title: 'Baseline completed with some files unavailable',
        detail: error ? `${summary} \u00B7 Last error: ${error}` : summary,
        retry: true,
      };
    default:
      return {
        icon: '\u2713',
        title: 'Baseline protection is ready',
        detail: `${formatCount(scan.snapshot_files)} files captured \u00B7 ${formatBytes(scan.processed_bytes)} processed`,
        retry: false,
        ok: true,
      };
  }
}

async function cancelScan() {
  try {
    await invoke('cancel_initial_scan');
  } catch (error) {
    showError(`Baseline scan could not be cancelled: ${error}`);
  }
}

async function retryScan() {
  try {
    await invoke('start_initial_scan');
  } catch (error) {
    showError(`Baseline scan could not be started: ${error}`);
    return;
  }
  await refreshStatus().catch((error) => console.error('status refresh failed', error));
}

export function drawScanWidget() {
  const widget = byId('scan-widget');
  if (!widget) return;
  const scan = state.status?.scan;
  if (!scan || (!scan.running && !scan.completed_at)) {
    widget.replaceChildren();
    return;
  }
  if (scan.running) {
    const current = scan.current_path ? fileName(scan.current_path) : 'Scanning';
    widget.replaceChildren(
      h(
        'div',
        { class: 'banner scan running' },
        h('span', { class: 'spinner' }),
        h(
          'div',
          { class: 'banner-body' },
          h('strong', { text: 'Building your private baseline\u2026' }),
          h('p', {
            text: `${formatCount(scan.processed_files)} files \u00B7 ${formatBytes(scan.processed_bytes)} \u00B7 ${current}`,
          }),
        ),
        button('Cancel', cancelScan),
      ),
    );
    return;
  }
  const banner = finishedBanner(scan);
  widget.replaceChildren(
    h(
      'div',
      { class: banner.ok ? 'banner scan done' : 'banner scan warning' },
      h('span', { class: 'banner-icon', text: banner.icon }),
      h('div', { class: 'banner-body' }, h('strong', { text: banner.title }), h('p', { text: banner.detail })),
      banner.retry ? button('Retry baseline', retryScan) : null,
    ),
  );
}
