// Where the user was, kept in the page's session storage: the view, the file
// and version open in Version history, and how far each scrolled area of the
// page was scrolled. The program lets the hidden window's web view go after a
// while and carries this storage over to the next view, whose page then comes
// back here instead of opening on the Overview. Unsaved Settings edits are not
// kept.

const KEY = 'tidewell.page';

function storage() {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null; // storage refused: the page simply starts on the Overview
  }
}

// { view, historyPath, versionId, scroll: { elementId: top } }, or null.
export function recallPlace() {
  try {
    const place = JSON.parse(storage()?.getItem(KEY) ?? 'null');
    return place && typeof place === 'object' && typeof place.view === 'string' ? place : null;
  } catch {
    return null;
  }
}

export function rememberPlace(place) {
  try {
    storage()?.setItem(KEY, JSON.stringify(place));
  } catch {
    // A full or refused storage only costs the way back.
  }
}

// The scrolled areas under root that have an id, with how far each is scrolled.
export function scrollPositions(root) {
  const positions = {};
  for (const element of root?.querySelectorAll('[id]') ?? []) {
    if (element.scrollTop > 0) positions[element.id] = element.scrollTop;
  }
  return positions;
}

function scrollTo(positions) {
  for (const [id, top] of Object.entries(positions ?? {})) {
    const element = document.getElementById(id);
    if (element && Number.isFinite(top)) element.scrollTop = top;
  }
}

// At once, and again at the first frame: a page made in a window that is
// being shown may have no size to scroll in until then.
export function restoreScroll(positions) {
  scrollTo(positions);
  globalThis.requestAnimationFrame?.(() => scrollTo(positions));
}
