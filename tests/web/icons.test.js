'use strict';
// The page is self-contained: it asks no other host for anything, and its icons are drawn from
// the icon font Quindle serves itself.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const h = require('./lib/harness');

// The page's markup and every module of its code, for the glyph names written in them.
const CLIENT_DIR = path.join(__dirname, '..', '..', 'src', 'webclient');
const PAGE_SOURCE = [path.join(CLIENT_DIR, 'index.html')]
  .concat(fs.readdirSync(path.join(CLIENT_DIR, 'app')).filter((f) => f.endsWith('.js')).map((f) => path.join(CLIENT_DIR, 'app', f)))
  .map((file) => fs.readFileSync(file, 'utf8')).join('\n');
const FONT_FILE = path.join(__dirname, '..', '..', 'src', 'webclient', 'icons', 'material-symbols-rounded-subset.woff2');
// The page names the font by its content-addressed path, which may be cached for a year.
const FONT_PLAIN_PATH = '/assets/material-symbols.woff2';
const FONT_PATH = /^\/assets\/material-symbols\.[0-9a-f]{12}\.woff2$/;
const TABLET = { width: 820, height: 1180 };

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

function get(port, target, host) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: target, headers: { Host: host } }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

test('the page asks no other host for anything and its icons come from our own font', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context, outside } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT });
    const fonts = [];
    page.on('response', (r) => { if (r.url().endsWith('.woff2')) fonts.push(r); });
    await page.reload();
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();
    const state = await page.evaluate(async () => {
      await document.fonts.ready;
      await document.fonts.load('24px "Quindle Symbols"', 'play_arrow');
      const faces = Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'Quindle Symbols');
      return { faces: faces.map((f) => f.status), check: document.fonts.check('24px "Quindle Symbols"', 'play_arrow') };
    });
    assert.deepEqual(state, { faces: ['loaded'], check: true });
    assert.equal(fonts.length >= 1, true, 'the font was fetched');
    assert.equal(new URL(fonts[0].url()).origin, new URL(quindle.url).origin);
    assert.match(new URL(fonts[0].url()).pathname, FONT_PATH);
    assert.equal(fonts[0].status(), 200);
    assert.equal(fonts[0].headers()['content-type'], 'font/woff2');

    // Every glyph the page can draw is one ligature of the font, one em wide: a name the font
    // lacked would fall back to letters many times wider.
    const widths = await page.evaluate(async () => {
      const ICON_GLYPHS_LIST = (window.quindleModules['logic.js']).ICON_GLYPHS;
      const probe = document.createElement('span');
      probe.className = 'ms';
      probe.style.cssText = 'width:auto;height:auto;overflow:visible;font-size:40px;position:absolute;left:-9999px';
      document.body.append(probe);
      const out = {};
      for (const name of ICON_GLYPHS_LIST) {
        probe.textContent = name;
        out[name] = Math.round(probe.getBoundingClientRect().width * 10) / 10;
      }
      probe.remove();
      return out;
    });
    const wrong = Object.entries(widths).filter(([, w]) => w !== 40);
    assert.deepEqual(wrong, [], 'glyphs not drawn from the font');

    // Pixels: a cell's glyph inks a compact square, unlike its name set in a text font.
    const ink = await page.evaluate(() => {
      const measure = (font) => {
        const canvas = document.createElement('canvas');
        canvas.width = 400;
        canvas.height = 60;
        const g = canvas.getContext('2d');
        g.font = font;
        g.fillStyle = '#000';
        g.textBaseline = 'top';
        g.fillText('volume_up', 4, 4);
        const data = g.getImageData(0, 0, 400, 60).data;
        let minX = 400, maxX = -1, pixels = 0;
        for (let y = 0; y < 60; y++) {
          for (let x = 0; x < 400; x++) {
            if (data[(y * 400 + x) * 4 + 3] > 128) { pixels++; minX = Math.min(minX, x); maxX = Math.max(maxX, x); }
          }
        }
        return { pixels, width: maxX - minX + 1 };
      };
      return { icon: measure('48px "Quindle Symbols"'), text: measure('48px sans-serif') };
    });
    assert.ok(ink.icon.pixels > 300, 'the glyph draws something: ' + JSON.stringify(ink));
    assert.ok(ink.icon.width <= 48, 'one glyph, not letters: ' + JSON.stringify(ink));
    assert.ok(ink.text.width > 150, JSON.stringify(ink));

    // The deck's cells use it: Volume Up draws volume_up in "Quindle Symbols".
    const cellGlyph = await h.cell(page, 3).locator('.ms').first().evaluate((e) => ({
      text: e.textContent, font: getComputedStyle(e).fontFamily, width: e.getBoundingClientRect().width,
    }));
    assert.deepEqual(cellGlyph, { text: 'volume_up', font: '"Quindle Symbols"', width: 28 });

    assert.deepEqual(outside, [], 'no request to another host');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('one naming scheme turns every stored or offered name into a glyph of the font', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle);
    const mapped = await page.evaluate(async () => { const { iconGlyph } = window.quindleModules['logic.js']; return [
      ['play.rectangle.fill', 'chrome'], ['playpause.fill', 'keyboard'], ['link', 'multi'], ['content_copy', 'keyboard'],
      ['record.circle', 'applescript'], ['speaker.wave.2.circle.fill', 'system'], ['person.crop.circle', 'shell'],
      ['square.grid.3x3.fill', undefined], ['no.such.symbol', 'shell'], ['', 'keyboard'], [undefined, 'multi'],
      ['nonsense', 'vscode'], ['nonsense', 'applescript'], [42, undefined], ['__proto__', 'shell'],
    ].map(([name, type]) => iconGlyph(name, type)); });
    assert.deepEqual(mapped, [
      'smart_display', 'play_pause', 'link', 'content_copy', 'radio_button_checked', 'volume_up', 'person', 'apps',
      'terminal', 'keyboard', 'link', 'code', 'description', 'apps', 'terminal',
    ]);

    // Every name the page offers, stores by default or writes in its own markup is in the font's list.
    const offered = await page.evaluate(async () => {
      const { ICON_GLYPHS, SYMBOL_GLYPHS, TYPE_GLYPHS, iconGlyph } = window.quindleModules['logic.js'];
      const { SHORTCUT_GLYPHS } = window.quindleModules['dialogs.js'];
      const { TABS } = window.quindleModules['dialogs.js'];
      const { PICKER_ICONS, MEDIA_CHOICES } = window.quindleModules['logic.js'];
      return {
      glyphs: ICON_GLYPHS,
      produced: [].concat(Object.values(SYMBOL_GLYPHS), Object.values(TYPE_GLYPHS), SHORTCUT_GLYPHS,
        TABS.map((t) => t.glyph), PICKER_ICONS.map((n) => iconGlyph(n)), MEDIA_CHOICES.map((m) => iconGlyph(m.icon))),
      pickerStored: PICKER_ICONS.filter((n) => !(n in SYMBOL_GLYPHS) && !ICON_GLYPHS.includes(n)),
    }; });
    const literal = Array.from(PAGE_SOURCE.matchAll(/glyph\('([a-z0-9_]+)'/g), (m) => m[1]);
    const missing = [...new Set(offered.produced.concat(literal))].filter((n) => !offered.glyphs.includes(n));
    assert.deepEqual(missing, []);
    assert.deepEqual(offered.pickerStored, [], 'the picker stores only names the scheme knows');
    // The default deck (and the AI generator's and recorder's names) draw their own icons.
    const drawn = await page.$$eval('#grid .cell.filled .ms:first-child', (els) => els.map((e) => e.textContent));
    // Mute and Play/Pause show their live state: their on-look's icon while muted or playing.
    assert.deepEqual(drawn.slice(0, 5), ['email', 'smart_display', 'terminal', 'volume_up', 'volume_down']);
    assert.ok(['volume_up', 'volume_off'].includes(drawn[5]), drawn[5]);
    assert.ok(['play_pause', 'pause'].includes(drawn[6]), drawn[6]);
    assert.equal(drawn.length, 7);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the font is served to anyone, like the page shell', async () => {
  const quindle = await h.Quindle.start();
  try {
    const font = await get(quindle.port, FONT_PLAIN_PATH, 'quindle-tunnel.test');
    assert.equal(font.status, 200, 'no token needed for the public font');
    assert.equal(font.headers['content-type'], 'font/woff2');
    assert.ok(font.body.equals(fs.readFileSync(FONT_FILE)), 'the committed subset, byte for byte');
    assert.ok(font.body.length <= 200 * 1024);
    // A path that names no asset is not found (rather than the page shell under a wrong name).
    const missing = await get(quindle.port, FONT_PLAIN_PATH.replace('woff2', 'woff'), 'quindle-tunnel.test');
    assert.equal(missing.status, 404);
  } finally {
    await quindle.stop();
  }
});

