// Small pieces of markup used by more than one screen.
import { whileBusy } from './busy.js';
import { h } from './dom.js';
import { badge } from './format.js';

export function brandLockup() {
  return h(
    'div',
    { class: 'brand' },
    h('div', { class: 'brand-mark', text: 'TW' }),
    h('div', { class: 'brand-word', text: 'TIDEWELL' }),
  );
}

export function badgeFor(path) {
  const text = badge(path);
  return h('span', { class: `badge badge-${text.toLowerCase()}`, text });
}

export function eyebrow(text) {
  return h('div', { class: 'eyebrow', text });
}

// A button whose action, when it answers a promise, shows as work in progress
// on the button until it settles.
export function button(label, onclick, kind = 'secondary', props = {}) {
  const node = h('button', {
    type: 'button',
    class: `btn btn-${kind}`,
    text: label,
    onclick: (event) => whileBusy(node, onclick(event)),
    ...props,
  });
  return node;
}
