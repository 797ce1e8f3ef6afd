// Start-up: the settings and the status, then the Overview or onboarding, then
// the status poll until the page goes away.
import { invoke } from './bridge.js';
import { keepSettings, keepStatus } from './state.js';
import { appRoot, openView, shell, showStartError, startPolling, stopPolling } from './shell.js';
import { drawOnboarding } from './views/onboarding.js';

export async function boot() {
  if (!document.getElementById('app')) throw new Error('#app missing');
  try {
    const [settings, status] = await Promise.all([invoke('get_settings'), invoke('tidewell_status')]);
    keepSettings(settings);
    keepStatus(status);
    if (settings.onboarding_complete) {
      await openView('dashboard');
    } else {
      drawOnboarding(appRoot(), await invoke('suggested_roots'), shell);
    }
    startPolling();
  } catch (error) {
    stopPolling();
    showStartError(error);
    return;
  }
  window.addEventListener('pagehide', stopPolling);
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) startPolling();
  });
}
