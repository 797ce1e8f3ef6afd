// Ghost Finder: files deleted from protected folders whose history remains.
import { invoke } from '../bridge.js';
import { h } from '../dom.js';
import { formatBytes } from '../format.js';
import { button, eyebrow } from '../widgets.js';
import { fileIdentity } from './file-row.js';

function card(shell, row) {
  return h(
    'div',
    { class: 'card ghost-card' },
    h('div', { class: 'ghost-identity' }, fileIdentity(row.current_path)),
    h(
      'div',
      { class: 'ghost-meta' },
      h('span', { text: `${row.version_count} recovery points` }),
      h('span', { class: 'muted', text: formatBytes(row.latest_size ?? 0) }),
    ),
    button('View & restore', () => shell.openHistory(row.current_path)),
  );
}

export async function load(root, shell) {
  const rows = await invoke('list_deleted_files');
  root.replaceChildren(
    h(
      'section',
      { class: 'panel ghost-finder' },
      h(
        'div',
        { class: 'panel-head' },
        h(
          'div',
          {},
          eyebrow('GHOST FINDER'),
          h('h2', { text: 'Deleted, but not gone.' }),
          h('p', {
            class: 'muted',
            text: 'Recover files that disappeared from protected folders while their retained history still exists.',
          }),
        ),
        h('div', { class: 'big-figure', id: 'deleted-count', text: String(rows.length) }),
      ),
      rows.length
        ? h(
            'div',
            { class: 'ghost-grid' },
            rows.map((row) => card(shell, row)),
          )
        : h('p', { class: 'empty', text: 'No deleted files in retained history. That is a good thing.' }),
    ),
  );
}
