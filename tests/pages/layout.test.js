// Laptop screens: at 1366x768 the strips and the EQ graph are one click apart and fit; at
// 1024 wide nothing is cut: the strips scroll sideways on purpose, everything else wraps.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

/** Elements inside a strip or panel that stick out of it (cut text or controls). */
const overflowing = () => page.evaluate(() => {
  const out = [];
  for (const box of document.querySelectorAll('.strip, .panel, header.box')) {
    if (!box.offsetParent) continue;
    const r = box.getBoundingClientRect();
    for (const e of box.querySelectorAll('input, select, button, label, .unit, .cap, canvas, .volfader')) {
      if (!e.offsetParent || e.closest('.bands-wrap')) continue;
      const q = e.getBoundingClientRect();
      if (q.right > r.right + 1 || q.left < r.left - 1) {
        out.push(`${e.getAttribute('aria-label') || e.textContent || e.className} in ${box.className}`);
      }
    }
  }
  return out;
});
const visibleIn = (sel) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && r.height > 0;
}, sel);
const tab = (name) => page.getByRole('tab', { name });

/** Pairs of text-bearing elements whose boxes overlap (text drawn over text). */
const overlaps = () => page.evaluate(() => {
  const sel = 'button, select, input, label, .unit, .cap, h1, h2, .link, .fw, .status-details, .ab-live, ' +
    '.offline-text, .group-tag, .eq-title, .bypass-note, .bands th, .presets li, .note';
  const list = [...document.querySelectorAll(sel)].filter((e) => {
    const r = e.getBoundingClientRect();
    return e.offsetParent && r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
  });
  const rects = list.map((e) => e.getBoundingClientRect());
  const out = [];
  const name = (e) => e.getAttribute('aria-label') || e.textContent.trim().slice(0, 30) || e.className;
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      if (list[i].contains(list[j]) || list[j].contains(list[i])) continue;
      const a = rects[i], b = rects[j];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) out.push(`${name(list[i])} / ${name(list[j])}`);
    }
  }
  return out;
});

const SIZES = [['index2.htm', 1366, 768], ['index3.htm', 1366, 768], ['index2.htm', 1024, 768], ['index3.htm', 1024, 768]];

