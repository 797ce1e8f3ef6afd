// Settings: folders, exclusions, storage policy and launch at login, edited on
// a working copy that reaches the service only through "Save changes".
import { invoke } from '../bridge.js';
import { h } from '../dom.js';
import { fileName, formatBytes } from '../format.js';
import { state } from '../state.js';
import { openView, refreshStatus } from '../shell.js';
import { showError, showToast } from '../toast.js';
import { button, eyebrow } from '../widgets.js';
import { pickNewFolder } from './folder-picker.js';
import { GIB, readQuotaField } from './quota.js';

const MODES = [
  ['automatic', 'Automatic \u00B7 Recommended'],
  ['fixed', 'Custom quota'],
  ['unbounded', 'No fixed limit'],
];

function makeWorkingCopy(view) {
  return {
    ...view,
    protected_roots: [...(view?.protected_roots ?? [])],
    exclusions: [...(view?.exclusions ?? [])],
  };
}

let viewRoot = null;

function redraw() {
  if (viewRoot?.isConnected) draw(viewRoot);
}

async function addTo(list) {
  const chosen = await pickNewFolder(list);
  if (!chosen) return;
  list.push(chosen);
  redraw();
}

function removeProtected(folder) {
  const copy = state.workingCopy;
  if (copy.protected_roots.length <= 1) {
    showError('Tidewell needs at least one protected folder. Add another folder before removing this one.');
    return;
  }
  const question = `Stop protecting ${fileName(folder)}?\n\nExisting retained history is not deleted, but new changes in this folder will no longer be captured after you save.`;
  if (!window.confirm(question)) return;
  copy.protected_roots = copy.protected_roots.filter((entry) => entry !== folder);
  redraw();
}

function removeExclusion(folder) {
  state.workingCopy.exclusions = state.workingCopy.exclusions.filter((entry) => entry !== folder);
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
    button('Remove', () => onRemove(folder)),
  );
}

function foldersPanel(copy) {
  return h(
    'section',
    { class: 'panel settings-folders' },
    h(
      'div',
      { class: 'panel-head' },
      h('div', {}, eyebrow('PROTECTION'), h('h2', { text: 'Protected folders' })),
      button('Add folder', () => addTo(copy.protected_roots), 'secondary', { id: 'add-protected' }),
    ),
    h(
      'div',
      { class: 'folder-rows', id: 'protected-folders' },
      copy.protected_roots.length
        ? copy.protected_roots.map((folder) => folderRow(folder, removeProtected))
        : h('p', { class: 'empty', text: 'No protected folders. Add at least one folder to resume protection.' }),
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
      button('Exclude folder', () => addTo(copy.exclusions), 'secondary', { id: 'add-exclusion' }),
    ),
    h(
      'div',
      { class: 'folder-rows', id: 'excluded-folders' },
      copy.exclusions.length
        ? copy.exclusions.map((folder) => folderRow(folder, removeExclusion))
        : h('p', { class: 'empty', text: 'Common cache/build folders are already ignored automatically.' }),
    ),
  );
}

