// The saved document (dump=): encoding, the file checks it must pass, round trip.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const CODES = '7B|7D|22|3A|2C|5B|5D|20|2F|3F|3D|26|25|23|2B|24|40|3B|3C|3E|5C|5E|60|7C';
const ONLY_TABLE_CODES = new RegExp(`^(?:[^%&=]|%(?:${CODES}))*$`, 'u');

async function save() {
  await page.getByRole('button', { name: 'Save file…', exact: true }).click();
  const reply = await page.evaluate(() => getData());
  assert.ok(reply.startsWith('dump='), reply.slice(0, 20));
  return reply.slice(5);
}

/** The required keys and ranges that a loaded file is checked against. */
function fileProblems(text) {
  const doc = JSON.parse(text);
  const out = [];
  const chans = doc.context.channels;
  if (!Array.isArray(chans) || !chans.length) out.push('no channels');
  const idTexts = [...text.matchAll(/"id":([^,}]*)/g)].map((m) => m[1]);
  idTexts.forEach((t) => { if (!/^\d+$/.test(t)) out.push(`id written as ${t}`); });
  chans.forEach((c, i) => {
    const p = `[${i}]`;
    if (c.id !== i) out.push(`${p} id`);
    if (typeof c.chname !== 'string' || new TextEncoder().encode(c.chname).length > 16) out.push(`${p} chname`);
    for (const k of ['driver', 'group']) if (!(c[k] >= 0 && c[k] <= 4)) out.push(`${p} ${k}`);
    if (!Array.isArray(c.input) || c.input.length !== 4 ||
      !c.input.every((e) => typeof e.inputGain === 'number' && e.inputGain >= 0 && e.inputGain <= 100)) out.push(`${p} input`);
    const ranges = { Vol: [-100, 0], Delay: [0, 10], th: [-12, 0], att: [0, 5], rel: [0, 5],
      bandlpfFreq: [10, 20000], bandhpfFreq: [10, 20000], bandlpfRolloff: [0, 13], bandhpfRolloff: [0, 13] };
    for (const [k, [lo, hi]] of Object.entries(ranges)) if (!(c[k] >= lo && c[k] <= hi)) out.push(`${p} ${k}`);
    for (const k of ['Mute', 'Phase', 'limEnable', 'bandlpfEnable', 'bandhpfEnable']) if (c[k] !== 0 && c[k] !== 1) out.push(`${p} ${k}`);
    if (!Array.isArray(c.band) || c.band.length !== 8) out.push(`${p} band`);
    (c.band || []).forEach((b, j) => {
      if (!(b.freq >= 10 && b.freq <= 20000 && b.gain >= -12 && b.gain <= 12 && b.q >= 0.1 && b.q <= 20 &&
        b.filter >= 0 && b.filter <= 10 && (b.enable === 0 || b.enable === 1))) out.push(`${p} band ${j}`);
    });
  });
  const ctx = doc.context;
  if (!(ctx.srcSel >= 0 && ctx.srcSel <= 3)) out.push('srcSel');
  if (!(ctx.masterVol >= -60 && ctx.masterVol <= 0)) out.push('masterVol');
  if (ctx.masterMute !== 0 && ctx.masterMute !== 1) out.push('masterMute');
  return out;
}

test.describe('saved document', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  test('uses only the upper-case codes of the decode table and no raw & = %', async () => {
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
    const payload = await save();
    assert.match(payload, ONLY_TABLE_CODES);
  });

  test('of a fresh page passes the file checks', async () => {
    assert.deepEqual(fileProblems(h.programUrlDecode(await save())), []);
  });

  test('carries every key of the page, decimals kept as decimals', async () => {
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
    const text = h.programUrlDecode(await save());
    assert.deepEqual(fileProblems(text), []);
    const ctx = JSON.parse(text).context;
    assert.deepEqual(Object.keys(ctx), ['version', 'srcSel', 'masterVol', 'masterMute', 'DelayUnit', 'channels',
      'dBassEnable', 'dBassBoost', 'dBassFreq', 'dBassThHi', 'dBassThLow', 'dBassTC', 'sBassEnable',
      'sBassXovFreq', 'sBassGain', 'sBassEffect']);
    assert.deepEqual(Object.keys(ctx.channels[0]).slice(0, 5), ['id', 'chname', 'driver', 'group', 'input']);
    assert.match(text, /"masterVol":-12\.5,/);
    assert.match(text, /"dBassFreq":80\.0,/);
    assert.match(text, /"sBassEffect":2\.0}/);
    assert.match(text, /"inputGain":100\.0}/);
    assert.match(text, /"Delay":0\.0,/);
    const expected = h.fullDocument().context;
    for (const k of Object.keys(expected)) if (k !== 'channels') assert.deepEqual(ctx[k], expected[k], k);
    expected.channels.forEach((c, n) => {
      for (const k of Object.keys(c)) assert.deepEqual(ctx.channels[n][k], c[k], `channel ${n} ${k}`);
    });
  });

  test('round trip: saved, decoded, shown on a fresh page, saved again: the same text', async () => {
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
    const first = await save();
    await page.close();
    ({ page } = await h.openPage(browser.context));
    assert.equal(await page.evaluate((t) => updateUI(t), h.programUrlDecode(first)), true);
    assert.equal(await save(), first);
  });

  const NAMES = ['50%23 "Sub"', 'a%25b%2B&c=d', 'Ünïcødé ♪', '{[<\\>]}|^`$@;?/#+', '100%'];
  for (const name of NAMES) {
    test(`a name survives the trip through the decoder: ${name}`, async () => {
      await page.evaluate((nm) => updateUI(JSON.stringify({ context: { channels: [{ id: 0, chname: nm }] } })), name);
      const doc = JSON.parse(h.programUrlDecode(await save()));
      assert.equal(doc.context.channels[0].chname, name);
    });
  }

  test('the ISTRA page saves its four outputs', async () => {
    await page.close();
    ({ page } = await h.openPage(browser.context, 'index3.htm'));
    const doc = JSON.parse(h.programUrlDecode(await save()));
    assert.equal(doc.context.channels.length, 4);
  });

  test('is built when it is sent, so it holds changes made after the click', async () => {
    await page.getByRole('button', { name: 'Save file…', exact: true }).click();
    await page.getByLabel('Master', { exact: true }).fill('-30');
    await page.getByLabel('Master', { exact: true }).press('Enter');
    assert.equal(await page.evaluate(() => getData()), 'masterVol=-30.0');
    const doc = JSON.parse(h.programUrlDecode((await page.evaluate(() => getData())).slice(5)));
    assert.equal(doc.context.masterVol, -30);
  });
});
