// The Overview: storage figures, counts, warnings, the baseline scan widget and
// the most recently captured files.
import { invoke } from '../bridge.js';
import { h, byId, setText } from '../dom.js';
import { formatBytes, formatCount, formatDate } from '../format.js';
import { button, eyebrow } from '../widgets.js';
import { fileIdentity } from './file-row.js';
import { drawScanWidget } from './scan-widget.js';

export const RECENT_FILES = 8;

function fileRow(shell, row) {
  return h(
    'button',
    { type: 'button', class: 'file-row', onclick: () => shell.openHistory(row.current_path) },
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

function listRows(shell, files) {
  if (files.length === 0) {
    return [h('p', { class: 'empty', text: 'No protected versions yet. Initial indexing will populate this list.' })];
  }
  return files.slice(0, RECENT_FILES).map((row) => fileRow(shell, row));
}

// The service answers the counts and the newest protected files, or, asked
// with the token of its last answer, only that nothing has changed since.
async function fetchSummary(shell, since) {
  const summary = await invoke(
    'list_tracked_files',
    since ? { newest: RECENT_FILES, since } : { newest: RECENT_FILES },
  );
  shell.listLoaded();
  return summary;
}

async function reloadList(shell, shown) {
  const summary = await fetchSummary(shell, shown.change_token);
  const list = byId('recent-files');
  if (summary.unchanged || !list) return;
  shown.change_token = summary.change_token;
  setText('protected-files-count', formatCount(summary.protected_files));
  setText('recovery-points-count', formatCount(summary.recovery_points));
  list.replaceChildren(...listRows(shell, summary.newest));
}

function warning(title, text) {
  return h(
    'div',
    { class: 'banner warning' },
    h('span', { class: 'banner-icon', text: '!' }),
    h('div', {}, h('strong', { text: title }), h('p', { text })),
  );
}

function banners(status) {
  const shown = [];
  if ((status.unavailable_watch_roots?.length ?? 0) > 0) {
    shown.push(
      warning(
        'Some protected folders are unavailable',
        `${status.unavailable_watch_roots.join(' \u00B7 ')} \u00B7 Healthy folders remain protected. ` +
          'After reconnecting the volume, pause and resume protection to register it again.',
      ),
    );
  }
  if (typeof status.watcher_error === 'string' && status.watcher_error !== '') {
    shown.push(warning('Filesystem watcher reported an error', status.watcher_error));
  }
  return shown;
}

function figureCard(label, id, value, foot, wide = false) {
  return h(
    'div',
    { class: wide ? 'card figure wide' : 'card figure' },
    eyebrow(label),
    h('div', { class: 'figure-value', id, text: value }),
    foot,
  );
}

function figures(shell, protectedFiles, points) {
  const status = shell.status ?? {};
  const settings = shell.settings ?? {};
  const limit =
    settings.storage_mode === 'unbounded' ? 'No fixed quota' : `of ${formatBytes(status.effective_quota_bytes)}`;
  return h(
    'div',
    { class: 'figures' },
    figureCard(
      'VERSION STORAGE',
      'storage-used',
      formatBytes(status.storage_used_bytes),
      [
        h('div', { class: 'meter' }, h('div', { class: 'meter-fill', id: 'storage-meter' })),
        h(
          'div',
          { class: 'figure-foot' },
          h('span', { id: 'storage-limit', text: limit }),
          h('span', { class: 'muted', text: `${formatBytes(status.free_bytes)} disk free` }),
        ),
      ],
      true,
    ),
    figureCard(
      'PROTECTED FILES',
      'protected-files-count',
      formatCount(protectedFiles),
      h('div', { class: 'muted', text: `${settings.protected_roots?.length ?? 0} watched folders` }),
    ),
    figureCard(
      'RECOVERY POINTS',
      'recovery-points-count',
      formatCount(points),
      h('div', { class: 'muted', text: 'Deduplicated locally' }),
    ),
  );
}

// After every status refresh: the scan widget follows the status; the list is
// reloaded while a scan runs, once when it ends, and otherwise when it is due.
async function onStatus(shell, previous, shown) {
  drawScanWidget(shell);
  const running = Boolean(shell.status?.scan?.running);
  const wasRunning = Boolean(previous?.scan?.running);
  if (running || wasRunning || Date.now() >= shell.nextListRefresh) await reloadList(shell, shown);
}

export async function load(root, shell) {
  const summary = await fetchSummary(shell, null);
  // What the list shows, by the token of the answer it was drawn from.
  const shown = { change_token: summary.change_token };
  root.replaceChildren(
    h(
      'div',
      { class: 'overview' },
      figures(shell, summary.protected_files, summary.recovery_points),
      banners(shell.status ?? {}),
      h('div', { id: 'scan-widget', class: 'scan-widget' }),
      h(
        'section',
        { class: 'panel' },
        h(
          'div',
          { class: 'panel-head' },
          h('div', {}, eyebrow('RECENTLY PROTECTED'), h('h2', { text: 'Latest file activity' })),
          button('View history', () => shell.openView('history')),
        ),
        h('div', { class: 'file-list', id: 'recent-files' }, listRows(shell, summary.newest)),
      ),
    ),
  );
  shell.updateHeader();
  drawScanWidget(shell);
  return { onStatus: (previous) => onStatus(shell, previous, shown) };
}
