import { invoke } from '../bridge.js';
import { showError } from '../toast.js';

// Asks for a folder; answers it when it is not in `listed` (exact text), else
// null. A failing picker has already been reported.
export async function pickNewFolder(listed) {
  let chosen;
  try {
    chosen = await invoke('choose_folder');
  } catch (error) {
    showError(`Folder picker failed: ${error}`);
    return null;
  }
  if (!chosen || listed.includes(chosen)) return null;
  return chosen;
}
