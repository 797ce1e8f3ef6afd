// Text formatters shared by every view. Each returns plain text; the views put
// it into the page with textContent, never as markup.

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// An unlimited quota arrives as 2^64 - 1, which a page number cannot hold
// exactly; anything that large reads as "Unlimited".
const UNLIMITED_ABOVE = 9e18;

export function formatBytes(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '\u2014';
  if (value === Number.MAX_SAFE_INTEGER || value > UNLIMITED_ABOVE) return 'Unlimited';
  let scaled = value;
  let unit = 0;
  while (scaled >= 1024 && unit < BYTE_UNITS.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  const text = scaled >= 10 || unit === 0 ? String(Math.round(scaled)) : scaled.toFixed(1);
  return `${text} ${BYTE_UNITS[unit]}`;
}

export function formatDate(value, locale) {
  if (value === null || value === undefined || value === '') return 'Never';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return date.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
}

export function formatCount(value, locale) {
  return Number(value ?? 0).toLocaleString(locale);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A path that starts with "/" comes from a POSIX file system, where "\" is an
// ordinary character of a name; only other paths are also split at "\".
function isPosixPath(path) {
  return path.startsWith('/');
}

function separatorPattern(path) {
  return isPosixPath(path) ? /\// : /[\\/]/;
}

export function fileName(path) {
  const text = String(path ?? '');
  const parts = text.split(separatorPattern(text)).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : text;
}

export function parentFolder(path) {
  const text = String(path ?? '');
  const parts = text.split(separatorPattern(text));
  while (parts.length && parts[parts.length - 1] === '') parts.pop();
  parts.pop();
  const joiner = !isPosixPath(text) && text.includes('\\') ? '\\' : '/';
  const parent = parts.join(joiner);
  if (parent === '' && isPosixPath(text)) return '/';
  return parent;
}

const BADGES = new Map([
  ...['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'heic', 'avif'].map((e) => [e, 'IMG']),
  ['pdf', 'PDF'],
  ...['doc', 'docx', 'odt', 'rtf'].map((e) => [e, 'DOC']),
  ...['xls', 'xlsx', 'csv'].map((e) => [e, 'XLS']),
  ...['ts', 'tsx', 'js', 'jsx', 'rs', 'py', 'go', 'java', 'json', 'md', 'txt'].map((e) => [e, 'TXT']),
]);

export function badge(path) {
  const text = String(path ?? '');
  const dot = text.lastIndexOf('.');
  if (dot < 0) return 'FILE';
  return BADGES.get(text.slice(dot + 1).toLowerCase()) ?? 'FILE';
}
