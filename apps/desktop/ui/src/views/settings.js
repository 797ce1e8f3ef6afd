// Settings: folders, exclusions, storage policy and launch at login, edited on
// a working copy that reaches the service only through "Save changes".
import { invoke } from '../bridge.js';
import { h } from '../dom.js';
import { formatBytes } from '../format.js';
import { showError, showToast } from '../toast.js';
import { button, eyebrow } from '../widgets.js';
import { GIB, readQuotaField } from './quota.js';
import { foldersPanel } from './settings-folders.js';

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

function storagePanel(shell, copy) {
  const status = shell.status ?? {};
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
  const optimize = button('Optimize storage', () => optimizeStorage(shell, optimize), 'secondary', {
    id: 'optimize-storage',
  });
  const save = button('Save changes', () => saveChanges(shell, save, mode, quota, launch), 'primary', {
    id: 'save-settings',
  });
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

async function optimizeStorage(shell, btn) {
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
    await shell.refreshStatus().catch((error) => console.error('status refresh failed', error));
  } finally {
    btn.disabled = false;
  }
}

async function saveChanges(shell, btn, mode, quota, launch) {
  const copy = shell.workingCopy;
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
  shell.keepSettings(saved);
  shell.keepWorkingCopy(makeWorkingCopy(saved));
  await shell.refreshStatus().catch((error) => console.error('status refresh failed', error));
  showToast('Settings saved. Protection restarted with the new configuration.');
  await shell.openView('settings');
}

function draw(root, shell) {
  if (!root.isConnected) return;
  const copy = shell.workingCopy;
  const redraw = () => draw(root, shell);
  root.replaceChildren(h('div', { class: 'settings' }, foldersPanel(copy, redraw), storagePanel(shell, copy)));
}

export async function load(root, shell) {
  if (!shell.workingCopy) shell.keepWorkingCopy(makeWorkingCopy(shell.settings));
  draw(root, shell);
}
