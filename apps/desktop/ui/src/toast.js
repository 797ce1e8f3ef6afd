import { h } from './dom.js';
import { TOAST_MS } from './state.js';

let current = null;

// One toast at a time: a new one replaces the one on screen at once, and each
// removes itself TOAST_MS after it appeared.
export function showToast(text, kind = 'ok') {
  if (current) {
    clearTimeout(current.timer);
    current.node.remove();
  }
  const node = h('div', { class: kind === 'error' ? 'toast error' : 'toast', role: 'status', text: String(text) });
  document.body.append(node);
  const entry = { node, timer: 0 };
  entry.timer = setTimeout(() => {
    node.remove();
    if (current === entry) current = null;
  }, TOAST_MS);
  current = entry;
}

export function showError(text) {
  showToast(text, 'error');
}
