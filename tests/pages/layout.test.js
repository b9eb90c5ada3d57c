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
