// The Overview's baseline scan widget: empty, the running scan with "Cancel",
// or the outcome of the last scan with "Retry baseline" where it failed. The
// poll redraws it as a whole; a command its button sent stays shown as busy on
// the button drawn in its place.
import { invoke } from '../bridge.js';
import { showBusy, startWork } from '../busy.js';
import { h, byId } from '../dom.js';
import { fileName, formatBytes, formatCount } from '../format.js';
import { showError } from '../toast.js';
import { button } from '../widgets.js';

// The Cancel or Retry the user clicked, until it is answered.
let pending = null;

function scanButton(label, action) {
  const node = button(label, () => {
    const task = startWork(action());
    pending = task;
    task.done.finally(() => {
      if (pending === task) pending = null;
    });
    return task.done;
  });
  if (pending) showBusy(node, pending);
  return node;
}

function scanSummary(scan) {
  return [
    `${formatCount(scan.snapshot_files)} captured`,
    `${formatCount(scan.failed_files)} failed`,
    `${formatBytes(scan.processed_bytes)} processed`,
  ].join(' \u00B7 ');
}

function finishedBanner(scan) {
  const summary = scanSummary(scan);
  const error = typeof scan.last_error === 'string' && scan.last_error !== '' ? scan.last_error : null;
  switch (scan.outcome) {
    case 'cancelled':
      return { icon: '\u25A0', title: 'Baseline scan cancelled', detail: summary, retry: true };
    case 'failed':
      return {
        icon: '!',
        title: 'Baseline scan failed',
        detail: error ? `${summary} \u00B7 ${error}` : summary,
        retry: true,
      };
    case 'partial':
      return {
        icon: '!',
        title: 'Baseline completed with some files unavailable',
        detail: error ? `${summary} \u00B7 Last error: ${error}` : summary,
        retry: true,
      };
    default:
      return {
        icon: '\u2713',
        title: 'Baseline protection is ready',
        detail: [
          `${formatCount(scan.snapshot_files)} files captured`,
          `${formatBytes(scan.processed_bytes)} processed`,
        ].join(' \u00B7 '),
        retry: false,
        ok: true,
      };
  }
}

async function cancelScan() {
  try {
    await invoke('cancel_initial_scan');
  } catch (error) {
    showError(`Baseline scan could not be cancelled: ${error}`);
  }
}

async function retryScan(shell) {
  try {
    await invoke('start_initial_scan');
  } catch (error) {
    showError(`Baseline scan could not be started: ${error}`);
    return;
  }
  await shell.refreshStatus().catch((error) => console.error('status refresh failed', error));
}

export function drawScanWidget(shell) {
  const widget = byId('scan-widget');
  if (!widget) return;
  const scan = shell.status?.scan;
  if (!scan || (!scan.running && !scan.completed_at)) {
    widget.replaceChildren();
    return;
  }
  if (scan.running) {
    const current = scan.current_path ? fileName(scan.current_path) : 'Scanning';
    widget.replaceChildren(
      h(
        'div',
        { class: 'banner scan running' },
        h('span', { class: 'spinner' }),
        h(
          'div',
          { class: 'banner-body' },
          h('strong', { text: 'Building your private baseline\u2026' }),
          h('p', {
            text: [`${formatCount(scan.processed_files)} files`, formatBytes(scan.processed_bytes), current].join(
              ' \u00B7 ',
            ),
          }),
        ),
        scanButton('Cancel', cancelScan),
      ),
    );
    return;
  }
  const banner = finishedBanner(scan);
  widget.replaceChildren(
    h(
      'div',
      { class: banner.ok ? 'banner scan done' : 'banner scan warning' },
      h('span', { class: 'banner-icon', text: banner.icon }),
      h('div', { class: 'banner-body' }, h('strong', { text: banner.title }), h('p', { text: banner.detail })),
      banner.retry ? scanButton('Retry baseline', () => retryScan(shell)) : null,
    ),
  );
}
