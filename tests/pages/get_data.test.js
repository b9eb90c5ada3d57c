// getData(): coalescing, clearing, standalone requests, groups, the loading mask.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const poll = () => page.evaluate(() => getData());
const setVol = async (n, v) => {
  const box = page.getByLabel(`Volume of output ${n + 1}`, { exact: true });
  await box.fill(String(v));
  await box.press('Enter');
};
const groups = (list) => page.evaluate((g) => updateUI(JSON.stringify({
  context: { channels: g.map((group) => ({ group })) } })), list);

test.describe('getData', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  test('is empty when nothing changed', async () => {
    assert.equal(await poll(), '');
  });

  test('changes handed back by the program go out again, unless changed since', async () => {
    await page.evaluate(() => requeueRequest('channel-0-Vol=-7.5&channel-1-Mute=1&junk'));
    await setVol(1, -2);
    assert.equal(await poll(), 'channel-0-Vol=-7.5&channel-1-Mute=1&channel-1-Vol=-2.0');
    await page.evaluate(() => requeueRequest('channel-1-Vol=-9.0'));
    await setVol(1, -3);
    assert.equal(await poll(), 'channel-1-Vol=-3.0');
  });

  test('a grouped change still waiting keeps its mates from the older report of the box', async () => {
    await groups([0, 0, 2, 2]);
    await page.evaluate(() => Orvolo.app.sendBand(3, 3, 'gain', 5.7, '5.7'));
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{}, {}, { band: [{}, {}, {},
      { gain: 0, freq: 1000, q: 0.7, filter: 0, enable: 0 }] }] } })));
    assert.equal(await page.evaluate(() => Orvolo.app.state.channels[2].band[3].gain), 5.7);
    await poll();
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{}, {}, { band: [{}, {}, {},
      { gain: 5.7, freq: 1000, q: 0.7, filter: 0, enable: 0 }] }] } })));
    assert.equal(await page.evaluate(() => Orvolo.app.state.channels[2].band[3].gain), 5.7);
  });

  test('a band value still waiting keeps only itself; the rest of the band shows the box', async () => {
    // The program fills the values a band request does not name from the box's report,
    // so the page shows those as the box reports them while the freq waits.
    await page.evaluate(() => Orvolo.app.sendBand(1, 2, 'freq', 4000, '4000'));
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{}, { band: [{}, {},
      { gain: -7.3, freq: 6200, q: 3.9, filter: 1, enable: 1 }] }] } })));
    assert.deepEqual(await page.evaluate(() => Orvolo.app.state.channels[1].band[2]),
      { gain: -7.3, freq: 4000, q: 3.9, filter: 1, enable: 1 });
    assert.equal(await poll(), 'channel-1-band-2-freq=4000');
  });

  test('a waiting change of a channel that has joined a group since reaches its new mates', async () => {
    await groups([0, 0, 0]);
    await setVol(1, -33.2);
    // The box reports channels 1 and 2 grouped before the change is sent: the grouped
    // frame will set both, so channel 2 shows the waiting value, not the box's old one.
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{ group: 0 },
      { group: 2, Vol: -10 }, { group: 2, Vol: -17.3 }] } })));
    assert.deepEqual(await page.evaluate(() => [Orvolo.app.state.channels[1].Vol, Orvolo.app.state.channels[2].Vol]),
      [-33.2, -33.2]);
    assert.equal(await poll(), 'channel-1-Vol=-33.2');
  });

  test('a handed-back change is shown again, on its group mates too', async () => {
    await groups([0, 0, 2, 2]);
    // The box's read has shown the old band meanwhile.
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{}, {}, { band: [{}, {}, {},
      { gain: 0, freq: 1000, q: 0.7, filter: 0, enable: 0 }] }, { band: [{}, {}, {},
      { gain: 0, freq: 1000, q: 0.7, filter: 0, enable: 0 }] }] } })));
    await page.evaluate(() => requeueRequest('channel-3-band-3-gain=5.7&channel-0-Vol=-4.5'));
    const shown = await page.evaluate(() => [Orvolo.app.state.channels[2].band[3].gain,
      Orvolo.app.state.channels[3].band[3].gain, Orvolo.app.state.channels[0].Vol]);
    assert.deepEqual(shown, [5.7, 5.7, -4.5]);
    assert.match(await poll(), /^channel-3-band-3-gain=5\.7&.*channel-0-Vol=-4\.5/);
  });

  test('rapid moves of one control send only the latest value', async () => {
    const r = await page.locator('.strip[data-ch="1"] .volfader').boundingBox();
    await page.mouse.move(r.x + r.width / 2, r.y + 8);
    await page.mouse.down();
    for (const dy of [10, 20, 35, 50]) await page.mouse.move(r.x + r.width / 2, r.y + 8 + dy);
    await page.mouse.up();
    const shown = await page.getByLabel('Volume of output 2', { exact: true }).inputValue();
    assert.ok(Number(shown) < -5, shown);
    assert.equal(await poll(), `channel-1-Vol=${shown}`);
    assert.equal(await poll(), '');
  });

  test('changes of several controls travel in one reply joined by &', async () => {
    await setVol(0, -3);
    await setVol(1, -4);
    await page.getByLabel('Source', { exact: true }).selectOption('1');
    assert.equal(await poll(), 'channel-0-Vol=-3.0&channel-1-Vol=-4.0&srcSel=1');
  });

  test('a button request waits for pending changes and goes alone', async () => {
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    await setVol(2, -6);
    await page.getByRole('button', { name: 'Setup wizard', exact: true }).click();
    assert.equal(await poll(), 'channel-2-Vol=-6.0');
    assert.equal(await poll(), 'help=1');
    assert.equal(await poll(), 'wizard=1');
    assert.equal(await poll(), '');
  });

  test('keyboard: arrow keys step a value and Enter sends it; Tab reaches the next control', async () => {
    const box = page.getByLabel('Volume of output 1', { exact: true });
    await box.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await poll(), 'channel-0-Vol=-0.2');
    await box.focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await poll(), 'channel-0-Mute=1');
  });

  test('a button pressed twice before the poll asks once', async () => {
    await page.getByRole('button', { name: 'Presets…', exact: true }).click();
    await page.getByRole('button', { name: 'Presets…', exact: true }).click();
    assert.equal(await poll(), 'presetManager=1');
    assert.equal(await poll(), '');
  });

  test('a second channel of the same group waits for the next poll', async () => {
    await groups([1, 1, 0, 1]);
    await setVol(0, -10);
    await setVol(2, -11);
    await setVol(1, -12);
    assert.equal(await poll(), 'channel-0-Vol=-10.0&channel-2-Vol=-11.0');
    assert.equal(await poll(), 'channel-1-Vol=-12.0');
    assert.equal(await poll(), '');
  });

  test('a group volume change is shown on every channel of the group', async () => {
    await groups([2, 0, 2]);
    await setVol(0, -33);
    const vols = await page.evaluate(() => [0, 1, 2].map((n) =>
      document.querySelector(`[aria-label="Volume of output ${n + 1}"]`).value));
    assert.deepEqual(vols, ['-33.0', '0.0', '-33.0']);
  });

  test('a grouped channel sends its whole band, and its mates show it', async () => {
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [
      { group: 2, band: [{ enable: 1, filter: 1, freq: 500, gain: 3, q: 2 }] },
      { group: 0 },
      { group: 2, band: [{ enable: 0, filter: 0, freq: 900, gain: -4, q: 1 }] }] } })));
    await page.getByLabel('Band 1 gain', { exact: true }).fill('5.5');
    await page.getByLabel('Band 1 gain', { exact: true }).press('Enter');
    const first = (await poll()).split('&');
    assert.deepEqual(first, ['channel-0-band-0-gain=5.5', 'channel-0-band-0-freq=500', 'channel-0-band-0-q=2.0',
      'channel-0-band-0-filter=1', 'channel-0-band-0-enable=1']);
    const mate = await page.evaluate(() => Orvolo.app.state.channels[2].band[0]);
    assert.deepEqual([mate.gain, mate.freq, mate.q, mate.filter, mate.enable], [5.5, 500, 2, 1, 1]);
  });

  test('a grouped channel sends its whole filter; a mute stays with its own channel', async () => {
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [
      { group: 1, bandlpfEnable: 1, bandlpfFreq: 3000, bandlpfRolloff: 4 }, { group: 1, bandlpfEnable: 0 }] } })));
    await page.getByLabel('Low-pass frequency', { exact: true }).fill('5000');
    await page.getByLabel('Low-pass frequency', { exact: true }).press('Enter');
    assert.equal(await poll(), 'channel-0-bandlpfFreq=5000&channel-0-bandlpfEnable=1&channel-0-bandlpfRolloff=4');
    const mate = await page.evaluate(() => Orvolo.app.state.channels[1]);
    assert.deepEqual([mate.bandlpfEnable, mate.bandlpfFreq, mate.bandlpfRolloff], [1, 5000, 4]);
    // The box mutes only the channel named (a mute frame carries no group mask).
    await page.evaluate(() => Orvolo.app.sendChannel(0, 'Mute', 1, '1'));
    assert.equal(await page.evaluate(() => Orvolo.app.state.channels[1].Mute), 0);
  });

  test('several parameters of one band go together, the later ones once more', async () => {
    for (const [label, v] of [['Band 4 gain', 5.5], ['Band 4 frequency', 200], ['Band 4 Q', 2]]) {
      await page.getByLabel(label, { exact: true }).fill(String(v));
      await page.getByLabel(label, { exact: true }).press('Enter');
    }
    assert.equal(await poll(), 'channel-0-band-3-gain=5.5&channel-0-band-3-freq=200&channel-0-band-3-q=2.0');
    assert.equal(await poll(), 'channel-0-band-3-freq=200&channel-0-band-3-q=2.0');
    assert.equal(await poll(), 'channel-0-band-3-q=2.0');
    assert.equal(await poll(), '');
  });

  test('dragging a band marker in the graph sends its new frequency and gain', async () => {
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{ band: [{ enable: 1, filter: 0, freq: 1000, gain: 0, q: 1 }] }] } })));
    const pos = await page.evaluate(() => {
      const g = Orvolo.app.graph, r = g.canvas.getBoundingClientRect();
      const to = { x: r.left + g.x(2000), y: r.top + g.y(6) };
      return { from: { x: r.left + g.x(1000), y: r.top + g.y(0) }, to };
    });
    await page.mouse.move(pos.from.x, pos.from.y);
    await page.mouse.down();
    await page.mouse.move(pos.to.x, pos.to.y, { steps: 5 });
    await page.mouse.up();
    const reply = await poll();
    const items = Object.fromEntries(reply.split('&').map((i) => i.split('=')));
    assert.deepEqual(Object.keys(items), ['channel-0-band-0-freq', 'channel-0-band-0-gain']);
    assert.ok(Math.abs(Number(items['channel-0-band-0-freq']) - 2000) <= 20, reply);
    assert.ok(Math.abs(Number(items['channel-0-band-0-gain']) - 6) <= 0.2, reply);
    assert.equal(await page.getByLabel('Band 1 frequency', { exact: true }).inputValue(), items['channel-0-band-0-freq']);
  });

  test('while the loading mask is up, changes are held, not lost', async () => {
    await setVol(0, -5);
    await page.evaluate(() => showLoadingMask());
    assert.equal(await poll(), '');
    assert.equal(await page.locator('.overlay.mask').isVisible(), true);
    await page.evaluate(() => hideLoadingMask());
    assert.equal(await poll(), 'channel-0-Vol=-5.0');
  });

  test('a pending change is not overwritten by a pushed document', async () => {
    await setVol(0, -5);
    await page.evaluate(() => updateUI('{"context":{"channels":[{"Vol":-40.0}]}}'));
    assert.equal(await page.getByLabel('Volume of output 1', { exact: true }).inputValue(), '-5.0');
    assert.equal(await poll(), 'channel-0-Vol=-5.0');
  });

  test('a delay is sent in the current unit and limited to 10 ms in it', async () => {
    await page.getByLabel('Delay unit', { exact: true }).selectOption('1');
    const box = page.getByLabel('Delay of output 1', { exact: true });
    await box.fill('500');
    await box.press('Enter');
    assert.equal(await poll(), 'DelayUnit=1&channel-0-Delay=343');
    assert.equal(await box.inputValue(), '343.00', 'centimetres with the box\'s precision');
    await page.getByLabel('Delay unit', { exact: true }).selectOption('2');
    assert.equal(await box.inputValue(), '135.04');
  });

  const NAMES = [
    ['', 'empty'], ['undefined', 'reserved word'], ['Sub ♪', 'a character beyond code 255'],
    ['ABCDEFGHIJKLMNOPQ', 'longer than 16 bytes'], ['L\tR', 'a control character'],
    ['Überbass Zoë 123', 'more than 16 bytes in UTF-8'],
  ];
  for (const [name, why] of NAMES) {
    test(`a channel name that cannot reach the box unchanged is refused: ${why}`, async () => {
      await page.evaluate((v) => {
        const e = document.querySelector('[aria-label="Name of output 1"]');
        e.value = v;
        e.dispatchEvent(new Event('change'));
      }, name);
      assert.equal(await poll(), '');
      assert.equal(await page.getByLabel('Name of output 1', { exact: true }).inputValue(), 'CH1');
      assert.equal(await page.locator('.notice').isVisible(), true);
    });
  }
});
