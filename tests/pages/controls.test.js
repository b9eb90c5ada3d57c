// Every control of the page produces the request items the program expects.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const strip = (n) => page.locator(`.strip[data-ch="${n}"]`);
const fill = (label, value) => async () => {
  await page.getByLabel(label, { exact: true }).fill(String(value));
  await page.getByLabel(label, { exact: true }).press('Enter');
};
const pick = (label, value) => () => page.getByLabel(label, { exact: true }).selectOption(String(value));
const click = (name, scope) => () => (scope ? scope() : page).getByRole('button', { name, exact: true }).click();

const CASES = [
  ['source selection', pick('Source', 3), 'srcSel=3'],
  ['master volume, one decimal', fill('Master', -12.34), 'masterVol=-12.3'],
  ['master volume limited to -60 dB', fill('Master', -75), 'masterVol=-60.0'],
  ['master mute', () => page.getByRole('button', { name: 'Mute', exact: true }).first().click(), 'masterMute=1'],
  ['delay unit', pick('Delay unit', 2), 'DelayUnit=2'],
  ['bluetooth lock', click('BT lock'), 'lockBLE=1'],
  ['test signal, after its warning', async () => { await click('Test signal')(); await click('Start test signal')(); }, 'testsignal=1'],
  ['channel name, percent-encoded', fill('Name of output 1', ' L Tw&=%2F '), 'channel-0-chname=L%20Tw%26%3D%252F'],
  ['driver type', pick('Driver of output 2', 2), 'channel-1-driver=2'],
  ['group', pick('Group of output 2', 3), 'channel-1-group=3'],
  ['channel volume', fill('Volume of output 3', -20.26), 'channel-2-Vol=-20.3'],
  ['channel volume limited to -100 dB', fill('Volume of output 3', -150), 'channel-2-Vol=-100.0'],
  ['channel mute', click('Mute', () => strip(0)), 'channel-0-Mute=1'],
  ['phase', click('0°', () => strip(3)), 'channel-3-Phase=1'],
  ['delay in ms', fill('Delay of output 1', 2.5), 'channel-0-Delay=2.5'],
  ['delay limited to 10 ms', fill('Delay of output 1', 12), 'channel-0-Delay=10'],
  ['input level switches the input on', fill('Input 2 level of output 1', 50), 'channel-0-input-1-inputGain=50.0&channel-0-insrc-1=1'],
  ['input switch', click('In3', () => strip(4)), 'channel-4-insrc-2=1'],
  ['limiter enable', click('Limiter off', () => strip(0)), 'channel-0-limEnable=1'],
  ['limiter threshold', fill('Limiter threshold of output 1', -3.5), 'channel-0-th=-3.5'],
  ['limiter threshold limited to -12 dB', fill('Limiter threshold of output 1', -20), 'channel-0-th=-12.0'],
  ['limiter attack', pick('Limiter attack of output 1', 3), 'channel-0-att=3'],
  ['limiter release', pick('Limiter release of output 8', 5), 'channel-7-rel=5'],
  ['EQ bypass', click('EQ on', () => strip(0)), 'channel-0-bypassEQ=1'],
  ['auto-EQ output', click('Auto-EQ off', () => strip(1)), 'channel-1-aeqOutEnable=1'],
  ['band enable', () => page.locator('table.bands').first().getByRole('button', { name: 'Off' }).first().click(), 'channel-0-band-0-enable=1'],
  ['band type', pick('Band 3 type', 2), 'channel-0-band-2-filter=2'],
  ['band frequency', fill('Band 3 frequency', 250), 'channel-0-band-2-freq=250'],
  ['band frequency limited to 20 kHz', fill('Band 3 frequency', 30000), 'channel-0-band-2-freq=20000'],
  ['band gain', fill('Band 3 gain', 5.5), 'channel-0-band-2-gain=5.5'],
  ['band gain limited to +12 dB', fill('Band 3 gain', 15), 'channel-0-band-2-gain=12.0'],
  ['band Q', fill('Band 8 Q', 4.25), 'channel-0-band-7-q=4.3'],
  ['band Q at least 0.1', fill('Band 8 Q', 0), 'channel-0-band-7-q=0.1'],
  ['high-pass frequency', fill('High-pass frequency', 80), 'channel-0-bandhpfFreq=80'],
  ['high-pass slope', pick('High-pass slope', 13), 'channel-0-bandhpfRolloff=13'],
  ['low-pass frequency', fill('Low-pass frequency', 5000), 'channel-0-bandlpfFreq=5000'],
  ['EQ of the selected output', async () => { await page.locator('.panel.eq').getByLabel('Output', { exact: true }).selectOption('5'); await fill('Band 1 gain', -3)(); }, 'channel-5-band-0-gain=-3.0'],
  ['dynamic bass enable', () => page.locator('.panel.bass').getByRole('button', { name: 'Off' }).first().click(), 'dBassEnable=1'],
  ['dynamic bass boost', fill('Boost', 6.5), 'dBassBoost=6.5'],
  ['dynamic bass frequency', fill('Frequency', 90), 'dBassFreq=90'],
  ['dynamic bass upper threshold', fill('Upper threshold', -20), 'dBassThHi=-20.0'],
  ['dynamic bass lower threshold', fill('Lower threshold', -100), 'dBassThLow=-100.0'],
  ['dynamic bass time constant', fill('Time constant', 2.5), 'dBassTC=2.5'],
  ['super bass crossover is an index', pick('Crossover', 6), 'sBassXovFreq=6'],
  ['super bass gain', fill('Gain', 3.5), 'sBassGain=3.0'],
  ['super bass effect', fill('Effect', 0), 'sBassEffect=0.1'],
  ['auto-EQ start', click('Start'), 'channel-0-autoeq=1'],
  ['auto-EQ reset', async () => { await page.locator('.panel.autoeq').getByLabel('Output', { exact: true }).selectOption('3'); await click('Reset')(); }, 'channel-3-autoeq=2'],
  ['auto-EQ read', click('Read result'), 'getAutoeqParam=1&getAutoeqFFT=0&getAutoeqFFT=1&getAutoeqFFT=2&getAutoeqFFT=3&getAutoeqFFT=4'],
  ['wizard', click('Setup wizard'), 'wizard=1'],
  ['preset manager', click('Presets…'), 'presetManager=1'],
  ['load file', click('Load file…'), 'load=1'],
  ['backups window', click('Backups…'), 'backups=1'],
  ['DSP reload', click('DSP reload'), 'dspReload=1'],
  ['firmware update', click('Firmware…'), 'firmwareUpdate=1'],
  ['factory reset', click('Factory reset…'), 'factoryReset=1'],
  ['help', click('Help'), 'help=1'],
  ['EQ import of the selected output', click('Import EQ…'), 'channel-0-loadEQ=1'],
  ['reference curve load', click('Load reference curve…'), 'channel-0-loadRefCurve=1'],
  ['reference curve reset, after the question', async () => { await click('Clear reference curve')(); await click('Clear')(); }, 'channel-0-resetGraph=1'],
];

test.describe('controls produce request items', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  for (const [name, act, expected] of CASES) {
    test(name, async () => {
      await act();
      assert.equal(await page.evaluate(() => getData()), expected);
      assert.equal(await page.evaluate(() => getData()), '', 'a second poll is idle');
    });
  }

  test('the ISTRA page has four outputs', async () => {
    await page.close();
    ({ page } = await h.openPage(browser.context, 'index3.htm'));
    assert.equal(await page.locator('.strip[data-ch]').count(), 4);
    await fill('Volume of output 4', -6)();
    assert.equal(await page.evaluate(() => getData()), 'channel-3-Vol=-6.0');
  });
});
