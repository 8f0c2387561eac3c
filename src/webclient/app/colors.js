// Button colours: what a screen reader calls them, and which label colour reads on them at
// WCAG AA (4.5:1 for text). Pure: no page access.

// Names of the colours the pickers offer; any other colour is named by its hue.
const NAMES = Object.assign(Object.create(null), {
  '#3b82f6': 'Blue', '#007aff': 'Blue', '#8b5cf6': 'Violet', '#af52de': 'Purple', '#ec4899': 'Pink',
  '#ff2d55': 'Pink', '#ef4444': 'Red', '#ff3b30': 'Red', '#f97316': 'Orange', '#ff9500': 'Orange',
  '#eab308': 'Yellow', '#22c55e': 'Green', '#34c759': 'Green', '#14b8a6': 'Teal', '#00c7be': 'Teal',
  '#06b6d4': 'Cyan', '#5856d6': 'Indigo', '#6366f1': 'Indigo', '#6b7280': 'Grey',
});
const HUES = [
  [15, 'Red'], [45, 'Orange'], [65, 'Yellow'], [170, 'Green'], [200, 'Teal'], [250, 'Blue'],
  [290, 'Violet'], [335, 'Pink'], [360, 'Red'],
];

function channels(hex) {
  const value = parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

function toHex(rgb) {
  return '#' + rgb.map((c) => Math.round(c).toString(16).padStart(2, '0')).join('');
}

// A "#rrggbb" colour, lower case; anything else is null.
function parsed(color) {
  return typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color.toLowerCase() : null;
}

export function colorName(color) {
  const hex = parsed(color);
  if (!hex) return 'Colour';
  if (hex in NAMES) return NAMES[hex];
  const [r, g, b] = channels(hex).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const lightness = (max + min) / 2;
  const light = lightness > 0.75 ? 'Light ' : lightness < 0.25 ? 'Dark ' : '';
  if (max - min < 0.12) return lightness > 0.9 ? 'White' : lightness < 0.1 ? 'Black' : light + 'Grey';
  let hue;
  if (max === r) hue = 60 * (((g - b) / (max - min)) % 6);
  else if (max === g) hue = 60 * ((b - r) / (max - min) + 2);
  else hue = 60 * ((r - g) / (max - min) + 4);
  if (hue < 0) hue += 360;
  return light + HUES.find(([limit]) => hue < limit)[1];
}

export function luminance(color) {
  const [r, g, b] = channels(parsed(color)).map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const LIGHT_TEXT = '#ffffff';
export const DARK_TEXT = '#111111';
// The band behind a label when neither text colour reaches AA on the button itself.
export const BAND = '#000000b3';
export const BAND_SOLID = '#4d4d4d';

// The far end of a button's gradient: the colour with 10 % black mixed in.
export function shade(color) {
  return toHex(channels(parsed(color)).map((c) => c * 0.9));
}

// The label colour for a button: the one of white and near-black with the better contrast over
// both ends of its gradient; a darker band under the label where even that is below 4.5:1.
export function labelStyle(color) {
  const hex = parsed(color) || '#3b82f6';
  const ends = [hex, shade(hex)];
  const worst = (text) => Math.min(...ends.map((end) => contrastRatio(text, end)));
  const light = worst(LIGHT_TEXT);
  const dark = worst(DARK_TEXT);
  const text = dark > light ? DARK_TEXT : LIGHT_TEXT;
  const ratio = Math.max(light, dark);
  if (ratio >= 4.5) return { text, band: false, ratio };
  return { text: LIGHT_TEXT, band: true, ratio: contrastRatio(LIGHT_TEXT, BAND_SOLID) };
}
