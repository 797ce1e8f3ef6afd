// Line comparison of two versions' texts, as display lines of a sign and a text.
import { diffLines } from 'diff';
import { formatCount } from './format.js';

export const MAX_COMPARE_CHARS = 524288;
export const MAX_COMPARE_LINES = 4000;
// A comparison gives up once this much time has passed, so a pathological pair
// of texts cannot hold the page for longer.
export const COMPARE_TIMEOUT_MS = 1000;

export const SIGN_ADDED = '+';
export const SIGN_REMOVED = '\u2212';
export const SIGN_SAME = ' ';
export const SIGN_TRUNCATED = '\u2026';

// Returns the display lines ({sign, text}); an empty list means "no comparison"
// (a text over the size limit, or two empty texts), null that the comparison
// was given up for taking too long or too many edits, which the preview says.
// `oldText` is the selected version, `newText` its partner.
export function buildComparison(oldText, newText, options = {}) {
  if (oldText.length > MAX_COMPARE_CHARS || newText.length > MAX_COMPARE_CHARS) return [];
  const deadline = Date.now() + (options.timeoutMs ?? COMPARE_TIMEOUT_MS);
  const diffOptions = {
    // jsdiff starts its clock only after splitting both texts into lines, which
    // alone takes a noticeable time for half a million lines; it reads the
    // option then, so it gets what is left of the whole budget.
    get timeout() {
      return Math.max(0, deadline - Date.now());
    },
  };
  if (options.maxEditLength !== undefined) diffOptions.maxEditLength = options.maxEditLength;
  // jsdiff answers undefined when it gives up.
  const parts = diffLines(oldText, newText, diffOptions);
  if (!parts) return null;
  const lines = [];
  for (const part of parts) {
    const sign = part.added ? SIGN_ADDED : part.removed ? SIGN_REMOVED : SIGN_SAME;
    for (const piece of part.value.split('\n')) {
      if (piece === '' && part.value === '' && lines.length === 0) continue;
      if (lines.length >= MAX_COMPARE_LINES) {
        lines.push({
          sign: SIGN_TRUNCATED,
          text: `Diff output truncated after ${formatCount(MAX_COMPARE_LINES)} lines.`,
        });
        return lines;
      }
      lines.push({ sign, text: piece });
    }
  }
  return lines;
}