test.describe('laptop screens', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.afterEach(async () => { await page.close(); });

  for (const [file, width, height] of SIZES) {
    test(`${file} at ${width}x${height}: strips and EQ graph one tab apart, nothing cut`, async () => {
      ({ page } = await h.openPage(browser.context, file));
      await page.setViewportSize({ width, height });
      await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no page-wide sideways scroll');
      assert.deepEqual(await overflowing(), []);
      assert.equal(await tab('Outputs').getAttribute('aria-selected'), 'true');
      assert.equal(await visibleIn('.strip[data-ch="0"]'), true, 'a whole strip is on screen');
      const strips = await page.evaluate(() => { const s = document.querySelector('.strips'); return [s.scrollWidth, s.clientWidth]; });
      if (strips[0] > strips[1]) {
        // The last outputs are a sideways scroll away, with the input meters kept in view.
        const last = file === 'index2.htm' ? 7 : 3;
        await page.locator(`.strip[data-ch="${last}"] .strip-head`).scrollIntoViewIfNeeded();
        assert.equal(await visibleIn(`.strip[data-ch="${last}"]`), true, `OUT ${last + 1} reachable`);
        assert.equal(await visibleIn('.strip.inputs-col'), true, 'input meters stay');
      }
      await tab('EQ, bass and auto-EQ').click();
      assert.equal(await visibleIn('canvas.graph'), true, 'the whole graph is on screen');
      assert.equal(await page.locator('.strip[data-ch="0"]').isVisible(), false);
      assert.deepEqual(await overflowing(), []);
      if (width >= 1366) assert.equal(await visibleIn('.bands tbody tr:last-child'), true, 'the low-pass row too');
      // The strip head of an output leads to its EQ.
      await tab('Outputs').click();
      await page.locator('.strip[data-ch="2"] .strip-head').click();
      assert.equal(await tab('EQ, bass and auto-EQ').getAttribute('aria-selected'), 'true');
      assert.equal(await page.locator('.panel.eq').getByLabel('Output', { exact: true }).inputValue(), '2');
    });
  }

  test('1024x768: the strips\' scroll bars are in the window, and every output is a scroll away', async () => {
    ({ page } = await h.openPage(browser.context));
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
    const box = await page.evaluate(() => {
      const s = document.querySelector('.strips'), r = s.getBoundingClientRect();
      return { bottom: r.bottom, right: r.right, wide: s.scrollWidth > s.clientWidth, pageTall: document.documentElement.scrollHeight > innerHeight };
    });
    assert.ok(box.bottom <= 768 && box.right <= 1024, `the strips (and their scroll bars) end inside the window: ${JSON.stringify(box)}`);
    assert.equal(box.wide, true, 'eight strips do not fit: they scroll sideways');
    assert.equal(box.pageTall, false, 'the page itself does not scroll');
    for (let n = 0; n < 8; n++) {
      await page.locator(`.strip[data-ch="${n}"] .strip-head`).scrollIntoViewIfNeeded();
      assert.equal(await visibleIn(`.strip[data-ch="${n}"] .strip-head`), true, `OUT ${n + 1} reachable`);
    }
  });

  // [page, window width, height, zoom]: the program sets the web view's zoom to the screen's scale.
  const ZOOMS = [['index2.htm', 1920, 1080, 1.5], ['index2.htm', 1920, 1080, 2], ['index3.htm', 1920, 1080, 2],
    ['index2.htm', 1366, 768, 1.5], ['index3.htm', 1366, 768, 1.5], ['index2.htm', 2732, 1536, 2], ['index2.htm', 1366, 768, 2]];
  for (const [file, width, height, zoom] of ZOOMS) {
    test(`${file} in a ${width}x${height} window at zoom ${zoom}: no output clipped, no text over text`, async () => {
      ({ page } = await h.openPage(browser.context, file));
      const cdp = await page.context().newCDPSession(page);
      const [w, hh] = [Math.round(width / zoom), Math.round(height / zoom)];
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: w, height: hh, deviceScaleFactor: zoom, mobile: false });
      const outputs = file === 'index2.htm' ? 8 : 4;
      await page.evaluate(([d, n]) => {
        updateUI(JSON.stringify(d));
        updateUI(JSON.stringify({ context: { channels: [{ group: 1 }, { group: 1 }].concat(n > 4 ? [{}, {}, { group: 2 }, {}, { group: 2 }] : []) } }));
        showSafety(JSON.stringify({ undo: 'OUT 1 + OUT 2 volume with a long label', live: 'A', edited: true, hasA: true }));
        showOffline(true);
      }, [h.fullDocument(outputs), outputs]);
      assert.equal(await page.evaluate(() => innerWidth), w);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no page-wide sideways scroll');
      assert.deepEqual(await overflowing(), []);
      assert.deepEqual(await overlaps(), []);
      for (let n = 0; n < outputs; n++) {
        await page.locator(`.strip[data-ch="${n}"] .strip-head`).scrollIntoViewIfNeeded();
        assert.equal(await visibleIn(`.strip[data-ch="${n}"] .strip-head`), true, `OUT ${n + 1} reachable`);
      }
      // A very short window scrolls its header away; the strips then fill the window, scroll bars included.
      const strips = await page.evaluate(() => {
        const s = document.querySelector('.strips');
        s.scrollIntoView({ block: 'end' });
        const r = s.getBoundingClientRect();
        return [Math.round(r.top), Math.round(r.bottom)];
      });
      assert.ok(strips[0] >= 0 && strips[1] <= hh + 1, `the strips' scroll bars are in the window (${strips} of ${hh})`);
      await tab('EQ, bass and auto-EQ').click();
      assert.deepEqual(await overflowing(), []);
      assert.deepEqual(await overlaps(), []);
      await page.locator('canvas.graph').scrollIntoViewIfNeeded();
      assert.equal(await page.locator('canvas.graph').isVisible(), true);
      await cdp.detach();
    });
  }

  test('a larger font (20 px instead of 16) makes the whole page larger, with nothing cut', async () => {
    ({ page } = await h.openPage(browser.context));
    await page.setViewportSize({ width: 1920, height: 1080 });
    const width = () => page.evaluate(() => document.querySelector('.strip[data-ch="0"] .volfader').getBoundingClientRect().height);
    const before = await width();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: 20 } });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontSize), '16.25px');
    assert.ok(await width() >= before * 1.2, `faders grow with the font: ${before} -> ${await width()}`);
    assert.deepEqual(await overflowing(), []);
    assert.deepEqual(await overlaps(), []);
    for (let n = 0; n < 8; n++) {
      await page.locator(`.strip[data-ch="${n}"] .strip-head`).scrollIntoViewIfNeeded();
      assert.equal(await visibleIn(`.strip[data-ch="${n}"] .strip-head`), true, `OUT ${n + 1} reachable`);
    }
    await cdp.detach();
  });

  test('a tall window shows everything at once, without tabs', async () => {
    ({ page } = await h.openPage(browser.context));
    await page.setViewportSize({ width: 1920, height: 1080 });
    assert.equal(await page.locator('.tabs').isVisible(), false);
    assert.equal(await page.locator('.strip[data-ch="7"]').isVisible(), true);
    assert.equal(await page.locator('canvas.graph').isVisible(), true);
    assert.deepEqual(await overflowing(), []);
  });

  test('the tabs work from the keyboard', async () => {
    ({ page } = await h.openPage(browser.context));
    await page.setViewportSize({ width: 1366, height: 768 });
    await tab('Outputs').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await tab('EQ, bass and auto-EQ').getAttribute('aria-selected'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'EQ, bass and auto-EQ');
    assert.equal(await page.locator('canvas.graph').isVisible(), true);
  });
});
