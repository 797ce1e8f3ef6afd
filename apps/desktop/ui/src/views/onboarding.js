// The onboarding screen, shown instead of the frame until onboarding is done.
import { invoke } from '../bridge.js';
import { h } from '../dom.js';
import { fileName, formatBytes } from '../format.js';
import { showError } from '../toast.js';
import { brandLockup, button, eyebrow } from '../widgets.js';
import { pickNewFolder } from './folder-picker.js';
import { readQuotaField } from './quota.js';

const POINTS = [
  ['01', 'No cloud uploads'],
  ['02', 'Native file watching'],
  ['03', 'Automatic storage safety'],
];

function folderRow(path, checked = true) {
  return h(
    'label',
    { class: 'folder-choice' },
    h('input', { type: 'checkbox', class: 'folder-check', checked, 'data-path': path }),
    h('span', { class: 'folder-arrow', text: '\u21B3' }),
    h(
      'span',
      { class: 'folder-text' },
      h('strong', { text: fileName(path) }),
      h('span', { class: 'muted path', text: path }),
    ),
  );
}

function storageChoice(mode, title, detail, selected) {
  return h(
    'label',
    { class: 'storage-choice' },
    h('input', { type: 'radio', name: 'storage-mode', value: mode, checked: selected }),
    h('span', { class: 'choice-text' }, h('strong', { text: title }), detail),
  );
}

// What the disk allows: onboarding cannot start below the Safety Reserve.
function diskFigures(status) {
  const free = status.free_bytes ?? 0;
  const reserve = status.safety_reserve_bytes ?? 0;
  const available = Math.max(0, free - reserve);
  return {
    free,
    reserve,
    recommended: status.recommended_quota_bytes ?? 0,
    shownAvailable: Math.min(status.recommended_quota_bytes ?? 0, available),
    blocked: free <= reserve,
  };
}

function storageChoices(disk, quotaField) {
  const automaticLine =
    `${formatBytes(disk.recommended)} quota \u00B7 ` +
    `${formatBytes(disk.shownAvailable)} currently available before Safety Reserve`;
  const choices = h(
    'div',
    { class: 'storage-choices' },
    storageChoice(
      'automatic',
      'Automatic \u00B7 Recommended',
      h('span', { class: 'muted', text: automaticLine }),
      true,
    ),
    storageChoice('fixed', 'Custom quota', h('span', { class: 'muted quota-line' }, quotaField, ' GB maximum'), false),
    storageChoice(
      'unbounded',
      'No fixed limit',
      h('span', { class: 'muted', text: 'Safety Reserve still prevents Tidewell from filling the disk' }),
      false,
    ),
  );
  choices.addEventListener('change', () => {
    quotaField.disabled = selectedMode(choices) !== 'fixed';
  });
  return choices;
}

function diskNote({ free, reserve, blocked }) {
  if (blocked) {
    return h('p', {
      class: 'disk-note warning',
      text:
        `Protection cannot start yet: ${formatBytes(free)} is free, below the ${formatBytes(reserve)} ` +
        'Safety Reserve. Free additional disk space and try again.',
    });
  }
  return h('p', {
    class: 'disk-note',
    text:
      `${formatBytes(free)} free \u00B7 Tidewell will always preserve at least ` +
      `${formatBytes(reserve)} as disk safety reserve.`,
  });
}

function intro() {
  return h(
    'div',
    { class: 'onboarding-intro' },
    brandLockup(),
    h('div', { class: 'step-line', text: 'PRIVATE FILE HISTORY \u00B7 STEP 1 OF 1' }),
    h('h1', { text: 'Your files deserve an undo button.' }),
    h('p', {
      class: 'lead',
      text:
        'Tidewell creates private, deduplicated versions of the folders you choose. ' +
        'Processing and recovery stay on this computer.',
    }),
    h(
      'ol',
      { class: 'points' },
      POINTS.map(([n, t]) => h('li', {}, h('span', { class: 'point-number', text: n }), h('span', { text: t }))),
    ),
  );
}

// Draws onboarding into `root` (the whole page) with the suggested folders.
export function drawOnboarding(root, suggested, shell) {
  const disk = diskFigures(shell.status ?? {});
  const folders = h(
    'div',
    { class: 'folder-list', id: 'onboarding-folders' },
    (suggested ?? []).slice(0, 3).map((p) => folderRow(p)),
  );
  const addFolder = async () => {
    const listed = [...folders.querySelectorAll('.folder-check')].map((box) => box.dataset.path);
    const chosen = await pickNewFolder(listed);
    if (chosen) folders.append(folderRow(chosen));
  };
  const quotaField = h('input', {
    type: 'number',
    id: 'onboarding-quota',
    min: '1',
    max: '2048',
    step: 'any',
    value: '25',
    disabled: true,
  });
  const choices = storageChoices(disk, quotaField);
  const start = button(
    'Start protection',
    () => startProtection(shell, start, folders, choices, quotaField),
    'primary',
    { id: 'start-protection', disabled: disk.blocked },
  );
  const finePrint = disk.blocked
    ? 'Folder selection is safe to configure now; protection can start after disk space is recovered.'
    : 'You can pause protection, add exclusions, or change the quota at any time.';
  root.replaceChildren(
    h(
      'div',
      { class: 'onboarding' },
      intro(),
      h(
        'div',
        { class: 'card onboarding-card' },
        eyebrow('PROTECT THESE FOLDERS'),
        folders,
        button('Add another folder', addFolder, 'secondary', { id: 'add-folder' }),
        eyebrow('VERSION STORAGE'),
        choices,
        diskNote(disk),
        start,
        h('p', { class: 'fine-print', text: finePrint }),
      ),
    ),
  );
}

function selectedMode(choices) {
  return choices.querySelector('input[name="storage-mode"]:checked')?.value ?? 'automatic';
}

async function startProtection(shell, start, folders, choices, quotaField) {
  const roots = [...folders.querySelectorAll('.folder-check')]
    .filter((box) => box.checked)
    .map((box) => box.dataset.path);
  if (roots.length === 0) {
    showError('Choose at least one folder to protect.');
    return;
  }
  const mode = selectedMode(choices);
  let quotaBytes = null;
  if (mode === 'fixed') {
    quotaBytes = readQuotaField(quotaField);
    if (quotaBytes === null) return;
  }
  start.disabled = true;
  let saved;
  try {
    saved = await invoke('save_settings', {
      input: { onboarding_complete: true, protected_roots: roots, storage_mode: mode, custom_quota_bytes: quotaBytes },
    });
  } catch (error) {
    showError(String(error));
    start.disabled = false;
    return;
  }
  shell.keepSettings(saved);
  try {
    await shell.refreshStatus();
  } catch (error) {
    console.error('status refresh failed', error);
  }
  await shell.openView('dashboard');
}
