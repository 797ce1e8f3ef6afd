// The Settings view's folder panel: protected folders and exclusions, edited
// on the working copy only.
import { h } from '../dom.js';
import { fileName } from '../format.js';
import { showError } from '../toast.js';
import { button, eyebrow } from '../widgets.js';
import { pickNewFolder } from './folder-picker.js';

async function addTo(list, redraw) {
  const chosen = await pickNewFolder(list);
  if (!chosen) return;
  list.push(chosen);
  redraw();
}

function removeProtected(copy, folder, redraw) {
  if (copy.protected_roots.length <= 1) {
    showError('Tidewell needs at least one protected folder. Add another folder before removing this one.');
    return;
  }
  const question =
    `Stop protecting ${fileName(folder)}?\n\nExisting retained history is not deleted, ` +
    'but new changes in this folder will no longer be captured after you save.';
  if (!window.confirm(question)) return;
  copy.protected_roots = copy.protected_roots.filter((entry) => entry !== folder);
  redraw();
}

function removeExclusion(copy, folder, redraw) {
  copy.exclusions = copy.exclusions.filter((entry) => entry !== folder);
  redraw();
}

function folderRow(folder, onRemove) {
  return h(
    'div',
    { class: 'folder-row' },
    h(
      'span',
      { class: 'folder-text' },
      h('strong', { text: fileName(folder) }),
      h('span', { class: 'muted path', text: folder }),
    ),
    button('Remove', onRemove),
  );
}

function folderRows(id, folders, remove, emptyText) {
  return h(
    'div',
    { class: 'folder-rows', id },
    folders.length
      ? folders.map((folder) => folderRow(folder, () => remove(folder)))
      : h('p', { class: 'empty', text: emptyText }),
  );
}

// The protected and the excluded folders of the working copy `copy`; every
// change to them draws the view again with `redraw`.
export function foldersPanel(copy, redraw) {
  return h(
    'section',
    { class: 'panel settings-folders' },
    h(
      'div',
      { class: 'panel-head' },
      h('div', {}, eyebrow('PROTECTION'), h('h2', { text: 'Protected folders' })),
      button('Add folder', () => addTo(copy.protected_roots, redraw), 'secondary', { id: 'add-protected' }),
    ),
    folderRows(
      'protected-folders',
      copy.protected_roots,
      (folder) => removeProtected(copy, folder, redraw),
      'No protected folders. Add at least one folder to resume protection.',
    ),
    h('hr', { class: 'divider' }),
    h(
      'div',
      { class: 'panel-head' },
      h(
        'div',
        {},
        eyebrow('EXCLUSIONS'),
        h('p', { class: 'muted', text: 'Tidewell will ignore changes inside these folders.' }),
      ),
      button('Exclude folder', () => addTo(copy.exclusions, redraw), 'secondary', { id: 'add-exclusion' }),
    ),
    folderRows(
      'excluded-folders',
      copy.exclusions,
      (folder) => removeExclusion(copy, folder, redraw),
      'Common cache/build folders are already ignored automatically.',
    ),
  );
}
