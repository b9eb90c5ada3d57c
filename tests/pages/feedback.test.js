// Notices, questions before risky actions, and words instead of codes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const poll = () => page.evaluate(() => getData());
const push = (doc) => page.evaluate((d) => updateUI(JSON.stringify(d)), doc);
const button = (name) => page.getByRole('button', { name, exact: true });
const focused = () => page.evaluate(() => document.activeElement.textContent);
const RESULT = [1, 2, 3, 4, 5].map((i) => ({ gain: -i, freq: 100 * i, enable: 1, q: 1.5 }));

test.describe('notices', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  test('showNotice shows one line for a few seconds; an error stays longer, in red', async () => {
    const notice = page.locator('.notice');
    await page.evaluate(() => { if (typeof showNotice === 'function') showNotice('Saved to C:\\Users\\Zoë\\car.json'); });
    assert.equal(await notice.textContent(), 'Saved to C:\\Users\\Zoë\\car.json');
    assert.equal(await notice.getAttribute('role'), 'status');
    await page.waitForTimeout(4300);
    assert.equal(await notice.isVisible(), false);
    await page.evaluate(() => showNotice('Could not save: disk full', 'error'));
    assert.match(await notice.getAttribute('class'), /error/);
    assert.equal(await notice.getAttribute('role'), 'alert');
    await page.waitForTimeout(4300);
    assert.equal(await notice.isVisible(), true);
  });

  test('a long notice stays on one line and keeps its whole text as a tooltip', async () => {
    const long = 'Loaded ' + 'very-long-folder-name/'.repeat(20) + 'settings.json\nsecond line';
    await page.evaluate((t) => showNotice(t), long);
    const box = await page.locator('.notice').boundingBox();
    assert.ok(box.height < 40, String(box.height));
    assert.ok(box.width <= 1500, String(box.width));
    assert.equal(await page.locator('.notice').getAttribute('title'), long.replace('\n', ' '));
  });

  test('the progress overlay shows the percent as text', async () => {
    await page.evaluate(() => { showPresetProgress(); updateProgressBar(45); updateProgressMessage('Loading settings'); });
    assert.equal(await page.locator('.overlay.progress .pct').first().textContent(), '45 %');
    assert.equal(await page.locator('.overlay.progress .pct').first().isVisible(), true);
  });
});

test.describe('questions', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => {
    ({ page } = await h.openPage(browser.context));
    await push({ context: { autoEQ: { bands: RESULT } } });
  });
  test.afterEach(async () => { await page.close(); });

  const ASKED = [
    ['test signal', 'Test signal', 'Start test signal', /level that can be loud/, 'testsignal=1'],
    ['auto-EQ apply', 'Apply result', 'Apply', /5 bands replace bands 1 to 5 of OUT 1 \(CH1\)/, /^autoeq_apply=/],
    ['clearing a reference curve', 'Clear reference curve', 'Clear', /OUT 1 \(CH1\) is removed/, 'channel-0-resetGraph=1'],
  ];
  for (const [name, opener, action, text, sent] of ASKED) {
    test(`${name}: asked first, Cancel has the focus, Enter and Esc cancel`, async () => {
      for (const key of ['Enter', 'Escape']) {
        await button(opener).click();
        const dialog = page.getByRole('alertdialog');
        assert.match(await dialog.textContent(), text);
        assert.equal(await focused(), 'Cancel');
        await page.keyboard.press(key);
        assert.equal(await dialog.count(), 0, key);
        assert.equal(await poll(), '', key);
      }
      await button(opener).click();
      await page.keyboard.press('Tab');
      assert.equal(await focused(), action);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Cancel', 'the focus stays in the question');
      await button(action).click();
      const reply = await poll();
      if (sent instanceof RegExp) assert.match(reply, sent); else assert.equal(reply, sent);
    });
  }

  test('the test signal is switched off without a question', async () => {
    await button('Test signal').click();
    await button('Start test signal').click();
    assert.equal(await poll(), 'testsignal=1');
    await button('Test signal').click();
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    assert.equal(await poll(), 'testsignal=0');
  });
});

