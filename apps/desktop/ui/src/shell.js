// The page shell: the frame around the views (sidebar, header, view area), the
// opening of views, the status refresh and its poll, and the error screens.
// The views get the shell API below as a parameter and never import this file.
import { invoke } from './bridge.js';
import { whileBusy } from './busy.js';
import { h, byId } from './dom.js';
import { header, markToggling, updateHeader } from './header.js';
import {
  enterView,
  hasProtectedFolders,
  keepPollTimer,
  keepSettings,
  keepStatus,
  keepWorkingCopy,
  listLoaded,
  markPollRunning,
  POLL_INTERVAL_MS,
  selectHistoryPath,
  selectVersion,
  state,
} from './state.js';
import { recallPlace, rememberPlace, restoreScroll, scrollPositions } from './page-memory.js';
import { showError } from './toast.js';
import { brandLockup, button } from './widgets.js';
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

// The view on screen: its area and what its load answered ({ onStatus }).
let shown = null;

// What a view may read and do. A view's `load(root, shell)` may answer
// `{ onStatus(previousStatus) }`, run after every status refresh while its
// area is on screen.
export const shell = Object.freeze({
  get settings() {
    return state.settings;
  },
  get status() {
    return state.status;
  },
  get historyPath() {
    return state.historyPath;
  },
  get versionId() {
    return state.versionId;
  },
  get workingCopy() {
    return state.workingCopy;
  },
  get nextListRefresh() {
    return state.nextListRefresh;
  },
  hasProtectedFolders,
  keepSettings,
  keepWorkingCopy,
  listLoaded,
  selectHistoryPath(path) {
    selectHistoryPath(path);
    rememberWhere();
  },
  selectVersion(versionId) {
    selectVersion(versionId);
    rememberWhere();
  },
  updateHeader,
  refreshStatus,
  openView,
  openHistory(path) {
    selectHistoryPath(path);
    return openView('history');
  },
});

// Kept for the page that comes after this one (see page-memory.js); the scroll
// positions are read when the page is hidden or goes.
export function rememberWhere({ withScroll = false } = {}) {
  const previous = recallPlace();
  rememberPlace({
    view: state.view,
    historyPath: state.historyPath,
    versionId: state.versionId,
    scroll: withScroll ? scrollPositions(appRoot()) : (previous?.scroll ?? {}),
  });
}

// Opens the view the previous page was on, with its file, version and scroll
// positions; the Overview when there was none.
export async function openRememberedView() {
  const place = recallPlace();
  if (!place || !VIEWS[place.view] || place.view === 'settings') {
    await openView(place?.view === 'settings' ? 'settings' : 'dashboard');
    return;
  }
  if (typeof place.historyPath === 'string') selectHistoryPath(place.historyPath);
  if (typeof place.versionId === 'string') selectVersion(place.versionId);
  await openView(place.view);
  restoreScroll(place.scroll);
}

export function appRoot() {
  return byId('app');
}

async function toggleProtection(toggle) {
  markToggling(toggle, true);
  try {
    await invoke(state.status?.engine_running ? 'pause_engine' : 'resume_engine');
  } catch (error) {
    markToggling(toggle, false);
    showError(`Protection state could not be changed: ${error}`);
    return;
  }
  await refreshStatus().catch((error) => console.error('status refresh failed', error));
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
    const answered = await VIEWS[view].module.load(root, shell);
    if (state.view === view && root.isConnected) shown = { root, onStatus: answered?.onStatus };
  } catch (error) {
    if (state.view !== view || !root.isConnected) return;
    viewErrorScreen(root, view, error);
    showError(String(error));
  }
}

export async function openView(view) {
  enterView(view);
  rememberWhere();
  shown = null;
  const root = h('section', { class: `view-root view-${view}`, id: 'view-root' });
  const nav = sidebar();
  appRoot().replaceChildren(
    h(
      'div',
      { class: 'frame' },
      nav,
      h('div', { class: 'workspace' }, header(VIEWS[view].label, toggleProtection), root),
    ),
  );
  // The navigation button stands for the view while its commands are answered.
  await whileBusy(nav.querySelector(`.nav-item[data-view="${view}"]`), loadView(view, root));
}

export async function refreshStatus() {
  const previous = state.status;
  keepStatus(await invoke('tidewell_status'));
  updateHeader();
  if (shown?.onStatus && shown.root.isConnected) await shown.onStatus(previous);
}

// Polls never overlap: a tick that finds one in flight is dropped, not queued.
export async function poll() {
  if (state.pollRunning) return;
  markPollRunning(true);
  try {
    await refreshStatus();
  } catch (error) {
    console.error('status poll failed:', error);
  } finally {
    markPollRunning(false);
  }
}

export function startPolling() {
  stopPolling();
  keepPollTimer(setInterval(poll, POLL_INTERVAL_MS));
}

export function stopPolling() {
  if (state.pollTimer !== null) clearInterval(state.pollTimer);
  keepPollTimer(null);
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