test('screenshots at phone and tablet sizes with other hosts blocked', async () => {
  const quindle = await h.Quindle.start();
  try {
    const sizes = [
      ['portrait', h.PHONE_PORTRAIT, true], ['landscape', h.PHONE_LANDSCAPE, true], ['tablet', TABLET, true],
    ];
    for (const [name, viewport, touch] of sizes) {
      const { page, context, outside } = await h.newPage(browser, quindle, {
        viewport, isMobile: touch, hasTouch: touch, deviceScaleFactor: 2,
      });
      await page.evaluate(() => document.fonts.ready);
      await h.screenshot(page, 'offline-deck-' + name);
      if (name === 'portrait') {
        await h.cell(page, 12).click();
        await page.locator('.tab[data-tab="media"]').click();
        await page.locator('.media-choice[data-media="nexttrack"]').click();
        await h.screenshot(page, 'offline-dialog-media');
        await page.locator('#marketplaceDialog .icon-btn[aria-label="Close"]').click();
        await page.locator('#editButton').click();
        await h.cell(page, 2).click({ force: true });
        await page.locator('#editDialog').waitFor();
        await h.screenshot(page, 'offline-editor');
      }
      assert.deepEqual(outside, [], name + ': no request to another host');
      await context.close();
    }
  } finally {
    await quindle.stop();
  }
});

