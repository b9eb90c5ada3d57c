// updateUI(): what each kind of pushed document shows, and what it leaves alone.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;
let errors;

const push = (doc) => page.evaluate((t) => updateUI(t), typeof doc === 'string' ? doc : JSON.stringify(doc));
const value = (label) => page.getByLabel(label, { exact: true }).inputValue();
const text = (sel) => page.locator(sel).first().textContent();
const pressed = (sel) => page.locator(sel).first().getAttribute('aria-pressed');
const eight = (fill) => Array.from({ length: 8 }, (_, n) => fill(n));

test.describe('updateUI', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page, errors } = await h.openPage(browser.context)); });
  test.afterEach(async () => {
    assert.deepEqual(errors.filter((e) => !/ERR_FILE_NOT_FOUND/.test(e)), [], 'no page errors');
    await page.close();
  });

  test('global document: source, master, delay unit, connection', async () => {
    await push({ context: { version: '0.01', srcSel: 3, masterVol: -22.5, masterMute: 1,
      channels: eight(() => ({})), DelayUnit: 1, ovrc: 1 } });
    assert.equal(await value('Source'), '3');
    assert.equal(await value('Master'), '-22.5');
    assert.equal(await pressed('header .toggle.mute'), 'true');
    assert.equal(await value('Delay unit'), '1');
    assert.equal(await text('.link'), 'Connected');
    assert.equal(await page.evaluate(() => fms_context.srcSel.value), 3);
  });

  test('channel document: every strip value', async () => {
    await push(h.fullDocument());
    const s = '.strip[data-ch="3"]';
    assert.equal(await value('Name of output 4'), 'Out 3');
    assert.equal(await value('Driver of output 4'), '3');
    assert.equal(await value('Volume of output 4'), '-13.5');
    assert.equal(await pressed(`${s} .toggle.mute`), 'true');
    assert.equal(await page.locator(s).getByRole('button', { name: '0°' }).count(), 1);
    assert.equal(await value('Delay of output 4'), '0.750');
    assert.equal(await value('Input 4 level of output 4'), '100');
    assert.equal(await page.locator(s).getByRole('button', { name: 'In4' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await value('Limiter threshold of output 4'), '-3.5');
    assert.equal(await value('Limiter attack of output 4'), '2');
    assert.equal(await value('Limiter release of output 4'), '4');
    assert.equal(await page.locator(s).getByRole('button', { name: 'Auto-EQ on' }).count(), 1);
    assert.equal(await value('High-pass frequency'), '40');
    assert.equal(await value('High-pass slope'), '3');
    assert.equal(await value('Low-pass frequency'), '8000');
  });

  test('band documents: eight bands, or six before the second reply', async () => {
    const bands = (k) => Array.from({ length: k }, (_, b) => ({ enable: 1, q: 2.5, gain: b - 2, freq: 1000 + b, filter: 1 }));
    await push({ context: { version: '0.01', channels: eight((n) => ({ band: bands(n === 0 ? 6 : 8) })), ovrc: 1 } });
    assert.equal(await value('Band 6 frequency'), '1005');
    assert.equal(await value('Band 6 gain'), '3.0');
    assert.equal(await value('Band 6 type'), '1');
    assert.equal(await value('Band 7 frequency'), '1000', 'band 7 keeps its value');
    await page.locator('.panel.eq').getByLabel('Output', { exact: true }).selectOption('1');
    assert.equal(await value('Band 8 frequency'), '1007');
  });

  test('meter document: meters, status, auto-EQ progress', async () => {
    await push(h.meterDocument(-20));
    assert.equal(await page.evaluate(() => Orvolo.app.channelControls[2].OutMeter.text), '-22.0');
    assert.equal(await page.evaluate(() => Orvolo.app.inputMeters[0].text), '-20.0');
    assert.ok(await h.countColour(page, '.strip[data-ch="2"] canvas.meter', [47, 158, 68]) > 50, 'bar drawn');
    const status = await page.locator('.status-details').getAttribute('title');
    assert.match(status, /Bluetooth: unlocked/);
    assert.match(status, /state 1, mode 2, power 3/);
    assert.equal(await text('.panel.autoeq .note'), 'Measuring… 40 % (position 2 of 5)');
    const lock = page.getByRole('button', { name: 'BT lock', exact: true });
    assert.equal(await lock.getAttribute('aria-pressed'), 'false');
    const locked = h.meterDocument(-20);
    locked.context.bleLock = 1;
    await push(locked);
    assert.equal(await lock.getAttribute('aria-pressed'), 'true', 'the lock button follows the reported lock');
  });

  test('auto-EQ result bands are listed and can be applied to the chosen output', async () => {
    const bands = [1, 2, 3, 4, 5].map((i) => ({ gain: -i, freq: 100 * i, enable: 1, q: 1.5 }));
    await push({ context: { version: '0.01', channels: [], autoEQ: { bands } } });
    assert.equal(await page.locator('.panel.autoeq tbody tr').count(), 5);
    await page.locator('.panel.autoeq').getByLabel('Output', { exact: true }).selectOption('2');
    await page.getByRole('button', { name: 'Apply result' }).click();
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    const reply = await page.evaluate(() => getData());
    assert.ok(reply.startsWith('autoeq_apply='));
    const doc = JSON.parse(h.programUrlDecode(reply.slice(13)));
    assert.equal(doc.context.channels.length, 8);
    assert.deepEqual(doc.context.channels[2].id, 2);
    assert.deepEqual(doc.context.channels[2].band[4], { filter: 0, q: 1.5, freq: 500, gain: -5, enable: 1 });
    assert.deepEqual(doc.context.channels[0], {});
  });

  test('spectrum document is drawn', async () => {
    const meters = [];
    for (let k = 0; k < 256; k++) meters.push(k === 0 ? 1 : k * 2.34375, -(k % 60));
    await push({ context: { version: '0.01', channels: [], autoEQ: { meters } } });
    assert.ok(await h.countColour(page, '.spectrum', [255, 179, 71]) > 50);
  });

  test('preset names arrive one by one, each with its number', async () => {
    await push({ context: { version: '0.01', presetRename: { index: 3, name: '3.Night' } } });
    assert.deepEqual(await page.locator('.presets li').allTextContents(),
      ['1.', '2.', '3.Night', '4.', '5.', '6.']);
    // A rename from the preset manager carries the name without its number.
    await push({ context: { version: '0.01', presetRename: { index: 5, name: 'Party' } } });
    assert.equal(await page.locator('.presets li').nth(4).textContent(), '5.Party');
  });

  test('bass document', async () => {
    await push({ context: { version: '0.01', dBassEnable: 1, dBassThLow: -60.0, dBassThHi: -20.0,
      dBassBoost: 4.5, dBassFreq: 100.0, dBassTC: 2.5, sBassEnable: 1, sBassXovFreq: 2,
      sBassGain: 1.2, sBassEffect: 2.5 } });
    assert.equal(await value('Boost'), '4.5');
    assert.equal(await value('Lower threshold'), '-60.0');
    assert.equal(await value('Crossover'), '2');
    assert.equal(await value('Effect'), '2.5');
    assert.equal(await pressed('.panel.bass .toggle'), 'true');
  });

  test('channel name document changes only that name', async () => {
    await push({ context: { version: '0.01', channels: eight((n) => (n === 5 ? { id: 5, chname: 'Sub Ü' } : {})) } });
    assert.equal(await value('Name of output 6'), 'Sub Ü');
    assert.equal(await value('Name of output 5'), 'CH5');
  });

  test('firmware version from a document and from setFwVersion', async () => {
    await push({ context: { version: '0.01', deviceVersion: 'V1.2.3' } });
    assert.equal(await text('.fw'), 'FW V1.2.3');
    await page.evaluate(() => setFwVersion('V2.0 \'beta\''));
    assert.equal(await text('.fw'), 'FW V2.0 \'beta\'');
  });

  test('reference curve is drawn over the response of its channel', async () => {
    const curve = [];
    for (let f = 20; f <= 20000; f *= 1.1) curve.push(f, 5 * Math.sin(f / 500));
    await push({ context: { version: '0.01', channels: eight((n) => ({ refCurve: n === 0 ? curve : [], gainOffset: 0, smoothing: 0 })) } });
    assert.ok(await h.countColour(page, '.graph', [200, 121, 255]) > 100);
    await push({ context: { version: '0.01', channels: eight(() => ({ refCurve: [] })) } });
    assert.equal(await h.countColour(page, '.graph', [200, 121, 255]), 0);
  });

  const BAD = [
    ['not JSON', 'not json {'], ['null', 'null'], ['a list', '[1,2]'], ['no context', '{"x":1}'],
    ['context not an object', '{"context":5}'],
  ];
  for (const [name, t] of BAD) {
    test(`a text that is no document is ignored: ${name}`, async () => {
      assert.equal(await push(t), false);
      assert.equal(await value('Master'), '0.0');
    });
  }

  test('odd documents change nothing they do not carry and never throw', async () => {
    await push(h.fullDocument());
    const before = await page.evaluate(() => JSON.stringify(Orvolo.configDocument(Orvolo.app.state)));
    for (const doc of [
      { context: { version: '0.01', channels: [{}] } },
      { context: { version: '0.01', channels: [] } },
      { context: { version: '0.01', presetLoad: 3, unknownKey: { a: [1] } } },
      { context: { channels: [null, 5, 'x', { Vol: 'loud', band: [null, { gain: 'x' }], input: [7] }] } },
      { context: { channels: eight(() => ({ Vol: -1 })).concat([{ Vol: -2 }]), srcSel: 'USB', DelayUnit: 9 } },
      { context: { autoEQ: { bands: 'none', meters: {} }, presetRename: { index: 9, name: 'x' }, SW_STATE: 4 } },
    ]) assert.equal(await push(doc), true);
    const after = await page.evaluate(() => JSON.stringify(Orvolo.configDocument(Orvolo.app.state)));
    assert.deepEqual(JSON.parse(after).context.channels.map((c) => c.Vol), Array(8).fill(-1));
    const strip = (s) => { const d = JSON.parse(s); d.context.channels.forEach((c) => delete c.Vol); return d; };
    assert.deepEqual(strip(after), strip(before));
  });

  test('the ISTRA page shows its four outputs and ignores the others', async () => {
    await page.close();
    ({ page, errors } = await h.openPage(browser.context, 'index3.htm'));
    await push(h.fullDocument(8));
    assert.equal(await value('Volume of output 4'), '-13.5');
    assert.equal(await page.getByLabel('Volume of output 5', { exact: true }).count(), 0);
  });
});

