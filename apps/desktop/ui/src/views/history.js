// Version history: the searchable file list and the selected file's timeline;
// the preview column beside them is preview.js.
import { invoke } from '../bridge.js';
import { whileBusy } from '../busy.js';
import { h, byId } from '../dom.js';
import { fileName, formatBytes, formatDate } from '../format.js';
import { showError } from '../toast.js';
import { badgeFor, eyebrow } from '../widgets.js';
import { showPreview } from './preview.js';

let files = [];
// The shell of the page this view was last loaded into.
let pageShell = null;
// Only the answer to the latest request draws: a slow answer to an earlier
// click must not replace what a later click asked for.
let timelineRequest = 0;

function fileEntry(shell, row) {
  const protectedText = row.currently_protected ? '' : ' \u00B7 Not protected';
  return h(
    'button',
    {
      type: 'button',
      class: row.current_path === shell.historyPath ? 'history-file active' : 'history-file',
      onclick: () => selectFile(shell, row.current_path),
    },
    badgeFor(row.current_path),
    h(
      'span',
      { class: 'file-text' },
      h('strong', { class: 'file-name', text: fileName(row.current_path) }),
      h('span', { class: 'muted', text: `${row.version_count} versions${protectedText}` }),
    ),
  );
}

function drawFileList(shell) {
  const list = byId('history-files');
  if (!list) return;
  const query = (byId('history-search')?.value ?? '').toLowerCase();
  const shown = files.filter((row) => row.current_path.toLowerCase().includes(query));
  list.replaceChildren(
    ...(shown.length
      ? shown.map((row) => fileEntry(shell, row))
      : [h('p', { class: 'empty', text: 'No matching files.' })]),
  );
}

async function showTimeline(path) {
  try {
    await loadTimeline(path);
  } catch (error) {
    showError(`Version history could not be loaded: ${error}`);
    byId('timeline')?.replaceChildren(h('p', { class: 'error-text', text: String(error) }));
  }
}

function selectFile(shell, path) {
  shell.selectHistoryPath(path);
  drawFileList(shell);
  // The list was drawn anew: the entry now marked active stands for the click.
  const entry = byId('history-files')?.querySelector('.history-file.active');
  const work = showTimeline(path);
  return entry ? whileBusy(entry, work) : work;
}

function timelineEntry(row, index, rows) {
  const size = row.is_deleted ? 'Deletion recorded' : formatBytes(row.file_size);
  const detail = index === 0 ? `${size} \u00B7 Current recovery point` : size;
  const classes = ['version'];
  if (index === 0) classes.push('latest');
  if (row.is_deleted) classes.push('disabled');
  const entry = h(
    'button',
    { type: 'button', class: classes.join(' '), disabled: row.is_deleted, 'data-version': row.version_id },
    h('strong', { text: formatDate(row.captured_at) }),
    h('span', { class: 'muted', text: detail }),
  );
  entry.addEventListener('click', () => selectVersion(entry, row, rows));
  return entry;
}

async function loadTimeline(path) {
  const request = ++timelineRequest;
  const rows = await invoke('version_history', { path });
  const column = byId('timeline');
  if (request !== timelineRequest || !column) return;
  const entries = rows.map((row, index, all) => timelineEntry(row, index, all));
  column.replaceChildren(
    eyebrow('FILE TIMELINE'),
    h('h2', { class: 'timeline-name', text: fileName(path) }),
    h('p', { class: 'muted path', text: path }),
    entries.length ? h('div', { class: 'versions' }, entries) : h('p', { class: 'empty', text: 'No versions found.' }),
  );
  // The version chosen before, when this page comes back to the same file.
  const chosen = rows.findIndex((row) => !row.is_deleted && row.version_id === pageShell?.versionId);
  const first = chosen >= 0 ? chosen : rows.findIndex((row) => !row.is_deleted);
  if (first >= 0) await selectVersion(entries[first], rows[first], rows);
}

function selectVersion(entry, row, rows) {
  pageShell?.selectVersion(row.version_id);
  for (const other of entry.parentElement?.children ?? []) other.classList.toggle('selected', other === entry);
  return whileBusy(entry, showPreview(row, rows, showTimeline));
}

export async function load(root, shell) {
  pageShell = shell;
  files = (await invoke('list_tracked_files')).filter((row) => !row.deleted);
  if (!shell.historyPath) {
    shell.selectHistoryPath((files.find((row) => row.currently_protected) ?? files[0])?.current_path ?? null);
  }
  const search = h('input', {
    type: 'search',
    id: 'history-search',
    class: 'search',
    placeholder: 'Search retained file history',
    oninput: () => drawFileList(shell),
  });
  root.replaceChildren(
    h(
      'div',
      { class: 'history' },
      h('div', { class: 'column files-column' }, search, h('div', { class: 'history-files', id: 'history-files' })),
      h('div', { class: 'column timeline-column', id: 'timeline' }),
      h(
        'div',
        { class: 'column preview-column', id: 'preview' },
        h('p', { class: 'empty', text: 'Choose a version to preview it.' }),
      ),
    ),
  );
  drawFileList(shell);
  if (shell.historyPath) await loadTimeline(shell.historyPath);
}
