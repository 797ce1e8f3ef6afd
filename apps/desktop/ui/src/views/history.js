// Version history: the searchable file list, a file's timeline, and the
// preview, comparison and restore of one version.
import { invoke } from '../bridge.js';
import { buildComparison } from '../compare.js';
import { h, byId } from '../dom.js';
import { fileName, formatBytes, formatDate } from '../format.js';
import { state } from '../state.js';
import { showError, showToast } from '../toast.js';
import { badgeFor, button, eyebrow } from '../widgets.js';

const RESTORE_NOTE =
  'Tidewell will snapshot the current file contents first, so the previous contents remain recoverable. File permissions, ACLs, extended attributes, and alternate/resource streams are not versioned.';

let files = [];
// Only the answer to the latest request draws: a slow answer to an earlier
// click must not replace what a later click asked for.
let timelineRequest = 0;
let previewRequest = 0;

function fileEntry(row) {
  const protectedText = row.currently_protected ? '' : ' \u00B7 Not protected';
  return h(
    'button',
    {
      type: 'button',
      class: row.current_path === state.historyPath ? 'history-file active' : 'history-file',
      onclick: () => selectFile(row.current_path),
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

function drawFileList() {
  const list = byId('history-files');
  if (!list) return;
  const query = (byId('history-search')?.value ?? '').toLowerCase();
  const shown = files.filter((row) => row.current_path.toLowerCase().includes(query));
  list.replaceChildren(
    ...(shown.length ? shown.map(fileEntry) : [h('p', { class: 'empty', text: 'No matching files.' })]),
  );
}

async function selectFile(path) {
  state.historyPath = path;
  drawFileList();
  try {
    await loadTimeline(path);
  } catch (error) {
    showError(`Version history could not be loaded: ${error}`);
    byId('timeline')?.replaceChildren(h('p', { class: 'error-text', text: String(error) }));
  }
}

function timelineEntry(row, index, rows) {
  const detail = `${row.is_deleted ? 'Deletion recorded' : formatBytes(row.file_size)}${index === 0 ? ' \u00B7 Current recovery point' : ''}`;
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

export async function loadTimeline(path) {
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
  const first = rows.findIndex((row) => !row.is_deleted);
  if (first >= 0) await selectVersion(entries[first], rows[first], rows);
}

async function selectVersion(entry, row, rows) {
  for (const other of entry.parentElement?.children ?? []) other.classList.toggle('selected', other === entry);
  await showPreview(row, rows);
}

async function loadPreview(row, rows) {
  const payload = await invoke('preview_version', { versionId: row.version_id, path: row.path });
  let comparison = [];
  if (payload.kind === 'text') {
    const partner = rows.find((other) => !other.is_deleted && other.version_id !== row.version_id);
    if (partner) {
      const other = await invoke('preview_version', { versionId: partner.version_id, path: partner.path });
      if (other.kind === 'text') comparison = buildComparison(payload.text, other.text);
    }
  }
  return { payload, comparison };
}

async function showPreview(row, rows) {
  const request = ++previewRequest;
  let loaded;
  try {
    loaded = await loadPreview(row, rows);
  } catch (error) {
    if (request !== previewRequest) return;
    showError(`Version preview could not be loaded: ${error}`);
    byId('preview')?.replaceChildren(h('p', { class: 'error-text', text: `Preview failed: ${error}` }));
    return;
  }
  const column = byId('preview');
  if (request !== previewRequest || !column) return;
  column.replaceChildren(previewHead(row), previewBody(loaded.payload, loaded.comparison, row.path));
}

function previewHead(row) {
  const copy = button('Restore as copy', () => restoreAsCopy(copy, row), 'secondary', { id: 'restore-copy' });
  const restore = button('Restore', () => restoreInPlace(restore, row), 'primary', { id: 'restore' });
  return h(
    'div',
    { class: 'preview-head' },
    h('div', {}, eyebrow('PREVIEW'), h('h2', { class: 'preview-name', text: fileName(row.path) })),
    h('div', { class: 'preview-actions' }, copy, restore),
  );
}

function comparisonBlock(lines) {
  return h(
    'div',
    { class: 'diff', id: 'preview-compare', hidden: true },
    lines.map((line) =>
      h(
        'div',
        { class: line.sign === '+' ? 'diff-line added' : line.sign === '\u2212' ? 'diff-line removed' : 'diff-line' },
        h('span', { class: 'diff-sign', text: line.sign }),
        h('span', { class: 'diff-text', text: line.text }),
      ),
    ),
  );
}

function textPreview(text, lines) {
  const textBlock = h('pre', { class: 'preview-text', id: 'preview-text', text });
  const blocks = [textBlock];
  const tabs = [h('button', { type: 'button', class: 'tab active', 'data-tab': 'preview', text: 'Preview' })];
  if (lines.length) {
    blocks.push(comparisonBlock(lines));
    tabs.push(h('button', { type: 'button', class: 'tab', 'data-tab': 'compare', text: 'Compare' }));
  }
  const tabBar = h('div', { class: 'tabs', role: 'tablist' }, tabs);
  tabBar.addEventListener('click', (event) => {
    const tab = event.target.closest('.tab');
    if (!tab) return;
    for (const t of tabs) t.classList.toggle('active', t === tab);
    textBlock.hidden = tab.dataset.tab !== 'preview';
    if (blocks[1]) blocks[1].hidden = tab.dataset.tab !== 'compare';
  });
  return h('div', { class: 'preview-body' }, tabBar, blocks);
}

function noPreview(path, payload, fallbackExtension, message) {
  const extension = payload.extension ? String(payload.extension).toUpperCase() : fallbackExtension;
  return h(
    'div',
    { class: 'preview-body no-preview' },
    badgeFor(path),
    h('strong', { text: 'Quick preview unavailable' }),
    h('p', { class: 'muted', text: `${extension} \u00B7 ${formatBytes(payload.size)}` }),
    h('p', { text: message }),
  );
}

function previewBody(payload, comparison, path) {
  switch (payload.kind) {
    case 'text':
      return textPreview(payload.text ?? '', comparison);
    case 'image':
      return h(
        'div',
        { class: 'preview-body media' },
        h('img', {
          class: 'preview-image',
          alt: 'Version preview',
          src: `data:${payload.mime};base64,${payload.data_base64}`,
        }),
      );
    case 'pdf':
      return h(
        'div',
        { class: 'preview-body media' },
        h('iframe', {
          class: 'preview-pdf',
          title: 'Version preview',
          src: `data:application/pdf;base64,${payload.data_base64}`,
        }),
      );
    case 'unavailable':
      return noPreview(path, payload, 'File', `${payload.reason ?? ''} You can still restore this version.`);
    default:
      return noPreview(path, payload, 'Binary', 'You can still restore this version without opening it.');
  }
}

async function restoreAsCopy(btn, row) {
  btn.disabled = true;
  try {
    const created = await invoke('restore_as_copy', { versionId: row.version_id, originalPath: row.path });
    showToast(`Restored as ${fileName(created)}`);
  } catch (error) {
    showError(`Restore copy failed: ${error}`);
  } finally {
    btn.disabled = false;
  }
}

async function restoreInPlace(btn, row) {
  if (!window.confirm(`Restore this version over ${fileName(row.path)}?\n\n${RESTORE_NOTE}`)) return;
  btn.disabled = true;
  try {
    await invoke('restore_version', { versionId: row.version_id, destination: row.path, preserveCurrent: true });
  } catch (error) {
    showError(`Restore failed: ${error}`);
    btn.disabled = false;
    return;
  }
  showToast('Version restored. The previous file contents were preserved as a recovery point.');
  try {
    await loadTimeline(row.path);
  } catch (error) {
    showError(`Version history could not be loaded: ${error}`);
    byId('timeline')?.replaceChildren(h('p', { class: 'error-text', text: String(error) }));
  }
}

export async function load(root) {
  files = (await invoke('list_tracked_files')).filter((row) => !row.deleted);
  if (!state.historyPath) {
    state.historyPath = (files.find((row) => row.currently_protected) ?? files[0])?.current_path ?? null;
  }
  const search = h('input', {
    type: 'search',
    id: 'history-search',
    class: 'search',
    placeholder: 'Search retained file history',
    oninput: drawFileList,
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
  drawFileList();
  if (state.historyPath) await loadTimeline(state.historyPath);
}
