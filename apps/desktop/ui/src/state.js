// The page's state, one set for its lifetime; a reload starts again from boot.
// Every change goes through the functions below, called by the page shell; the
// views read the state and ask for changes through the shell API they are given.

export const POLL_INTERVAL_MS = 1500;
export const LIST_REFRESH_MS = 5000;
export const TOAST_MS = 3200;

export const state = {
  settings: null,
  status: null,
  view: 'dashboard',
  historyPath: null,
  versionId: null,
  workingCopy: null,
  nextListRefresh: 0,
  pollRunning: false,
  pollTimer: null,
};

export function hasProtectedFolders() {
  return (state.settings?.protected_roots?.length ?? 0) > 0;
}

export function keepSettings(view) {
  state.settings = view;
}

export function keepStatus(status) {
  state.status = status;
}

// Unsaved settings live only while Settings is on screen.
export function enterView(view) {
  if (view !== 'settings') state.workingCopy = null;
  state.view = view;
}

export function selectHistoryPath(path) {
  if (path !== state.historyPath) state.versionId = null;
  state.historyPath = path;
}

export function selectVersion(versionId) {
  state.versionId = versionId;
}

export function keepWorkingCopy(copy) {
  state.workingCopy = copy;
}

// The Overview's list was just loaded: the poll reloads it no sooner than this.
export function listLoaded() {
  state.nextListRefresh = Date.now() + LIST_REFRESH_MS;
}

export function markPollRunning(running) {
  state.pollRunning = running;
}

export function keepPollTimer(timer) {
  state.pollTimer = timer;
}
