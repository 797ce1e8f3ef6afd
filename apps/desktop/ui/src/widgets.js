// Small pieces of markup used by more than one screen.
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

export function button(label, onclick, kind = 'secondary', props = {}) {
  return h('button', { type: 'button', class: `btn btn-${kind}`, text: label, onclick, ...props });
}
