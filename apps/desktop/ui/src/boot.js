import { invoke } from './bridge.js';
import { state } from './state.js';
import { openView, showStartError, startPolling, stopPolling } from './shell.js';
import { drawOnboarding } from './views/onboarding.js';

export async function boot() {
  if (!document.getElementById('app')) throw new Error('#app missing');
  try {
    const [settings, status] = await Promise.all([invoke('get_settings'), invoke('tidewell_status')]);
    state.settings = settings;
    state.status = status;
    if (settings.onboarding_complete) {
      await openView('dashboard');
    } else {
      drawOnboarding(await invoke('suggested_roots'));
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
