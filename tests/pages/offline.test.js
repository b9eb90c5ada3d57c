// Settings shown from a file without the box: the banner, its Apply request and its end.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;
let errors;

const TEXT = 'Shown from file \u2014 not on the box: connect it and load again, or use Apply when it is back';
const poll = () => page.evaluate(() => getData());
const banner = () => page.locator('.offline-banner');
const apply = () => banner().getByRole('button', { name: 'Apply', exact: true });
const offline = (on) => page.evaluate((v) => showOffline(v), on);
const box = (v) => page.evaluate((x) => { fms_context.ovrc.value = x; }, v);

test.describe('settings shown from a file', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page, errors } = await h.openPage(browser.context, 'index2.htm', { box: false })); });
  test.afterEach(async () => {
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('no banner until the program asks for it', async () => {
    assert.equal(await page.evaluate(() => typeof showOffline), 'function');
    assert.equal(await banner().isVisible(), false);
  });

  test('the banner says where the settings are; Apply waits for the box, then sends applyShown=1 once', async () => {
    await offline(true);
    assert.equal(await banner().isVisible(), true);
    assert.equal(await banner().locator('.offline-text').textContent(), TEXT);
    assert.equal(await apply().isDisabled(), true, 'no box: nothing to apply to');
    assert.equal(await apply().getAttribute('title'), 'No box connected');
    await box(1);
    assert.equal(await banner().isVisible(), true, 'the program decides when the shown settings are on the box');
    assert.equal(await apply().isDisabled(), false);
    await apply().click();
    await apply().click();
    assert.equal(await poll(), 'applyShown=1');
    assert.equal(await poll(), '', 'pressed twice, asked once');
    await offline(false);
    assert.equal(await banner().isVisible(), false);
  });

  test('changes made meanwhile go out before the apply request', async () => {
    await offline(true);
    await box(1);
    await page.getByLabel('Master', { exact: true }).fill('-20');
    await page.getByLabel('Master', { exact: true }).press('Enter');
    await apply().click();
    assert.equal(await poll(), 'masterVol=-20.0');
    assert.equal(await poll(), 'applyShown=1');
  });

  test('a press forgotten when the box goes away sends nothing later', async () => {
    await offline(true);
    await box(1);
    await apply().click();
    await box(0);
    await box(1);
    assert.equal(await poll(), '');
  });

  for (const [value, shown] of [[true, true], [false, false], [1, true], [0, false], [null, false], ['yes', false]]) {
    test(`showOffline(${JSON.stringify(value)}) ${shown ? 'shows' : 'hides'} the banner`, async () => {
      await offline(true);
      await offline(value);
      assert.equal(await banner().isVisible(), shown);
    });
  }
});
