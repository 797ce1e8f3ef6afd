// The page's state, one set for its lifetime; a reload starts again from boot.

export const POLL_INTERVAL_MS = 1500;
export const LIST_REFRESH_MS = 5000;
export const TOAST_MS = 3200;

export const state = {
  settings: null,
  status: null,
  view: 'dashboard',
  historyPath: null,
  workingCopy: null,
  nextListRefresh: 0,
  pollRunning: false,
  pollTimer: null,
};

export function hasProtectedFolders() {
  return (state.settings?.protected_roots?.length ?? 0) > 0;
}
