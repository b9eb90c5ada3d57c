// Typed numbers: a decimal comma, a unit or "k" are read as meant, or refused with the reason;
// a value never turns into one of another magnitude.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const poll = () => page.evaluate(() => getData());
const field = (label) => page.getByLabel(label, { exact: true });

// [field, typed, request sent]
const READ = [
  ['Volume of output 1', '-3,5', 'channel-0-Vol=-3.5'],
  ['Volume of output 1', '-3.5 dB', 'channel-0-Vol=-3.5'],
  ['Volume of output 1', '\u22126', 'channel-0-Vol=-6.0'],
  ['Band 1 gain', '3,5', 'channel-0-band-0-gain=3.5'],
  ['Band 1 gain', ',5', 'channel-0-band-0-gain=0.5'],
  ['Band 1 frequency', '1k', 'channel-0-band-0-freq=1000'],
  ['Band 1 frequency', '1.2k', 'channel-0-band-0-freq=1200'],
  ['Band 1 frequency', '1,2k', 'channel-0-band-0-freq=1200'],
  ['Band 1 frequency', '2 kHz', 'channel-0-band-0-freq=2000'],
  ['Band 1 frequency', '120Hz', 'channel-0-band-0-freq=120'],
  ['Band 1 frequency', '1e3', 'channel-0-band-0-freq=1000'],
  ['High-pass frequency', '0,08k', 'channel-0-bandhpfFreq=80'],
  ['Band 1 Q', '1,4', 'channel-0-band-0-q=1.4'],
  ['Master', '-12,5', 'masterVol=-12.5'],
  ['Delay of output 1', '2,5ms', 'channel-0-Delay=2.5'],
  ['Frequency', '0,1k', 'dBassFreq=100'],
];
for (const row of READ) row.push(null);

// [field, typed, the reason shown]
const REFUSED = [
  ['Band 1 frequency', '1,000', 'Is "1,000" 1.000 or 1000? Type it without the comma, or with a point.'],
  ['Volume of output 1', '-3,500', 'Is "-3,500" -3.500 or -3500? Type it without the comma, or with a point.'],
  ['Band 1 gain', '1k', '"k" (thousand) is for frequencies; this value is in dB.'],
  ['Band 1 Q', '2k', '"k" (thousand) is for frequencies; this value is in Q.'],
  ['Volume of output 1', '-3 Hz', 'This field is in dB, not "Hz": type the number alone.'],
  ['Delay of output 1', '85 cm', 'This field is in ms, not "cm": type the number alone.'],
  ['Band 1 frequency', '1 MHz', 'This field is in Hz, not "MHz": type the number alone.'],
  ['Band 1 gain', '1,5,2', '"1,5,2" is not a number: type one from -12.0 to 12.0 dB.'],
  ['Master', '3.5.1', '"3.5.1" is not a number: type one from -60.0 to 0.0 dB.'],
  ['Master', 'abc', '"abc" is not a number: type one from -60.0 to 0.0 dB.'],
  ['Band 1 frequency', '1,2e3', '"1,2e3" mixes a decimal comma and an exponent: type the number plainly.'],
];

test.describe('typed numbers', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  for (const [label, typed, item] of READ) {
    test(`${label}: "${typed}" is read as meant`, async () => {
      await field(label).fill(typed);
      await field(label).press('Enter');
      assert.equal(await poll(), item);
    });
  }

  for (const [label, typed, reason] of REFUSED) {
    test(`${label}: "${typed}" is refused with the reason`, async () => {
      const before = await field(label).inputValue();
      await field(label).fill(typed);
      await field(label).press('Enter');
      assert.equal(await poll(), '', 'nothing is sent');
      assert.equal(await field(label).inputValue(), before, 'the field shows the value the box has');
      assert.equal(await page.locator('.hint').textContent(), reason);
    });
  }

  test('the reader on its own: a comma never changes the magnitude', async () => {
    const got = await page.evaluate(() => ['3,5', '-3,5', '12,25', '1,0', '1.2k', '10,5k']
      .map((t) => Orvolo.parseNumber(t, 'Hz').value));
    assert.deepEqual(got, [3.5, -3.5, 12.25, 1, 1200, 10500]);
  });

  test('a delay in centimetres shows what the box keeps, with two decimals', async () => {
    await page.getByLabel('Delay unit', { exact: true }).selectOption('1');
    await field('Delay of output 1').fill('100');
    await field('Delay of output 1').press('Enter');
    // 100 cm is 2915.45 µs; the box keeps 2915 µs, which is 99.98 cm.
    assert.equal(await field('Delay of output 1').inputValue(), '99.98');
    assert.equal(await poll(), 'DelayUnit=1&channel-0-Delay=99.98');
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{ Delay: 343.0 }] } })));
    assert.equal(await field('Delay of output 1').inputValue(), '343.00');
    await page.evaluate(() => updateUI(JSON.stringify({ context: { channels: [{ Delay: 85.75 }] } })));
    assert.equal(await field('Delay of output 1').inputValue(), '85.75');
  });
});