test('under a strict Content-Security-Policy the page works and breaks no rule', async () => {
  const quindle = await h.Quindle.start();
  let cspBrowser;
  try {
    cspBrowser = await h.launchBrowserForRoutedPages();
    // No service worker: its fetch of '/' to fill its cache would pass through the route below
    // and could still be under way when the context closes.
    const context = await cspBrowser.newContext({ viewport: h.PHONE_PORTRAIT, serviceWorkers: 'block' });
    const outside = await h.isolate(context);
    const crypto = require('node:crypto');
    const hash = (text) => "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'";
    // The page as served: the build points its references at content-addressed assets.
    const served = (await get(quindle.port, '/', '127.0.0.1')).body.toString('utf8');
    // Inline elements, with attributes (type="module") or without, but no src.
    const inline = (tag) => Array.from(served.matchAll(new RegExp('<' + tag + '(?![^>]* src=)(?: [^>]*)?>([\\s\\S]*?)</' + tag + '>', 'g')), (m) => hash(m[1]));
    assert.equal(inline('script').length, 2, 'the start-up script and the assembled modules');
    assert.equal(inline('style').length, 1, 'the stylesheet');
    // Scripts and styles from the page's own origin or inline with a hash, as in the server's
    // policy.
    const policy = "default-src 'self'; img-src 'self' data:; script-src 'self' " + inline('script').join(' ') +
      "; style-src 'self' " + inline('style').join(' ') + "; frame-ancestors 'none'";
    // The page as served, with the policy the server's pages carry.
    await context.route(quindle.url, async (route) => {
      if (!route.request().isNavigationRequest()) return route.fallback();
      const response = await route.fetch();
      await route.fulfill({ response, headers: Object.assign({}, response.headers(), { 'content-security-policy': policy }) });
    });
    const page = await context.newPage();
    const log = h.watch(page);
    await page.addInitScript(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective + ' ' + e.blockedURI));
    });
    await page.goto(quindle.url);
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();
    // Dialogs, the editor and toasts build their styles at run time: open some of each.
    await h.cell(page, 12).click();
    await page.locator('.tab[data-tab="ai"]').click();
    await page.locator('.tab[data-tab="shell"]').click();
    await page.locator('#formSave').click();
    await page.locator('#formError').waitFor();
    await page.locator('#marketplaceDialog .icon-btn[aria-label="Close"]').click();
    await page.evaluate(async () => (window.quindleModules['ui.js']).toast('checking', 'error'));
    const state = await page.evaluate(async () => {
      await document.fonts.ready;
      return { violations: window.violations, font: document.fonts.check('24px "Quindle Symbols"', 'star') };
    });
    assert.deepEqual(state, { violations: [], font: true });
    assert.deepEqual(outside, []);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    if (cspBrowser) await cspBrowser.close();
    await quindle.stop();
  }
});
