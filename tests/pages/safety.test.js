// Undo, redo and A/B: the header's buttons, their labels, the keys and what the program reports.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;

const report = (page, s) => page.evaluate((t) => showSafety(t), JSON.stringify(s));
const button = (page, cls) => page.locator(`header .safety .${cls}`);
const poll = (page) => page.evaluate(() => getData());

for (const file of ['index2.htm', 'index3.htm']) {
  test.describe(`undo and A/B on ${file}`, { skip }, () => {
    let page;
    let errors;
    test.before(async () => { browser = await h.launch(); });
    test.after(async () => { await browser.close(); });
    test.beforeEach(async () => { ({ page, errors } = await h.openPage(browser.context, file)); });
    test.afterEach(async () => {
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('nothing to undo: the buttons say so and are disabled', async () => {
      for (const [cls, text] of [['undo', 'Undo'], ['redo', 'Redo']]) {
        assert.equal(await button(page, cls).textContent(), text);
        assert.equal(await button(page, cls).isDisabled(), true);
      }
      assert.equal(await page.locator('header .ab-live').textContent(), 'Live: –');
      assert.equal(await button(page, 'ab-switch').isDisabled(), true, 'slot A is empty');
    });

    test('the buttons show what the next undo and redo do and send their requests', async () => {
      await report(page, { undo: 'OUT 3 gain band 2', redo: 'master volume', live: '', hasA: false, hasB: false });
      assert.equal(await button(page, 'undo').textContent(), 'Undo: OUT 3 gain band 2');
      assert.equal(await button(page, 'redo').textContent(), 'Redo: master volume');
      await button(page, 'undo').click();
      assert.equal(await poll(page), 'undo=1');
      await button(page, 'redo').click();
      assert.equal(await poll(page), 'redo=1');
      assert.equal(await poll(page), '');
    });

    test('changes go out before an undo pressed after them', async () => {
      await report(page, { undo: 'OUT 1 Vol' });
      const vol = page.getByLabel('Volume of output 1', { exact: true });
      await vol.fill('-4');
      await vol.press('Enter');
      await button(page, 'undo').click();
      assert.equal(await poll(page), 'channel-0-Vol=-4.0');
      assert.equal(await poll(page), 'undo=1');
    });

    test('A/B: store, switch and the live slot with its edited mark', async () => {
      await button(page, 'store-a').click();
      assert.equal(await poll(page), 'abStore=A');
      await report(page, { live: 'A', edited: false, hasA: true, hasB: false });
      assert.equal(await page.locator('header .ab-live').textContent(), 'Live: A');
      assert.equal(await button(page, 'ab-switch').textContent(), 'Switch to B');
      assert.equal(await button(page, 'ab-switch').isDisabled(), true, 'slot B is empty');
      await report(page, { live: 'A', edited: true, hasA: true, hasB: true });
      assert.equal(await page.locator('header .ab-live').textContent(), 'Live: A (edited)');
      await button(page, 'ab-switch').click();
      assert.equal(await poll(page), 'abSwitch=1');
      await report(page, { live: 'B', edited: false, hasA: true, hasB: true });
      assert.equal(await button(page, 'ab-switch').textContent(), 'Switch to A');
    });

    test('keys: Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y and F6; a text field being edited keeps its own undo', async () => {
      await report(page, { undo: 'OUT 1 Vol', redo: 'OUT 1 Vol', live: 'A', hasA: true, hasB: true });
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      for (const [key, request] of [['Control+z', 'undo=1'], ['Control+Shift+z', 'redo=1'],
        ['Control+y', 'redo=1'], ['F6', 'abSwitch=1']]) {
        await page.keyboard.press(key);
        assert.equal(await poll(page), request, key);
      }
      const vol = page.getByLabel('Volume of output 1', { exact: true });
      await vol.fill('-4');
      await vol.press('Control+z');
      assert.equal(await poll(page), '', 'typing is undone in the field, not on the box');
    });

    test('without the box the buttons are disabled and the keys send nothing', async () => {
      await report(page, { undo: 'OUT 1 Vol', redo: '', live: 'A', hasA: true, hasB: true });
      await page.evaluate(() => { fms_context.ovrc.value = 0; });
      for (const cls of ['undo', 'store-a', 'store-b', 'ab-switch'])
        assert.equal(await button(page, cls).isDisabled(), true, cls);
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Control+z');
      assert.equal(await poll(page), '');
      await page.evaluate(() => { fms_context.ovrc.value = 1; });
      assert.equal(await button(page, 'undo').isDisabled(), false);
    });

    test('a broken or strange report changes nothing', async () => {
      await report(page, { undo: 'OUT 1 Vol' });
      assert.equal(await page.evaluate(() => showSafety('{not json')), false);
      assert.equal(await page.evaluate(() => showSafety('null')), false);
      assert.equal(await button(page, 'undo').textContent(), 'Undo: OUT 1 Vol');
      await report(page, { undo: 42, live: 'C', edited: 'yes' });
      assert.equal(await button(page, 'undo').textContent(), 'Undo');
      assert.equal(await page.locator('header .ab-live').textContent(), 'Live: –');
    });
  });
}
