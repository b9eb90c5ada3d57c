// Typing, limits, names, faders and marker drags: what the user sees is what the box gets.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;

const poll = () => page.evaluate(() => getData());
const field = (label) => page.getByLabel(label, { exact: true });
const type = async (label, text, key = 'Enter') => {
  await field(label).fill(String(text));
  await field(label).press(key);
};
const push = (doc) => page.evaluate((d) => updateUI(JSON.stringify(d)), doc);
const vol = (n) => page.evaluate((i) => Orvolo.app.state.channels[i].Vol, n);

test.describe('typing numbers', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  const LIMITED = [
    ['Master', -75, 'masterVol=-60.0', '-60.0', 'Limited to -60.0 dB (range -60.0 to 0.0 dB).'],
    ['Band 2 gain', 15, 'channel-0-band-1-gain=12.0', '12.0', 'Limited to 12.0 dB (range -12.0 to 12.0 dB).'],
    ['Delay of output 1', 12, 'channel-0-Delay=10', '10.000', 'Limited to 10.000 ms (range 0.000 to 10.000 ms).'],
    ['Band 1 frequency', 5, 'channel-0-band-0-freq=10', '10', 'Limited to 10 Hz (range 10 to 20000 Hz).'],
  ];
  for (const [label, typed, item, shown, hint] of LIMITED) {
    test(`a value outside its range is sent limited, shown limited, and said so: ${label}`, async () => {
      await type(label, typed);
      assert.equal(await poll(), item);
      assert.equal(await field(label).inputValue(), shown);
      assert.equal(await page.locator('.hint').textContent(), hint);
      assert.equal(await page.locator('.hint').isVisible(), true);
    });
  }

  test('Esc puts back the value shown before and sends nothing', async () => {
    await type('Master', -20, 'Escape');
    assert.equal(await field('Master').inputValue(), '0.0');
    await field('Master').blur();
    assert.equal(await poll(), '');
  });

  test('Enter applies and keeps the field on the value sent', async () => {
    await type('Volume of output 3', -12.34);
    assert.equal(await poll(), 'channel-2-Vol=-12.3');
    assert.equal(await field('Volume of output 3').inputValue(), '-12.3');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Volume of output 3');
  });

  test('an emptied field keeps its value, with a hint; nothing is sent', async () => {
    await type('Master', '');
    assert.equal(await field('Master').inputValue(), '0.0');
    assert.equal(await page.locator('.hint').textContent(), 'Type a number from -60.0 to 0.0 dB.');
    assert.equal(await poll(), '');
  });

  test('a value pushed while a field only has the focus shows at once; while typing, after Esc', async () => {
    await field('Master').focus();
    await push({ context: { masterVol: -30.0 } });
    assert.equal(await field('Master').inputValue(), '-30.0');
    await field('Master').fill('-1');
    await push({ context: { masterVol: -33.0 } });
    assert.equal(await field('Master').inputValue(), '-1', 'what the user types is left alone');
    await field('Master').press('Escape');
    assert.equal(await field('Master').inputValue(), '-33.0');
    assert.equal(await poll(), '');
  });
});

test.describe('channel names', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  const NAMES = [
    ['Bass & Sub', 'Bass%20%26%20Sub'], ['50% L=R', '50%25%20L%3DR'], ['A+B #2', 'A%2BB%20%232'], ['Zoë', 'Zoë'],
  ];
  for (const [name, encoded] of NAMES) {
    test(`a name reaches the program as one item that decodes to itself: ${name}`, async () => {
      await type('Name of output 1', name);
      const reply = await poll();
      assert.equal(reply, `channel-0-chname=${encoded}`);
      assert.equal(reply.split('&').length, 1);
      assert.equal(reply.split('=').length, 2);
      assert.equal(h.programUrlDecodeOnce(reply.slice('channel-0-chname='.length)), name);
      assert.equal(await field('Name of output 1').inputValue(), name);
    });
  }

  test('every character with a code from 32 to 255 can be sent and decodes to itself', async () => {
    const sent = await page.evaluate(() => {
      const out = [];
      for (let c = 32; c <= 255; c++) {
        const name = 'A' + String.fromCharCode(c) + 'B';
        out.push([name, Orvolo.nameProblem(name), Orvolo.urlEncode(name)]);
      }
      return out;
    });
    assert.deepEqual(sent.filter(([, problem]) => problem), []);
    assert.deepEqual(sent.filter(([name, , enc]) => h.programUrlDecodeOnce(enc) !== name || /[&=]/.test(enc)), []);
  });

  test('the counter shows the bytes the box keeps, and a longer name is refused with the reason', async () => {
    const box = field('Name of output 2');
    await box.fill('Zoë');
    assert.equal(await page.locator('.strip[data-ch="1"] .name-count').textContent(), '4/16');
    assert.equal(await page.locator('.strip[data-ch="1"] .name-count').isVisible(), true);
    await box.fill('Zoë Zoë Zoë Zoë');
    assert.equal(await page.locator('.strip[data-ch="1"] .name-count').textContent(), '19/16');
    assert.match(await page.locator('.strip[data-ch="1"] .name-count').getAttribute('class'), /over/);
    await box.press('Enter');
    assert.equal(await poll(), '');
    assert.equal(await box.inputValue(), 'CH2');
    assert.match(await page.locator('.notice').textContent(), /at most 16 bytes; this one has 19/);
  });

  test('Esc in a name field puts back the name and sends nothing', async () => {
    await type('Name of output 1', 'Left door', 'Escape');
    assert.equal(await field('Name of output 1').inputValue(), 'CH1');
    assert.equal(await poll(), '');
  });
});

