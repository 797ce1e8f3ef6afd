// A list that draws only the rows in sight: rows of one fixed height, placed
// inside a box as tall as all of them together, so that a list of 100,000
// files costs the page a screenful of nodes. Rows scrolled out of sight are
// removed; a row scrolled back in is drawn again.
import { h } from './dom.js';

// Rows drawn above and below the visible ones, so that a short scroll shows
// rows already laid out.
const SPARE_ROWS = 8;
// Without layout (a page not shown yet) the box has no height: this many rows
// stand for a screenful.
const UNMEASURED_ROWS = 40;

// scroller: the element that scrolls (the list's own box or a view around it);
// rowHeight: the distance from one row's top to the next, in pixels;
// drawRow(index): the node of one row, absolutely placed by the list.
// Answers the list's node (to put into the page) and its controls.
export function windowedList({ scroller = null, rowHeight, drawRow, className = 'windowed' }) {
  const box = h('div', { class: className });
  box.style.position = 'relative';
  const shown = new Map();
  let count = 0;
  let scheduled = false;

  const scrollBox = () => scroller ?? box;

  // The rows in sight: the scroller's visible band, measured from the list's top.
  function visibleRange() {
    const outer = scrollBox();
    const height = outer.clientHeight;
    if (!height) return [0, Math.min(count, UNMEASURED_ROWS)];
    const offset = outer === box ? 0 : box.getBoundingClientRect().top - outer.getBoundingClientRect().top;
    const top = Math.max(0, -offset);
    const bottom = Math.max(0, height - offset);
    const first = Math.max(0, Math.floor(top / rowHeight) - SPARE_ROWS);
    const last = Math.min(count, Math.ceil(bottom / rowHeight) + SPARE_ROWS);
    return [first, Math.max(first, last)];
  }

  function draw() {
    scheduled = false;
    const [first, last] = visibleRange();
    for (const [index, node] of shown) {
      if (index < first || index >= last) {
        node.remove();
        shown.delete(index);
      }
    }
    let added = false;
    for (let index = first; index < last; index += 1) {
      if (shown.has(index)) continue;
      const node = drawRow(index);
      node.style.position = 'absolute';
      node.style.left = '0';
      node.style.right = '0';
      node.style.top = `${index * rowHeight}px`;
      shown.set(index, node);
      added = true;
    }
    // The rows stay in list order in the page, for the keyboard and readers.
    if (added) box.replaceChildren(...[...shown.keys()].sort((a, b) => a - b).map((index) => shown.get(index)));
  }

  // Scrolling asks for one draw per frame, however many events it sends.
  function onScroll() {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(draw);
  }
  scrollBox().addEventListener('scroll', onScroll, { passive: true });

  return {
    node: box,
    // A new number of rows: every row is drawn anew, from the top.
    reset(rowCount) {
      count = rowCount;
      box.style.height = `${count * rowHeight}px`;
      for (const node of shown.values()) node.remove();
      shown.clear();
      scrollBox().scrollTop = 0;
      draw();
    },
    // Draws the rows now in sight (after a change of the scroller's size).
    draw,
    // The drawn node of a row, if it is in sight.
    drawnRow(index) {
      return shown.get(index) ?? null;
    },
    get count() {
      return count;
    },
  };
}
