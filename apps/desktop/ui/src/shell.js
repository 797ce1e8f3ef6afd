// The frame around the views: sidebar, header, status pill, pause and resume,
// the status poll, and the error screens.
import { invoke } from './bridge.js';
import { h, byId, setText } from './dom.js';
import { formatBytes } from './format.js';
import { state, hasProtectedFolders, POLL_INTERVAL_MS } from './state.js';
import { showError } from './toast.js';
import { brandLockup, button, eyebrow } from './widgets.js';
import * as overview from './views/overview.js';
import * as history from './views/history.js';
import * as ghostFinder from './views/ghost-finder.js';
import * as settingsView from './views/settings.js';

const VIEWS = {
  dashboard: { icon: '\u2302', label: 'Overview', module: overview },
  history: { icon: '\u21B6', label: 'Version history', module: history },
  deleted: { icon: '\u25C7', label: 'Ghost Finder', module: ghostFinder },
  settings: { icon: '\u2699', label: 'Settings', module: settingsView },
};

let toggleBusy = false;

export function appRoot() {
  return byId('app');
}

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

function syncToggle(toggle) {
  toggle.textContent = toggleLabel();
  toggle.disabled = toggleBusy || !hasProtectedFolders();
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

async function toggleProtection(toggle) {
  toggleBusy = true;
  toggle.disabled = true;
  try {
    await invoke(state.status?.engine_running ? 'pause_engine' : 'resume_engine');
  } catch (error) {
    toggleBusy = false;
    toggle.disabled = !hasProtectedFolders();
    showError(`Protection state could not be changed: ${error}`);
    return;
  }
  try {
    await refreshStatus();
  } catch (error) {
    console.error('status refresh failed', error);
  } finally {
    toggleBusy = false;
  }
  await openView(state.view);
}

function sidebar() {
  const nav = Object.entries(VIEWS).map(([key, view]) =>
    h(
      'button',
      {
        type: 'button',
        class: key === state.view ? 'nav-item active' : 'nav-item',
        'data-view': key,
        onclick: () => openView(key),
      },
      h('span', { class: 'nav-icon', text: view.icon }),
      h('span', { class: 'nav-label', text: view.label }),
    ),
  );
  return h(
    'aside',
    { class: 'sidebar' },
    brandLockup(),
    h('nav', { class: 'nav' }, nav),
    h('div', { class: 'spacer' }),
    h(
      'div',
      { class: 'privacy' },
      h('strong', { text: 'Local only' }),
      h('span', { text: 'No file content leaves this device.' }),
    ),
  );
}

function header() {
  const toggle = button(toggleLabel(), () => toggleProtection(toggle), 'secondary', { id: 'engine-toggle' });
  syncToggle(toggle);
  const pill = h('div', { class: 'pill', id: 'engine-pill' });
  drawPill(pill);
  return h(
    'header',
    { class: 'header' },
    h('div', { class: 'header-title' }, eyebrow('TIME ENGINE'), h('h1', { text: VIEWS[state.view].label })),
    h('div', { class: 'header-actions' }, toggle, pill),
  );
}

function viewErrorScreen(root, view, error) {
  root.replaceChildren(
    h(
      'div',
      { class: 'error-screen view-error' },
      h('h2', { text: 'This view could not be loaded.' }),
      h('p', { class: 'error-text', text: String(error) }),
      button('Try again', () => loadView(view, root), 'primary'),
    ),
  );
}

async function loadView(view, root) {
  try {
    await VIEWS[view].module.load(root);
  } catch (error) {
    if (state.view !== view || !root.isConnected) return;
    viewErrorScreen(root, view, error);
    showError(String(error));
  }
}

export async function openView(view) {
  if (view !== 'settings') state.workingCopy = null;
  state.view = view;
  const root = h('section', { class: `view-root view-${view}`, id: 'view-root' });
  appRoot().replaceChildren(h('div', { class: 'frame' }, sidebar(), h('div', { class: 'workspace' }, header(), root)));
  await loadView(view, root);
}

export async function refreshStatus() {
  const wasRunning = Boolean(state.status?.scan?.running);
  state.status = await invoke('tidewell_status');
  updateHeader();
  overview.drawScanWidget();
  if (state.view === 'dashboard' && overview.isListOnScreen()) {
    const running = Boolean(state.status?.scan?.running);
    if (running || (wasRunning && !running) || Date.now() >= state.nextListRefresh) {
      await overview.reloadList();
    }
  }
}

// Polls never overlap: a tick that finds one in flight is dropped, not queued.
export async function poll() {
  if (state.pollRunning) return;
  state.pollRunning = true;
  try {
    await refreshStatus();
  } catch (error) {
    console.error('status poll failed:', error);
  } finally {
    state.pollRunning = false;
  }
}

export function startPolling() {
  stopPolling();
  state.pollTimer = setInterval(poll, POLL_INTERVAL_MS);
}

export function stopPolling() {
  if (state.pollTimer !== null) clearInterval(state.pollTimer);
  state.pollTimer = null;
}

export function showStartError(error) {
  appRoot().replaceChildren(
    h(
      'div',
      { class: 'error-screen start-error' },
      h('div', { class: 'brand-mark', text: 'TW' }),
      h('h1', { text: 'Tidewell could not start.' }),
      h('p', { class: 'error-text', text: String(error) }),
      button('Try again', () => window.location.reload(), 'primary'),
    ),
  );
}