test.describe('words instead of codes', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  const options = (label) => page.getByLabel(label, { exact: true }).locator('option').allTextContents();

  test('filter types by name, the rest as "Filter type n"', async () => {
    assert.deepEqual(await options('Band 1 type'), ['Peak', 'High Shelf', 'Low Shelf', 'Notch', 'Low Pass',
      'High Pass', 'Filter type 6', 'Filter type 7', 'Filter type 8', 'Filter type 9', 'Filter type 10']);
  });

  test('limiter attack and release as steps of the box, the fastest named', async () => {
    for (const what of ['attack', 'release']) {
      assert.deepEqual(await options(`Limiter ${what} of output 1`), ['0 fastest', '1', '2', '3', '4', '5 slowest']);
      assert.match(await page.getByLabel(`Limiter ${what} of output 1`, { exact: true }).getAttribute('title'),
        /step 0 to 5 of the box, 0 is the fastest/);
    }
    assert.equal(await page.getByText('Attack', { exact: true }).count(), 8);
  });

  test('the header tells the Bluetooth lock in words and keeps unknown codes in a tooltip', async () => {
    const doc = h.meterDocument(-20);
    doc.context.bleLock = 1;
    await push(doc);
    const status = page.locator('.status-details');
    assert.equal(await status.textContent(), 'Box statusi');
    assert.equal(await status.getAttribute('title'),
      'Bluetooth: locked\nStatus codes reported by the box (meaning not documented): state 1, mode 2, power 3');
    assert.equal(await page.getByText(/State 1 Mode/).count(), 0);
  });

  const AUTO_EQ = [
    ['not read yet', null, 'Not read from the box yet'],
    ['idle', { state: 0, progress: 0, pos: 0, total: 0 }, 'Ready: choose an output and press Start'],
    ['measuring', { state: 1, progress: 40, pos: 2, total: 5 }, 'Measuring… 40 % (position 2 of 5)'],
    ['measuring without positions', { state: 1, progress: 6, pos: 0, total: 0 }, 'Measuring… 6 %'],
    ['a state the page does not know', { state: 7, progress: 3, pos: 0, total: 0 }, 'Box reports state 7, 3 %'],
  ];
  for (const [name, a, text] of AUTO_EQ) {
    test(`auto-EQ in words: ${name}`, async () => {
      if (a) await push({ context: { autoEQ: a } });
      assert.equal(await page.locator('.panel.autoeq .note').textContent(), text);
    });
  }

  test('a finished measurement is read at once and its result shown', async () => {
    await push({ context: { autoEQ: { state: 1, progress: 98, pos: 5, total: 5 } } });
    assert.equal(await poll(), '');
    await push({ context: { autoEQ: { state: 2, progress: 100, pos: 5, total: 5 } } });
    assert.equal(await page.locator('.panel.autoeq .note').textContent(), 'Done: reading the result…');
    assert.equal(await poll(), 'getAutoeqParam=1&getAutoeqFFT=0&getAutoeqFFT=1&getAutoeqFFT=2&getAutoeqFFT=3&getAutoeqFFT=4');
    await push({ context: { autoEQ: { state: 2, progress: 100, pos: 5, total: 5 } } });
    assert.equal(await poll(), '', 'read once');
    await push({ context: { autoEQ: { bands: RESULT } } });
    assert.equal(await page.locator('.panel.autoeq .note').textContent(), 'Done: 5 bands found');
    assert.equal(await page.locator('.panel.autoeq tbody tr').count(), 5);
    assert.equal(await button('Apply result').isEnabled(), true);
  });

  test('the spectrum has a frequency axis in Hz and a level axis in dB', async () => {
    await page.evaluate(() => {
      window.drawnTexts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
        if (this.canvas.classList.contains('spectrum')) window.drawnTexts.push(t);
        return fill.call(this, t, ...rest);
      };
    });
    const meters = [];
    for (let k = 0; k < 256; k++) meters.push(20 + k * 78, -20 - (k % 30));
    await push({ context: { autoEQ: { meters } } });
    const texts = await page.evaluate(() => window.drawnTexts);
    for (const t of ['20 Hz', '100 Hz', '1 kHz', '10 kHz', '0 dB', '-20 dB', '-40 dB']) assert.ok(texts.includes(t), `${t} in ${texts}`);
  });

  test('preset names are a plain list, not something to click', async () => {
    await push({ context: { presetRename: { index: 2, name: '2.Music' } } });
    const item = page.locator('.presets li').nth(1);
    assert.equal(await item.textContent(), '2.Music');
    assert.equal(await page.locator('.presets button, .presets a, .presets [role=button]').count(), 0);
    assert.equal(await item.evaluate((e) => getComputedStyle(e).cursor), 'default');
    await item.click();
    assert.equal(await poll(), '');
  });
});
