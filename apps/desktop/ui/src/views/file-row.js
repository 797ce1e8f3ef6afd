import { h } from '../dom.js';
import { fileName, parentFolder } from '../format.js';
import { badgeFor } from '../widgets.js';

// The file name in bold over its parent folder, after the path's badge.
export function fileIdentity(path) {
  return [
    badgeFor(path),
    h(
      'span',
      { class: 'file-text' },
      h('strong', { class: 'file-name', text: fileName(path) }),
      h('span', { class: 'muted path', text: parentFolder(path) }),
    ),
  ];
}
