// Meter documents arrive ten times a second: they touch meters and status only.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

/** Pushes documents and returns the class names of the nodes they changed. */
function changedBy(docs) {
  return page.evaluate((list) => {
    const seen = new Set();
    const obs = new MutationObserver((ms) => ms.forEach((m) => {
      const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
      seen.add(el.className || el.tagName);
    }));
    obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    list.forEach((d) => updateUI(JSON.stringify(d)));
    const found = obs.takeRecords();
    obs.disconnect();
    found.forEach((m) => { const el = m.target.nodeType === 1 ? m.target : m.target.parentElement; seen.add(el.className || el.tagName); });
    return [...seen].sort();
  }, docs);
}

test.describe('meter documents', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => {
    ({ page } = await h.openPage(browser.context));
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
  });
  test.afterEach(async () => { await page.close(); });

  test('change no element besides status values, and redraw the meters', async () => {
    const changed = await changedBy([h.meterDocument(-20), h.meterDocument(-30)]);
    // The auto-EQ state arrives with the meters: its status line and the spectrum's note follow it.
    const allowed = new Set(['status-details', 'note', 'bar-fill', 'link on', 'spectrum']);
    assert.deepEqual(changed.filter((c) => !allowed.has(c)), []);
    assert.deepEqual(await page.evaluate(() => Orvolo.app.channelControls.map((c) => c.OutMeter.text)),
      ['-30.0', '-31.0', '-32.0', '-33.0', '-34.0', '-35.0', '-36.0', '-37.0']);
  });

  test('a repeated meter document changes nothing at all', async () => {
    await changedBy([h.meterDocument(-25)]);
    assert.deepEqual(await changedBy([h.meterDocument(-25)]), []);
  });

  test('do not redraw the graph or touch a value being typed', async () => {
    const box = page.getByLabel('Band 2 gain', { exact: true });
    await box.fill('-7');
    const draws = await page.evaluate(() => Orvolo.app.graph.draws);
    for (let i = 0; i < 20; i++) await page.evaluate((d) => updateUI(JSON.stringify(d)), h.meterDocument(-i));
    assert.equal(await page.evaluate(() => Orvolo.app.graph.draws), draws);
    assert.equal(await box.inputValue(), '-7');
    assert.equal(await page.evaluate(() => getData()), '');
  });

  test('a master volume in a meter document is shown', async () => {
    const doc = h.meterDocument(-20);
    doc.context.masterVol = -33.5;
    await page.evaluate((d) => updateUI(JSON.stringify(d)), doc);
    assert.equal(await page.getByLabel('Master', { exact: true }).inputValue(), '-33.5');
  });
});

test.describe('response graph', { skip }, () => {
  test.before(async () => {
    browser = await h.launch();
    ({ page } = await h.openPage(browser.context));
  });
  test.after(async () => { await browser.close(); });

  const at = (band, f) => page.evaluate(([b, fr]) => Orvolo.biquadDb(Orvolo.bandCoeffs(b), fr), [band, f]);
  const BANDS = [
    ['peak reaches its gain at its frequency', { filter: 0, freq: 1000, gain: 6, q: 1.4, enable: 1 }, 1000, 6, 0.01],
    ['peak cut', { filter: 0, freq: 100, gain: -12, q: 4, enable: 1 }, 100, -12, 0.01],
    ['high shelf reaches its gain far above', { filter: 1, freq: 1000, gain: 6, q: 0.7, enable: 1 }, 18000, 6, 0.3],
    ['high shelf is flat far below', { filter: 1, freq: 1000, gain: 6, q: 0.7, enable: 1 }, 20, 0, 0.1],
    ['low shelf reaches its gain far below', { filter: 2, freq: 1000, gain: -6, q: 0.7, enable: 1 }, 20, -6, 0.1],
    ['notch removes its frequency', { filter: 3, freq: 1000, gain: 0, q: 2, enable: 1 }, 1000, -200, 0],
    ['low pass is -3 dB at its corner for Q 0.707', { filter: 4, freq: 1000, gain: 0, q: 0.70710678, enable: 1 }, 1000, -3.01, 0.05],
    ['high pass is -3 dB at its corner for Q 0.707', { filter: 5, freq: 1000, gain: 0, q: 0.70710678, enable: 1 }, 1000, -3.01, 0.05],
  ];
  for (const [name, band, f, db, tol] of BANDS) {
    test(name, async () => {
      const got = await at(band, f);
      if (db === -200) assert.ok(got < -60, String(got));
      else assert.ok(Math.abs(got - db) <= tol, `${got} vs ${db}`);
    });
  }

  test('a disabled band and a type without a formula are flat', async () => {
    assert.equal(await page.evaluate(() => Orvolo.bandCoeffs({ filter: 0, freq: 100, gain: 6, q: 1, enable: 0 })), null);
    assert.equal(await page.evaluate(() => Orvolo.bandCoeffs({ filter: 7, freq: 100, gain: 6, q: 1, enable: 1 })), null);
  });

  const SLOPES = [
    ['Butterworth is -3 dB at the corner', 3, 1, -3.01], ['Linkwitz-Riley is -6 dB at the corner', 12, 1, -6.02],
    ['Bessel is -3 dB at the corner', 8, 1, -3.0], ['BW -24 falls 24 dB one octave out', 3, 2, -24.1],
    ['BW -6 falls 6 dB per octave far out', 0, 16, -24.1], ['LR -48 one octave out', 13, 2, -48.2],
    ['Bessel -12 is gentle one octave out', 6, 2, -9.8],
  ];
  for (const [name, slope, x, db] of SLOPES) {
    test(name, async () => {
      const got = await page.evaluate(([s, v]) => Orvolo.crossoverDb(s, v), [slope, x]);
      assert.ok(Math.abs(got - db) < 0.6, `${got} vs ${db}`);
    });
  }

  test('a channel response adds bands and crossovers, and skips bands when EQ is bypassed', async () => {
    const r = await page.evaluate(() => {
      const ch = { band: [{ filter: 0, freq: 1000, gain: 6, q: 1, enable: 1 }], bandhpfEnable: 1, bandhpfFreq: 100,
        bandhpfRolloff: 12, bandlpfEnable: 0, bandlpfFreq: 20000, bandlpfRolloff: 12, bypassEQ: 0 };
      const a = Orvolo.channelResponse(ch, [100, 1000]);
      ch.bypassEQ = 1;
      return a.concat(Orvolo.channelResponse(ch, [100, 1000]));
    });
    assert.ok(Math.abs(r[1] - 6) < 0.1 && r[0] < -5.9 && r[0] > -6.5, String(r));
    assert.ok(Math.abs(r[3]) < 0.1 && Math.abs(r[2] + 6.02) < 0.1, String(r));
  });
});
