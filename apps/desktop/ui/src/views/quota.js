import { showError } from '../toast.js';

export const GIB = 1024 ** 3;
export const QUOTA_MIN_GB = 1;
export const QUOTA_MAX_GB = 2048;

// The quota field's value as a whole byte count, or null (with the toast said)
// when it is not a number of GB in 1..2048.
export function readQuotaField(field) {
  const text = field.value.trim();
  const value = text === '' ? 0 : Number(text);
  if (!Number.isFinite(value) || value < QUOTA_MIN_GB || value > QUOTA_MAX_GB) {
    showError('Custom quota must be between 1 GB and 2048 GB.');
    return null;
  }
  return Math.round(value * GIB);
}
