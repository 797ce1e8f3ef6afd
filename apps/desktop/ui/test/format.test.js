import { describe, expect, test } from 'vitest';
import { badge, escapeHtml, fileName, formatBytes, formatCount, formatDate, parentFolder } from '../src/format.js';

describe('formatBytes', () => {
  test.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10239, '10.0 KB'],
    [10240, '10 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [3.3 * 1024 ** 3, '3.3 GB'],
    [1.5 * 2 ** 40, '1.5 TB'],
    [2 ** 50, '1024 TB'],
    [Number.MAX_SAFE_INTEGER, 'Unlimited'],
    [9e18, '8185452 TB'],
    // eslint-disable-next-line no-loss-of-precision -- the largest u64 as JSON parsing rounds it
    [18446744073709551615, 'Unlimited'],
    [-1, '\u2014'],
    [Number.NaN, '\u2014'],
    [Number.POSITIVE_INFINITY, '\u2014'],
    [null, '\u2014'],
    [undefined, '\u2014'],
    ['1024', '\u2014'],
  ])('%s gives %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  test('an unlimited quota parsed from its JSON text reads Unlimited', () => {
    expect(formatBytes(JSON.parse('18446744073709551615'))).toBe('Unlimited');
  });
});

describe('badge', () => {
  test.each([
    ['/home/u/photo.PNG', 'IMG'],
    ['/home/u/a.jpg', 'IMG'],
    ['/home/u/a.jpeg', 'IMG'],
    ['/home/u/a.gif', 'IMG'],
    ['/home/u/a.webp', 'IMG'],
    ['/home/u/a.svg', 'IMG'],
    ['/home/u/a.heic', 'IMG'],
    ['/home/u/a.avif', 'IMG'],
    ['/home/u/REPORT.PDF', 'PDF'],
    ['/home/u/a.doc', 'DOC'],
    ['/home/u/a.docx', 'DOC'],
    ['/home/u/a.odt', 'DOC'],
    ['/home/u/a.rtf', 'DOC'],
    ['/home/u/a.xls', 'XLS'],
    ['/home/u/a.xlsx', 'XLS'],
    ['/home/u/a.csv', 'XLS'],
    ...['ts', 'tsx', 'js', 'jsx', 'rs', 'py', 'go', 'java', 'json', 'md', 'txt'].map((e) => [`/home/u/a.${e}`, 'TXT']),
    ['/home/u/notes.TXT', 'TXT'],
    ['/home/u/README', 'FILE'],
    ['/home/u/archive.tar.gz', 'FILE'],
    ['/home/u/a.bmp', 'FILE'],
    ['/home/u/trailing.', 'FILE'],
    ['C:\\Users\\u\\Book.XLSX', 'XLS'],
  ])('%s is %s', (path, text) => {
    expect(badge(path)).toBe(text);
  });
});

describe('file name and parent folder', () => {
  test.each([
    ['/home/u/notes.txt', 'notes.txt', '/home/u'],
    ['/home/u/dir/', 'dir', '/home/u'],
    ['/notes.txt', 'notes.txt', '/'],
    ['/', '/', '/'],
    ['C:\\Users\\u\\notes.txt', 'notes.txt', 'C:\\Users\\u'],
    ['C:\\Users\\u\\dir\\', 'dir', 'C:\\Users\\u'],
    ['C:/Users/u/notes.txt', 'notes.txt', 'C:/Users/u'],
    ['C:\\Users/u\\mixed.txt', 'mixed.txt', 'C:\\Users\\u'],
    ['\\\\?\\C:\\Data\\a.txt', 'a.txt', '\\\\?\\C:\\Data'],
    ['notes.txt', 'notes.txt', ''],
    ['', '', ''],
    // On a POSIX path "\" belongs to the name.
    ['/home/u/a\\b.txt', 'a\\b.txt', '/home/u'],
    ['/home/u/<b>&"q".txt', '<b>&"q".txt', '/home/u'],
  ])('%s', (path, name, parent) => {
    expect(fileName(path)).toBe(name);
    expect(parentFolder(path)).toBe(parent);
  });
});

describe('escapeHtml', () => {
  test.each([
    ['plain', 'plain'],
    ['<img src=x onerror="a()">', '&lt;img src=x onerror=&quot;a()&quot;&gt;'],
    ["Tom & Jerry's", 'Tom &amp; Jerry&#39;s'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [42, '42'],
  ])('%s', (text, escaped) => {
    expect(escapeHtml(text)).toBe(escaped);
  });
});

describe('dates and counts', () => {
  test.each([null, undefined, ''])('no value (%s) reads Never', (value) => {
    expect(formatDate(value)).toBe('Never');
  });

  test('a capture time reads in the locale with a medium date and a short time', () => {
    const text = '2026-12-17T10:05:09.120+00:00';
    const expected = new Date(text).toLocaleString('en-US', { dateStyle: 'medium', timeStyle: 'short' });
    expect(formatDate(text, 'en-US')).toBe(expected);
    expect(formatDate('2026-12-17T10:05:09Z', 'en-US')).toMatch(/^Dec 17, 2026, \d{1,2}:\d{2}\s?[AP]M$/);
  });

  test('a text that is no date is shown as it came', () => {
    expect(formatDate('not a date')).toBe('not a date');
  });

  test.each([
    [0, '0'],
    [999, '999'],
    [1234567, '1,234,567'],
  ])('count %s groups digits as %s', (value, text) => {
    expect(formatCount(value, 'en-US')).toBe(text);
  });
});