function storagePanel(copy) {
  const status = state.status ?? {};
  const shownBytes = copy.custom_quota_bytes ?? status.recommended_quota_bytes ?? 0;
  const quota = h('input', {
    type: 'number',
    id: 'settings-quota',
    min: '1',
    max: '2048',
    step: 'any',
    value: String(Math.round(shownBytes / GIB)),
    disabled: copy.storage_mode !== 'fixed',
  });
  quota.addEventListener('input', () => {
    const text = quota.value.trim();
    const value = text === '' ? 0 : Number(text);
    copy.custom_quota_bytes = Number.isFinite(value) ? value * GIB : null;
  });
  const mode = h(
    'select',
    { id: 'settings-mode' },
    MODES.map(([value, label]) => h('option', { value, text: label, selected: value === copy.storage_mode })),
  );
  mode.addEventListener('change', () => {
    copy.storage_mode = mode.value;
    quota.disabled = mode.value !== 'fixed';
  });
  const launch = h('input', {
    type: 'checkbox',
    id: 'settings-launch',
    class: 'switch',
    checked: Boolean(copy.launch_at_login),
  });
  launch.addEventListener('change', () => {
    copy.launch_at_login = launch.checked;
  });
  const optimize = button('Optimize storage', () => optimizeStorage(optimize), 'secondary', { id: 'optimize-storage' });
  const save = button('Save changes', () => saveChanges(save, mode, quota, launch), 'primary', { id: 'save-settings' });
  return h(
    'section',
    { class: 'panel settings-storage' },
    eyebrow('STORAGE & PERFORMANCE'),
    h('label', { class: 'field' }, h('span', { class: 'field-label', text: 'Version storage' }), mode),
    h('label', { class: 'field' }, h('span', { class: 'field-label', text: 'Custom quota (GB)' }), quota),
    h(
      'label',
      { class: 'field switch-field' },
      h(
        'span',
        { class: 'field-text' },
        h('strong', { text: 'Launch at login' }),
        h('span', { class: 'muted', text: 'Start protection quietly in the system tray after sign-in.' }),
      ),
      launch,
    ),
    h(
      'div',
      { class: 'reserve' },
      h('strong', { text: 'Disk Safety Reserve' }),
      h('div', { class: 'reserve-value', text: `${formatBytes(status.safety_reserve_bytes)} always protected` }),
      h('p', {
        class: 'muted',
        text: 'Even with no fixed quota, Tidewell should never intentionally consume this reserve.',
      }),
    ),
    h('div', { class: 'actions' }, optimize, save),
  );
}

async function optimizeStorage(btn) {
  btn.disabled = true;
  try {
    let report;
    try {
      report = await invoke('run_maintenance');
    } catch (error) {
      showError(`Maintenance failed: ${error}`);
      return;
    }
    showToast(
      report.action_required
        ? 'Maintenance completed; storage pressure still requires retention thinning.'
        : `Maintenance complete \u00B7 ${formatBytes(report.storage_after_bytes)} in use.`,
    );
    await refreshStatus().catch((error) => console.error('status refresh failed', error));
  } finally {
    btn.disabled = false;
  }
}

async function saveChanges(btn, mode, quota, launch) {
  const copy = state.workingCopy;
  if (copy.protected_roots.length === 0) {
    showError('Keep at least one protected folder. Pause protection if you want to stop captures temporarily.');
    return;
  }
  const storageMode = mode.value;
  let quotaBytes = null;
  if (storageMode === 'fixed') {
    quotaBytes = readQuotaField(quota);
    if (quotaBytes === null) return;
  }
  copy.storage_mode = storageMode;
  copy.custom_quota_bytes = quotaBytes;
  copy.launch_at_login = launch.checked;
  btn.disabled = true;
  let saved;
  try {
    saved = await invoke('save_settings', {
      input: {
        protected_roots: copy.protected_roots,
        exclusions: copy.exclusions,
        storage_mode: copy.storage_mode,
        custom_quota_bytes: copy.custom_quota_bytes,
        launch_at_login: copy.launch_at_login,
      },
    });
  } catch (error) {
    showError(String(error));
    btn.disabled = false;
    return;
  }
  state.settings = saved;
  state.workingCopy = makeWorkingCopy(saved);
  await refreshStatus().catch((error) => console.error('status refresh failed', error));
  showToast('Settings saved. Protection restarted with the new configuration.');
  await openView('settings');
}

function draw(root) {
  viewRoot = root;
  if (!state.workingCopy) state.workingCopy = makeWorkingCopy(state.settings);
  const copy = state.workingCopy;
  root.replaceChildren(h('div', { class: 'settings' }, foldersPanel(copy), storagePanel(copy)));
}

export async function load(root) {
  draw(root);
}
