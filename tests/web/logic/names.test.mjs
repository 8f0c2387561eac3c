// Names on the deck: invisible and direction-changing characters are written out, everything
// that draws something is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { visibleText } from '../../../src/webclient/app/logic.js';

const SCOTLAND = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}';

test('invisible and layout-changing characters are written out as <U+XXXX>', () => {
  const cases = [
    // A right-to-left override that makes "invoice" + U+202E + "gpj.exe" read "invoiceexe.jpg".
    ['invoice\u202Egpj.exe', 'invoice<U+202E>gpj.exe'],
    ['\u2066isolated\u2069 \u202Aembedded\u202C \u200Fmark\u200E', '<U+2066>isolated<U+2069> <U+202A>embedded<U+202C> <U+200F>mark<U+200E>'],
    ['\u061Carabic letter mark', '<U+061C>arabic letter mark'],
    ['zero\u200Bwidth\u2060joiner\u2064', 'zero<U+200B>width<U+2060>joiner<U+2064>'],
    ['soft\u00ADhyphen', 'soft<U+00AD>hyphen'],
    ['\uFEFFbyte order mark', '<U+FEFF>byte order mark'],
    ['\u3164\uFFA0', '<U+3164><U+FFA0>'],
    // C0, DEL, C1 controls and the line and paragraph separators.
    ['two\nlines\ttab\u0000', 'two<U+000A>lines<U+0009>tab<U+0000>'],
    ['del\u007F next\u0085 csi\u009B', 'del<U+007F> next<U+0085> csi<U+009B>'],
    ['line\u2028para\u2029', 'line<U+2028>para<U+2029>'],
    // Tag characters can hide a whole text; outside a flag they are written out.
    ['ok\u{E0041}\u{E0042}', 'ok<U+E0041><U+E0042>'],
    ['\u{E0001}', '<U+E0001>'],
    // A joiner between letters hides in a word.
    ['Pay\u200Dpal', 'Pay<U+200D>pal'],
    ['\u{1F468}\u200D', '\u{1F468}<U+200D>'],
    ['\u200D\u{1F4BB}', '<U+200D>\u{1F4BB}'],
    // A lone surrogate cannot be shown at all.
    ['lone\uD800', 'lone\uFFFD'],
  ];
  for (const [name, shown] of cases) assert.equal(visibleText(name), shown, JSON.stringify(name));
});

test('names that draw what they hold are shown as they are', () => {
  const kept = [
    '', 'Play/Pause', 'café', '日本語', 'مرحبا', 'שלום', 'हिन्दी', '\u{1F600} smile', 'a <U+202E> typed out',
    // Emoji joined into one picture, with and without the emoji presentation selector.
    '\u{1F468}\u200D\u{1F4BB} Code', '\u2764\uFE0F\u200D\u{1F525}', '\u{1F3F3}\uFE0F\u200D\u{1F308}', '\u{1F408}\u200D\u2B1B',
    SCOTLAND + ' flag',
    // An ideographic variation selector picks a glyph; it is not a format character.
    '\u845B\u{E0100}',
  ];
  for (const name of kept) assert.equal(visibleText(name), name, JSON.stringify(name));
  assert.equal(visibleText(null), '');
  assert.equal(visibleText(42), '42');
});
