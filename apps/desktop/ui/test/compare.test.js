import { describe, expect, test } from 'vitest';
import { buildComparison, MAX_COMPARE_CHARS, MAX_COMPARE_LINES } from '../src/compare.js';

const MINUS = '\u2212';
const render = (lines) => lines.map((line) => `${line.sign}|${line.text}`);

describe('buildComparison', () => {
  test.each([
    ['one changed line', 'a\nb\nc\n', 'a\nB\nc\n', [' |a', ' |', `${MINUS}|b`, `${MINUS}|`, '+|B', '+|', ' |c', ' |']],
    ['a line added at the end', 'a\n', 'a\nb\n', [' |a', ' |', '+|b', '+|']],
    ['a line removed', 'a\nb\n', 'b\n', [`${MINUS}|a`, `${MINUS}|`, ' |b', ' |']],
    ['texts without a final line end', 'a\nb', 'a\nc', [' |a', ' |', `${MINUS}|b`, '+|c']],
    ['equal texts', 'x\ny\n', 'x\ny\n', [' |x', ' |y', ' |']],
    ['an empty old side', '', 'a\n', ['+|a', '+|']],
    ['an empty new side', 'a\n', '', [`${MINUS}|a`, `${MINUS}|`]],
    [
      'markup stays text',
      '<b>&amp;</b>\n',
      '<i>"q"</i>\n',
      [`${MINUS}|<b>&amp;</b>`, `${MINUS}|`, '+|<i>"q"</i>', '+|'],
    ],
  ])('%s', (_, oldText, newText, expected) => {
    expect(render(buildComparison(oldText, newText))).toEqual(expected);
  });

  test('two empty texts give no comparison', () => {
    expect(buildComparison('', '')).toEqual([]);
  });

  test('equal texts give only unchanged lines', () => {
    const text = Array.from({ length: 50 }, (_, i) => `line ${i}`).join('\n');
    const lines = buildComparison(text, text);
    expect(lines).toHaveLength(50);
    expect(lines.every((line) => line.sign === ' ')).toBe(true);
  });

  test.each([
    ['both at the limit', MAX_COMPARE_CHARS, MAX_COMPARE_CHARS, true],
    ['the old side one over', MAX_COMPARE_CHARS + 1, 10, false],
    ['the new side one over', 10, MAX_COMPARE_CHARS + 1, false],
  ])('%s', (_, oldLength, newLength, compared) => {
    const oldText = 'a'.repeat(oldLength);
    const newText = 'b'.repeat(newLength);
    expect(buildComparison(oldText, newText).length > 0).toBe(compared);
  });

  test('the limit counts UTF-16 code units', () => {
    const astral = '\u{1F600}'; // two code units
    const text = astral.repeat(MAX_COMPARE_CHARS / 2);
    expect(buildComparison(text, 'x').length).toBeGreaterThan(0);
    expect(buildComparison(`${text}a`, 'x')).toEqual([]);
  });

  test.each([
    ['exactly the limit', MAX_COMPARE_LINES, MAX_COMPARE_LINES],
    ['one line more', MAX_COMPARE_LINES + 1, MAX_COMPARE_LINES + 1],
    ['far more', 9000, MAX_COMPARE_LINES + 1],
  ])('display lines: %s', (_, count, produced) => {
    // One unchanged part without a final line end: one display line per line.
    const text = Array.from({ length: count }, (_, i) => `l${i}`).join('\n');
    const lines = buildComparison(text, text);
    expect(lines).toHaveLength(produced);
    if (produced > MAX_COMPARE_LINES) {
      expect(lines[MAX_COMPARE_LINES]).toEqual({ sign: '\u2026', text: 'Diff output truncated after 4,000 lines.' });
      expect(lines.slice(0, MAX_COMPARE_LINES).every((line) => line.sign === ' ')).toBe(true);
    } else {
      expect(lines.at(-1)).toEqual({ sign: ' ', text: `l${count - 1}` });
    }
  });

  test('the cut also falls inside an added part', () => {
    const newText = Array.from({ length: 5000 }, (_, i) => `n${i}\n`).join('');
    const lines = buildComparison('', newText);
    expect(lines).toHaveLength(MAX_COMPARE_LINES + 1);
    expect(lines[MAX_COMPARE_LINES - 1]).toEqual({ sign: '+', text: `n${MAX_COMPARE_LINES - 1}` });
    expect(lines[MAX_COMPARE_LINES].sign).toBe('\u2026');
  });

  // Every line differs: the line comparison's work grows with the square of
  // the line count, far beyond any time limit.
  const unrelated = (prefix) => Array.from({ length: 60000 }, (_, i) => `${prefix}${i}`).join('\n');

  test('a comparison that would take too long gives up and yields null', () => {
    const oldText = unrelated('a');
    const newText = unrelated('b');
    expect(oldText.length).toBeLessThanOrEqual(MAX_COMPARE_CHARS);
    expect(buildComparison(oldText, newText, { timeoutMs: 20 })).toBeNull();
  });

  test('an edit length limit gives up the same way', () => {
    expect(buildComparison('a\nb\nc\n', 'x\ny\nz\n', { maxEditLength: 2 })).toBeNull();
    expect(buildComparison('a\nb\nc\n', 'a\ny\nc\n', { maxEditLength: 2 }).length).toBeGreaterThan(0);
  });
});