test.describe('program calls', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page, errors } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  test('the connection indicator follows fms_context.ovrc.value', async () => {
    await page.close();
    ({ page, errors } = await h.openPage(browser.context, 'index2.htm', { box: false }));
    assert.equal(await text('.link'), 'No device');
    await page.evaluate(() => { fms_context.ovrc.value = 1; });
    assert.equal(await text('.link'), 'Connected');
    await page.evaluate(() => { fms_context.ovrc.value = 0; });
    assert.equal(await text('.link'), 'No device');
  });

  test('loading mask and message', async () => {
    await page.evaluate(() => showLoadingMessage('Checking firmware…'));
    assert.equal(await page.locator('.overlay.mask').isVisible(), true);
    assert.equal(await text('.overlay.mask .overlay-msg'), 'Checking firmware…');
    await page.evaluate(() => hideLoadingMask());
    assert.equal(await page.locator('.overlay.mask').isVisible(), false);
    await page.evaluate(() => showLoadingMask());
    assert.equal(await text('.overlay.mask .overlay-msg'), 'Loading…');
  });

  const OVERLAYS = [
    ['preset', 'showPresetProgress', 'updateProgressBar', 'hidePresetProgress', 0],
    ['EQ', 'showEQProgress', 'updateEQProgressBar', 'hideEQProgress', 1],
  ];
  for (const [name, show, update, hide, index] of OVERLAYS) {
    test(`${name} progress overlay shows rising percentages`, async () => {
      const overlay = page.locator('.overlay.progress').nth(index);
      await page.evaluate((f) => window[f](), show);
      assert.equal(await overlay.isVisible(), true);
      await page.evaluate((f) => { window[f](34); window[f](67); }, update);
      assert.equal(await overlay.locator('.pct').textContent(), '67 %');
      if (index === 0) {
        await page.evaluate(() => updateProgressMessage('Stage 2 of 3\nSending'));
        assert.equal(await overlay.locator('.overlay-msg').textContent(), 'Stage 2 of 3\nSending');
      }
      await page.evaluate((f) => window[f](), hide);
      assert.equal(await overlay.isVisible(), false);
    });
  }

  test('resetToChannelZero selects output 1 and updateAllChannels redraws', async () => {
    await page.locator('.strip[data-ch="4"] .strip-head').click();
    assert.equal(await page.locator('.strip.selected').getAttribute('data-ch'), '4');
    await page.evaluate(() => {
      if (controller.outControl && controller.outControl.resetToChannelZero) controller.outControl.resetToChannelZero();
      updateAllChannels();
    });
    assert.equal(await page.locator('.strip.selected').getAttribute('data-ch'), '0');
    assert.equal(await page.locator('.panel.eq').getByLabel('Output', { exact: true }).inputValue(), '0');
  });
});
