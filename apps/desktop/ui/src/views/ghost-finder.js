// Ghost Finder: files deleted from protected folders whose history remains.
import { invoke } from '../bridge.js';
import { h } from '../dom.js';
import { formatBytes } from '../format.js';
import { button, eyebrow } from '../widgets.js';
import { windowedList } from '../windowed.js';
import { fileIdentity } from './file-row.js';

function card(shell, row) {
  return h(
    'div',
    { class: 'card ghost-card' },
    h('div', { class: 'ghost-identity', title: row.current_path }, fileIdentity(row.current_path)),
    h(
      'div',
      { class: 'ghost-meta' },
      h('span', { text: `${row.version_count} recovery points` }),
      h('span', { class: 'muted', text: formatBytes(row.latest_size ?? 0) }),
    ),
    button('View & restore', () => shell.openHistory(row.current_path)),
  );
}

// A card's height with the gap below it, and the narrowest a card may be
// (the style sheet's .ghost-card and .ghost-row).
export const CARD_ROW_HEIGHT = 152;
const CARD_MIN_WIDTH = 205;
const CARD_GAP = 12;

// The cards in rows of as many as fit the width; only the rows in sight are
// drawn, as the view scrolls.
function cardGrid(root, shell, rows) {
  let columns = 1;
  const grid = windowedList({
    scroller: root,
    rowHeight: CARD_ROW_HEIGHT,
    className: 'ghost-grid',
    drawRow: (index) => {
      const line = h(
        'div',
        { class: 'ghost-row' },
        rows.slice(index * columns, (index + 1) * columns).map((row) => card(shell, row)),
      );
      line.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
      return line;
    },
  });
  const fit = () => {
    const width = grid.node.clientWidth;
    const fitting = width ? Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN_WIDTH + CARD_GAP))) : 1;
    if (fitting === columns && grid.count) return;
    columns = fitting;
    grid.reset(Math.ceil(rows.length / columns));
  };
  const onResize = () => {
    if (grid.node.isConnected) fit();
    else window.removeEventListener('resize', onResize);
  };
  window.addEventListener('resize', onResize);
  return { node: grid.node, fit };
}

export async function load(root, shell) {
  const rows = await invoke('list_deleted_files');
  const grid = rows.length ? cardGrid(root, shell, rows) : null;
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
      grid
        ? grid.node
        : h('p', { class: 'empty', text: 'No deleted files in retained history. That is a good thing.' }),
    ),
  );
  // Measured once in the page.
  grid?.fit();
}
