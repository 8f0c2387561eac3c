// The naming scheme from stored icon names to glyphs of the font, and the names read out for them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ICON_GLYPHS, SYMBOL_GLYPHS, TYPE_GLYPHS, glyphTitle, iconGlyph, MEDIA_CHOICES, PICKER_ICONS } from '../../../src/webclient/app/logic.js';

test('a stored name maps to a glyph: exact, through shorter forms, as a glyph name, else the kind', () => {
  const cases = [
    [['speaker.wave.3.fill', 'system'], 'volume_up'],
    [['speaker.wave.2.circle.fill', 'system'], 'volume_up'], // falls back to speaker.wave.2
    [['person.crop.circle', 'shell'], 'person'],
    [['content_copy', 'keyboard'], 'content_copy'], // a glyph name stored as is
    [['no.such.symbol', 'shell'], 'terminal'],
    [['', 'multi'], 'link'],
    [[undefined, 'chain'], 'link'],
    [[42, undefined], 'apps'],
    [['__proto__', 'vscode'], 'code'], // no prototype lookups
    [['constructor', 'unknown-kind'], 'apps'],
    [['toString', 'toString'], 'apps'],
  ];
  for (const [[name, type], glyph] of cases) assert.equal(iconGlyph(name, type), glyph, JSON.stringify([name, type]));
});

test('every glyph the scheme can produce is in the font list', () => {
  const produced = [...Object.values(SYMBOL_GLYPHS), ...Object.values(TYPE_GLYPHS),
    ...PICKER_ICONS.map((n) => iconGlyph(n)), ...MEDIA_CHOICES.map((m) => iconGlyph(m.icon))];
  assert.deepEqual(produced.filter((g) => !ICON_GLYPHS.includes(g)), []);
});

test('icon choices are read out by human names, never by ligature names', () => {
  const titles = Object.fromEntries(ICON_GLYPHS.map((g) => [g, glyphTitle(g)]));
  for (const [glyph, title] of Object.entries(titles)) {
    assert.doesNotMatch(title, /_/, glyph);
    assert.match(title, /^[A-Z]/, glyph);
  }
  assert.equal(glyphTitle('volume_up'), 'Volume up');
  assert.equal(glyphTitle('content_copy'), 'Copy');
  assert.equal(glyphTitle('sports_esports'), 'Game controller');
  // The picker offers no two icons under one name.
  const pickerTitles = PICKER_ICONS.map((n) => glyphTitle(iconGlyph(n)));
  assert.equal(new Set(pickerTitles).size, pickerTitles.length, pickerTitles.join());
});
