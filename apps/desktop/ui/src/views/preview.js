// The preview column of Version history: one version's text (with its
// comparison), image, PDF or the reason there is none, and its two restores.
import { invoke } from '../bridge.js';
import { buildComparison, SIGN_ADDED, SIGN_REMOVED } from '../compare.js';
import { h, byId } from '../dom.js';
import { fileName, formatBytes } from '../format.js';
import { showError, showToast } from '../toast.js';
import { badgeFor, button, eyebrow } from '../widgets.js';

const RESTORE_NOTE =
  'Tidewell will snapshot the current file contents first, so the previous contents remain recoverable. ' +
  'File permissions, ACLs, extended attributes, and alternate/resource streams are not versioned.';

const COMPARISON_TOO_LARGE = 'Comparison too large to show';

// Only the answer to the latest request draws: a slow answer to an earlier
// click must not replace what a later click asked for.
let previewRequest = 0;

// The comparison is a list of display lines, empty when there is none to
// offer, or null when it was given up as too large.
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

// Another version in the column starts at its top, not where the last one was
// scrolled to.
function drawColumn(...children) {
  const column = byId('preview');
  if (!column) return;
  column.replaceChildren(...children);
  column.scrollTop = 0;
}

// Shows the version `row` of the timeline `rows`; after a restore in place,
// `reloadTimeline(path)` draws that path's timeline again.
export async function showPreview(row, rows, reloadTimeline) {
  const request = ++previewRequest;
  let loaded;
  try {
    loaded = await loadPreview(row, rows);
  } catch (error) {
    if (request !== previewRequest) return;
    showError(`Version preview could not be loaded: ${error}`);
    drawColumn(h('p', { class: 'error-text', text: `Preview failed: ${error}` }));
    return;
  }
  if (request !== previewRequest) return;
  drawColumn(previewHead(row, reloadTimeline), previewBody(loaded.payload, loaded.comparison, row.path));
}

function previewHead(row, reloadTimeline) {
  const copy = button('Restore as copy', () => restoreAsCopy(copy, row), 'secondary', { id: 'restore-copy' });
  const restore = button('Restore', () => restoreInPlace(restore, row, reloadTimeline), 'primary', { id: 'restore' });
  return h(
    'div',
    { class: 'preview-head' },
    h('div', {}, eyebrow('PREVIEW'), h('h2', { class: 'preview-name', text: fileName(row.path) })),
    h('div', { class: 'preview-actions' }, copy, restore),
  );
}

function diffLine(line) {
  const kind = line.sign === SIGN_ADDED ? ' added' : line.sign === SIGN_REMOVED ? ' removed' : '';
  return h(
    'div',
    { class: `diff-line${kind}` },
    h('span', { class: 'diff-sign', text: line.sign }),
    h('span', { class: 'diff-text', text: line.text }),
  );
}

// A comparison given up (null) says so where the lines would be.
function comparisonBlock(lines) {
  const content = lines === null ? h('p', { class: 'diff-note', text: COMPARISON_TOO_LARGE }) : lines.map(diffLine);
  return h('div', { class: 'diff', id: 'preview-compare', hidden: true }, content);
}

function textPreview(text, lines) {
  const textBlock = h('pre', { class: 'preview-text', id: 'preview-text', text });
  const blocks = [textBlock];
  const tabs = [h('button', { type: 'button', class: 'tab active', 'data-tab': 'preview', text: 'Preview' })];
  if (lines === null || lines.length) {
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

async function restoreInPlace(btn, row, reloadTimeline) {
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
  await reloadTimeline(row.path);
}
