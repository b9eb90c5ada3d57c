// Without the box: controls wait with the reason on hover, meters show no level,
// a page that has heard nothing shows empty fields, and changes wait instead of vanishing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const poll = () => page.evaluate(() => getData());
const setOvrc = (v) => page.evaluate((x) => { fms_context.ovrc.value = x; }, v);
/** Controls marked as needing the box, with their state. */
const boxControls = () => page.evaluate(() => [...document.querySelectorAll('[data-need="box"]')].map((e) => ({
  what: e.getAttribute('aria-label') || e.textContent || e.className,
  off: 'disabled' in e ? e.disabled : e.classList.contains('disabled'),
  title: e.title,
})));
const button = (name) => page.getByRole('button', { name, exact: true });

test.describe('box absent', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.afterEach(async () => { await page.close(); });

  test('a page that has heard nothing shows empty fields, not believable values', async () => {
    ({ page } = await h.openPage(browser.context, 'index2.htm', { box: false }));
    const values = await page.evaluate(() => [...document.querySelectorAll('input.num, input.chname, select.sel')]
      .filter((e) => !/Output/.test(e.getAttribute('aria-label') || ''))
      .map((e) => e.value));
    assert.ok(values.length > 140, String(values.length));
    assert.deepEqual(values.filter((v) => v !== ''), []);
    assert.deepEqual(await page.evaluate(() => Orvolo.app.channelControls.map((c) => c.OutMeter.text)), Array(8).fill('–'));
    assert.deepEqual(await page.locator('.presets li').allTextContents(), ['1.', '2.', '3.', '4.', '5.', '6.']);
    assert.equal(await page.locator('.toggle[aria-pressed="true"]').count(), 0);
    assert.equal(await h.countColour(page, '.graph', [79, 209, 197]), 0, 'no response line');
    assert.equal(await page.evaluate(() => fms_context.srcSel.value), null);
  });

  test('every control that needs the box is disabled, the reason on hover; the rest stays usable', async () => {
    ({ page } = await h.openPage(browser.context, 'index2.htm', { box: false }));
    const controls = await boxControls();
    assert.ok(controls.length > 200, String(controls.length));
    assert.deepEqual(controls.filter((c) => !c.off || c.title !== 'No box connected'), []);
    assert.equal(await page.locator('.no-box-note').isVisible(), true);
    for (const name of ['Help', 'Firmware…', 'Backups…', 'Load file…', 'Load reference curve…', 'Clear reference curve', 'Edit EQ of output 3']) {
      assert.equal(await button(name).isEnabled(), true, name);
    }
    assert.equal(await button('Save file…').isDisabled(), true);
    await h.connect(page);
    assert.deepEqual((await boxControls()).filter((c) => c.off), []);
    assert.equal(await button('Save file…').isEnabled(), true);
    assert.equal(await page.locator('.no-box-note').isVisible(), false);
    assert.equal(await button('Setup wizard').getAttribute('title'), 'Setup wizard', 'own tooltip is back');
  });

  test('a file can be loaded without the box, to look at it', async () => {
    ({ page } = await h.openPage(browser.context, 'index2.htm', { box: false }));
    await button('Load file…').click();
    assert.equal(await poll(), 'load=1');
  });

  test('a box that cannot be opened: the reason replaces the note, as text; the model is named only with a box', async () => {
    ({ page } = await h.openPage(browser.context, 'index2.htm', { box: false }));
    assert.equal(await page.locator('h1').textContent(), 'Orvolo DSP');
    const why = 'The box is connected but cannot be opened (<b>Permission denied</b>). Install the udev rule.';
    await page.evaluate((t) => showBoxProblem(t), why);
    assert.equal(await page.locator('.no-box-note').textContent(), why);
    assert.equal(await page.locator('.no-box-note b').count(), 0);
    await page.evaluate(() => showBoxProblem(''));
    assert.match(await page.locator('.no-box-note').textContent(), /^No box connected/);
    await h.connect(page);
    assert.equal(await page.locator('h1').textContent(), 'Orvolo VANTA');
  });

  test('saving waits until the box has reported its settings', async () => {
    ({ page } = await h.openPage(browser.context, 'index2.htm', { box: false }));
    await setOvrc(1);
    assert.equal(await button('Save file…').isDisabled(), true);
    assert.equal(await button('Save file…').getAttribute('title'), 'Nothing read from the box yet');
    assert.equal(await button('Setup wizard').isEnabled(), true);
  });

  test('when the box goes away the meters show no level instead of the last one', async () => {
    ({ page } = await h.openPage(browser.context));
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.meterDocument(-10));
    assert.ok(await h.countColour(page, '.strip[data-ch="0"] canvas.meter', [47, 158, 68]) > 50);
    await setOvrc(0);
    assert.deepEqual(await page.evaluate(() => Orvolo.app.inputMeters.concat(Orvolo.app.channelControls
      .map((c) => c.OutMeter)).map((m) => m.text)), Array(12).fill('–'));
    assert.equal(await h.countColour(page, '.strip[data-ch="0"] canvas.meter', [47, 158, 68]), 0);
    assert.equal(await page.getByLabel('Volume of output 1', { exact: true }).isDisabled(), true);
    // The next meter document after the box is back shows levels again.
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.meterDocument(-10));
    assert.equal(await page.evaluate(() => Orvolo.app.channelControls[0].OutMeter.text), '-10.0');
    assert.equal(await page.getByLabel('Volume of output 1', { exact: true }).isEnabled(), true);
  });

  test('a change made just before the box went away is kept, said so, and sent when it is back', async () => {
    ({ page } = await h.openPage(browser.context));
    await page.getByLabel('Volume of output 2', { exact: true }).fill('-7');
    await page.getByLabel('Volume of output 2', { exact: true }).press('Enter');
    await button('Setup wizard').click();
    await button('Help').click();
    await setOvrc(0);
    assert.match(await page.locator('.no-box-note').textContent(), /1 change waits to be sent/);
    assert.equal(await poll(), 'help=1', 'what needs no box still goes');
    assert.equal(await poll(), '');
    await setOvrc(1);
    assert.equal(await poll(), 'channel-1-Vol=-7.0');
    assert.equal(await poll(), '', 'the wizard button pressed for the vanished box is forgotten');
  });

  test('an open question is closed when the box goes away', async () => {
    ({ page } = await h.openPage(browser.context));
    await button('Test signal').click();
    assert.equal(await page.getByRole('alertdialog').isVisible(), true);
    await setOvrc(0);
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await setOvrc(1);
    assert.equal(await poll(), '');
  });

  test('the ISTRA page waits for the box the same way', async () => {
    ({ page } = await h.openPage(browser.context, 'index3.htm', { box: false }));
    assert.equal(await page.getByLabel('Volume of output 4', { exact: true }).isDisabled(), true);
    await h.connect(page);
    assert.equal(await page.getByLabel('Volume of output 4', { exact: true }).inputValue(), '0.0');
  });
});
