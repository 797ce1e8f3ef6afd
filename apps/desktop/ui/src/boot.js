// Start-up: the settings and the status, then the Overview or onboarding, then
// the status poll until the page goes away.
import { invoke } from './bridge.js';
import { keepSettings, keepStatus } from './state.js';
import {
  appRoot,
  openRememberedView,
  rememberWhere,
  shell,
  showStartError,
  startPolling,
  stopPolling,
} from './shell.js';
import { drawOnboarding } from './views/onboarding.js';

export async function boot() {
  if (!document.getElementById('app')) throw new Error('#app missing');
  try {
    const [settings, status] = await Promise.all([invoke('get_settings'), invoke('tidewell_status')]);
    keepSettings(settings);
    keepStatus(status);
    if (settings.onboarding_complete) {
      await openRememberedView();
    } else {
      drawOnboarding(appRoot(), await invoke('suggested_roots'), shell);
    }
    startPolling();
  } catch (error) {
    stopPolling();
    showStartError(error);
    return;
  }
  window.addEventListener('pagehide', () => {
    rememberWhere({ withScroll: true });
    stopPolling();
  });
  // The window hidden: the program may let this page go before it is shown again.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') rememberWhere({ withScroll: true });
  });
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) startPolling();
  });
}
