// Version history: the searchable file list and the selected file's timeline;
// the preview column beside them is preview.js.
import { invoke } from '../bridge.js';
import { whileBusy } from '../busy.js';
import { h, byId } from '../dom.js';
import { fileName, formatBytes, formatDate } from '../format.js';
import { showError } from '../toast.js';
import { windowedList } from '../windowed.js';
import { badgeFor, eyebrow } from '../widgets.js';
import { showPreview } from './preview.js';

// The shell of the page this view was last loaded into.
let pageShell = null;
// A file entry's height and the gap below it (the style sheet's .history-file).
export const FILE_ROW_HEIGHT = 56;
// The list follows the search field once typing pauses this long.
export const SEARCH_PAUSE_MS = 40;

// Only the answer to the latest request draws: a slow answer to an earlier
// click must not replace what a later click asked for.
let timelineRequest = 0;

// The whole path is the tooltip: the list shows only names, which folders repeat.
function fileEntry(shell, row, onclick) {
  const protectedText = row.currently_protected ? '' : ' \u00B7 Not protected';
  return h(
    'button',
    {
      type: 'button',
      class: row.current_path === shell.historyPath ? 'history-file active' : 'history-file',
      title: row.current_path,
      onclick,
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

// The file list of one opening of the view. Its rows live only as long as its
// nodes: leaving the view lets them go.
function fileList(shell, files) {
  let shown = files;
  let lowered = null;
  let query = null;
  let pause = null;
  const empty = h('p', { class: 'empty', text: 'No matching files.' });
  const box = h('div', { class: 'history-files', id: 'history-files' });
  const list = windowedList({
    scroller: box,
    rowHeight: FILE_ROW_HEIGHT,
    className: 'history-window',
    drawRow: (index) => {
      const row = shown[index];
      const entry = fileEntry(shell, row, () => selectFile(shell, row.current_path, entry));
      return entry;
    },
  });
  box.append(list.node);

  // Draws the files whose path holds the text, in any letter case.
  function filter(text) {
    const wanted = text.toLowerCase();
    if (wanted !== query) {
      if (wanted === '') {
        shown = files;
      } else {
        lowered ??= files.map((row) => row.current_path.toLowerCase());
        shown = [];
        for (let i = 0; i < files.length; i += 1) {
          if (lowered[i].includes(wanted)) shown.push(files[i]);
        }
      }
      query = wanted;
      list.reset(shown.length);
      if (shown.length === 0) box.append(empty);
      else empty.remove();
    }
    box.dataset.query = text;
  }

  return {
    node: box,
    filter,
    filterAfterPause(text) {
      clearTimeout(pause);
      pause = setTimeout(() => filter(text), SEARCH_PAUSE_MS);
    },
  };
}

async function showTimeline(path) {
  try {
    await loadTimeline(path);
  } catch (error) {
    showError(`Version history could not be loaded: ${error}`);
    byId('timeline')?.replaceChildren(h('p', { class: 'error-text', text: String(error) }));
  }
}

// The selection moves from the entry marked before to the clicked one; the
// list is not drawn again.
function selectFile(shell, path, entry) {
  shell.selectHistoryPath(path);
  entry.parentElement?.querySelector('.history-file.active')?.classList.remove('active');
  entry.classList.add('active');
  return whileBusy(entry, showTimeline(path));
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
  const files = (await invoke('list_tracked_files')).filter((row) => !row.deleted);
  if (!shell.historyPath) {
    shell.selectHistoryPath((files.find((row) => row.currently_protected) ?? files[0])?.current_path ?? null);
  }
  const list = fileList(shell, files);
  const search = h('input', {
    type: 'search',
    id: 'history-search',
    class: 'search',
    placeholder: 'Search retained file history',
    oninput: () => list.filterAfterPause(search.value),
  });
  root.replaceChildren(
    h(
      'div',
      { class: 'history' },
      h('div', { class: 'column files-column' }, search, list.node),
      h('div', { class: 'column timeline-column', id: 'timeline' }),
      h(
        'div',
        { class: 'column preview-column', id: 'preview' },
        h('p', { class: 'empty', text: 'Choose a version to preview it.' }),
      ),
    ),
  );
  // Drawn once in the page, where the list can measure the rows in sight.
  list.filter('');
  if (shell.historyPath) await loadTimeline(shell.historyPath);
}
