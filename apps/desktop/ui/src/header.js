// The frame's header: the view's title, the pause and resume toggle and the
// status pill, and the storage figures the Overview shows, all kept current by
// every status refresh.
import { h, byId, setText } from './dom.js';
import { formatBytes } from './format.js';
import { state, hasProtectedFolders } from './state.js';
import { button, eyebrow } from './widgets.js';

function pillState(status) {
  const running = Boolean(status?.engine_running);
  const partial =
    running &&
    ((status?.unavailable_watch_roots?.length ?? 0) > 0 ||
      (typeof status?.watcher_error === 'string' && status.watcher_error !== ''));
  let text;
  if (partial) text = 'Partial protection';
  else if (running) text = 'Protected';
  else if (hasProtectedFolders()) text = 'Paused';
  else text = 'No folders';
  return { text, online: running && !partial };
}

function drawPill(pill) {
  const { text, online } = pillState(state.status);
  pill.classList.toggle('online', online);
  pill.replaceChildren(h('span', { class: 'dot' }), h('span', { class: 'pill-text', text }));
}

function toggleLabel() {
  return state.status?.engine_running ? 'Pause protection' : 'Resume protection';
}

// A toggle whose pause or resume is on its way stays disabled: the poll must
// not enable it in the meantime.
function syncToggle(toggle) {
  toggle.textContent = toggleLabel();
  toggle.disabled = toggle.dataset.toggling === 'true' || !hasProtectedFolders();
}

export function markToggling(toggle, toggling) {
  if (toggling) toggle.dataset.toggling = 'true';
  else delete toggle.dataset.toggling;
  syncToggle(toggle);
}

export function updateHeader() {
  const status = state.status;
  const pill = byId('engine-pill');
  if (pill) drawPill(pill);
  // The label follows every status: a pause or resume from the tray reaches
  // the page only through the poll.
  const toggle = byId('engine-toggle');
  if (toggle) syncToggle(toggle);
  if (!status) return;
  setText('storage-used', formatBytes(status.storage_used_bytes));
  setText(
    'storage-limit',
    state.settings?.storage_mode === 'unbounded' ? 'No fixed quota' : `of ${formatBytes(status.effective_quota_bytes)}`,
  );
  const meter = byId('storage-meter');
  if (meter && status.effective_quota_bytes < 9e18) {
    const share = Math.min(100, (status.storage_used_bytes / Math.max(1, status.effective_quota_bytes)) * 100);
    meter.style.width = `${share}%`;
  }
}

// `onToggle(button)` pauses or resumes protection.
export function header(title, onToggle) {
  const toggleButton = button(toggleLabel(), () => onToggle(toggleButton), 'secondary', { id: 'engine-toggle' });
  syncToggle(toggleButton);
  const pill = h('div', { class: 'pill', id: 'engine-pill' });
  drawPill(pill);
  return h(
    'header',
    { class: 'header' },
    h('div', { class: 'header-title' }, eyebrow('TIME ENGINE'), h('h1', { text: title })),
    h('div', { class: 'header-actions' }, toggleButton, pill),
  );
}
