// Button colours: labels reach WCAG AA contrast on every colour, and colours have spoken names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BAND_SOLID, DARK_TEXT, LIGHT_TEXT, colorName, contrastRatio, labelStyle, shade, FORM_COLORS, MEDIA_CHOICES } from '../../../src/webclient/app/logic.js';

// The colours the shortcut and AI pickers offer and the default deck uses (those modules need a page).
const SHORTCUT_COLORS = ['#007AFF', '#34C759', '#FF9500', '#FF3B30', '#AF52DE', '#5856D6', '#FF2D55', '#00C7BE'];
const AI_COLORS = ['#3b82f6', '#8b5cf6', '#ec4899', '#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6', '#06b6d4', '#6366f1'];
const DEFAULT_DECK = ['#EA4335', '#FF0000', '#007ACC', '#34C759', '#FF9500', '#FF3B30', '#5856D6'];
const OFFERED = [...new Set([...FORM_COLORS, ...SHORTCUT_COLORS, ...AI_COLORS, ...DEFAULT_DECK, ...MEDIA_CHOICES.map((m) => m.color)])];

// The contrast a label actually gets: on both ends of the gradient, or on the band.
function labelContrast(color) {
  const style = labelStyle(color);
  if (style.band) return contrastRatio(style.text, BAND_SOLID);
  return Math.min(contrastRatio(style.text, color), contrastRatio(style.text, shade(color)));
}

test('contrast ratios match the WCAG definition', () => {
  assert.equal(Math.round(contrastRatio('#ffffff', '#000000') * 100) / 100, 21);
  assert.equal(contrastRatio('#777777', '#777777'), 1);
  assert.equal(Math.round(contrastRatio('#ffffff', '#3b82f6') * 100) / 100, 3.68);
});

test('every offered colour, and any other, gets a label of at least 4.5:1', () => {
  for (const color of OFFERED) assert.ok(labelContrast(color) >= 4.5, color + ': ' + labelContrast(color));
  // A walk through the whole colour cube, in steps of 17.
  let worst = Infinity;
  for (let r = 0; r < 256; r += 17) {
    for (let g = 0; g < 256; g += 17) {
      for (let b = 0; b < 256; b += 17) {
        const color = '#' + [r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('');
        worst = Math.min(worst, labelContrast(color));
      }
    }
  }
  assert.ok(worst >= 4.5, 'worst ' + worst);
});

test('light colours get dark text, dark ones white text', () => {
  assert.equal(labelStyle('#eab308').text, DARK_TEXT);
  assert.equal(labelStyle('#ffffff').text, DARK_TEXT);
  assert.equal(labelStyle('#1a1a2e').text, LIGHT_TEXT);
  assert.equal(labelStyle('#5856D6').band, false);
  assert.equal(labelStyle('not a colour').text, labelStyle('#3b82f6').text, 'an invalid colour is read as the default');
});

test('colours are named in words, never as hex codes', () => {
  const cases = [['#3b82f6', 'Blue'], ['#eab308', 'Yellow'], ['#6b7280', 'Grey'], ['#123456', 'Dark Blue'],
    ['#ffffff', 'White'], ['#000000', 'Black'], ['#ff8800', 'Orange'], ['#fedcba', 'Light Orange'], ['junk', 'Colour']];
  for (const [color, name] of cases) assert.equal(colorName(color), name, color);
  for (const color of OFFERED) assert.match(colorName(color), /^[A-Z][a-z]+( [A-Z][a-z]+)?$/, color);
});