test.describe('volume faders', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page } = await h.openPage(browser.context)); });
  test.afterEach(async () => { await page.close(); });

  const thumb = async (n) => {
    const b = await page.locator(`.strip[data-ch="${n}"] .volfader-thumb`).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };

  test('the upper half of a fader covers 0 to -20 dB', async () => {
    const pos = await page.evaluate(() => {
      const ch = Orvolo.app.channelControls[0].Vol.fader, master = Orvolo.app.controls.masterVol.fader;
      return [[0, -20, -40, -100].map((v) => ch.positionOf(v)), [0, -20, -60].map((v) => master.positionOf(v))];
    });
    assert.deepEqual(pos, [[1, 0.5, 0.25, 0], [1, 0.5, 0]]);
  });

  test('a drag moves the volume; with Shift held the same move is ten times finer', async () => {
    const t = await thumb(0);
    await page.mouse.move(t.x, t.y);
    await page.mouse.down();
    await page.mouse.move(t.x, t.y + 10, { steps: 5 });
    const coarse = await vol(0);
    await page.keyboard.down('Shift');
    await page.mouse.move(t.x, t.y + 20, { steps: 5 });
    await page.keyboard.up('Shift');
    await page.mouse.up();
    const fine = (await vol(0)) - coarse;
    assert.ok(coarse < -2 && coarse > -6, `10 px near the top: ${coarse} dB`);
    assert.ok(Math.abs(fine - coarse / 10) <= 0.15, `Shift: ${fine} dB for the same 10 px`);
    assert.equal(await poll(), `channel-0-Vol=${(await vol(0)).toFixed(1)}`);
  });

  test('after a click the wheel steps 1 dB, with Shift 0.1 dB', async () => {
    const t = await thumb(2);
    await page.mouse.click(t.x, t.y);
    assert.equal(await vol(2), 0, 'a click on the handle changes nothing');
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    assert.equal(await vol(2), -2);
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Shift');
    assert.equal(await vol(2), -1.9);
    assert.equal(await field('Volume of output 3').inputValue(), '-1.9');
    assert.equal(await poll(), 'channel-2-Vol=-1.9');
  });

  test('the wheel over a fader that has no focus scrolls the page and keeps the level', async () => {
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.evaluate(() => {
      window.wheelKept = [];
      document.addEventListener('wheel', (e) => window.wheelKept.push(!e.defaultPrevented));
    });
    for (const n of [4, 5]) {
      const t = await thumb(n);
      await page.mouse.move(t.x, t.y);
      await page.mouse.wheel(0, 100);
      await page.mouse.wheel(0, -100);
      assert.equal(await vol(n), 0, `OUT ${n + 1} keeps its level`);
    }
    assert.deepEqual(await page.evaluate(() => window.wheelKept), [true, true, true, true], 'the page scrolls');
    assert.equal(await poll(), '');
  });

  test('a double-click on a fader opens its value for typing', async () => {
    const t = await thumb(4);
    await page.mouse.dblclick(t.x, t.y);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Volume of output 5');
    await page.keyboard.type('-6.5');
    await page.keyboard.press('Enter');
    assert.equal(await vol(4), -6.5);
  });

  test('the master fader follows the wheel and a pushed value', async () => {
    const b = await page.locator('header .volfader').boundingBox();
    await page.mouse.move(b.x + b.width - 8, b.y + b.height / 2);
    await page.keyboard.down('Alt');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Alt');
    assert.equal(await poll(), 'masterVol=-1.0', 'Alt + wheel without the focus');
    await push({ context: { masterVol: -40.0 } });
    const left = await page.evaluate(() => document.querySelector('header .volfader-thumb').style.left);
    assert.equal(left, '25%');
  });
});

test.describe('band marker drags', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => {
    ({ page } = await h.openPage(browser.context));
    await push({ context: { channels: [{ band: [{ enable: 1, filter: 0, freq: 1234, gain: 2.5, q: 1 }] }] } });
  });
  test.afterEach(async () => { await page.close(); });

  const marker = () => page.evaluate(() => {
    const g = Orvolo.app.graph, r = g.canvas.getBoundingClientRect();
    return { x: r.left + g.x(1234), y: r.top + g.y(2.5) };
  });
  const band = () => page.evaluate(() => Object.assign({}, Orvolo.app.state.channels[0].band[0]));

  test('grabbing a marker off its centre and letting go changes nothing', async () => {
    const m = await marker();
    await page.mouse.move(m.x + 5, m.y - 4);
    await page.mouse.down();
    await page.mouse.move(m.x + 6, m.y - 3);
    await page.mouse.up();
    assert.equal(await poll(), '');
    assert.deepEqual([(await band()).freq, (await band()).gain], [1234, 2.5]);
  });

  test('a level drag keeps the typed frequency and moves the gain in tenths', async () => {
    const m = await marker();
    await page.mouse.move(m.x, m.y);
    await page.mouse.down();
    await page.mouse.move(m.x + 1, m.y + 30, { steps: 6 });
    await page.mouse.up();
    const reply = await poll();
    assert.match(reply, /^channel-0-band-0-gain=-?\d+\.\d$/);
    assert.equal((await band()).freq, 1234);
    assert.ok((await band()).gain < 0, reply);
  });

  test('with Shift held a marker moves ten times finer, in whole hertz', async () => {
    const m = await marker();
    await page.mouse.move(m.x, m.y);
    await page.mouse.down();
    await page.keyboard.down('Shift');
    await page.mouse.move(m.x + 60, m.y, { steps: 6 });
    await page.keyboard.up('Shift');
    await page.mouse.up();
    const b = await band();
    const expected = await page.evaluate((x) => {
      const g = Orvolo.app.graph;
      return Math.round(g.at(g.x(1234) + x, 0).f);
    }, 6);
    assert.equal(b.freq, expected);
    assert.equal(b.gain, 2.5);
  });
});
