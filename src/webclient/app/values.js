// Checks on values that arrive from other clients and the cloud. Pure: no page access.

export const DEFAULT_COLOR = '#3b82f6';

export function textOf(value) { return value === null || value === undefined ? '' : String(value); }

export function safeColor(color) {
  return typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color : DEFAULT_COLOR;
}

export function isImageDataUrl(value) {
  return typeof value === 'string' && /^data:image\//i.test(value);
}
