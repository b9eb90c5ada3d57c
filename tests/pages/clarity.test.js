// What the page shows means one thing: groups named, a header that stays put, green for on,
// readable colours, preset names as pushed, an auto-EQ panel that agrees with itself.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const skip = h.chromiumMissing();
let browser;
let page;
let errors;

const push = (doc) => page.evaluate((d) => updateUI(JSON.stringify(d)), doc);
const channels = (list) => push({ context: { channels: list } });
const groups = (g) => channels(g.map((v) => ({ group: v })));
const tag = (n) => page.locator(`.strip[data-ch="${n}"] .group-tag`);

/** WCAG contrast of an element's text against the first opaque background behind it. */
const contrastOf = (sel) => page.evaluate((s) => {
  const parse = (c) => { const m = c.match(/rgba?\(([^)]+)\)/); const v = m[1].split(',').map(Number); return { rgb: v.slice(0, 3), a: v.length > 3 ? v[3] : 1 }; };
  const lum = (rgb) => { const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(rgb[0]) + 0.7152 * f(rgb[1]) + 0.0722 * f(rgb[2]); };
  const e = document.querySelector(s);
  if (!e) return null;
  const fg = parse(getComputedStyle(e).color).rgb;
  let b = e, bg = null;
  while (b && !bg) { const c = parse(getComputedStyle(b).backgroundColor); if (c.a >= 0.99) bg = c.rgb; b = b.parentElement; }
  bg = bg || [11, 17, 23];
  const [l1, l2] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return Math.round(((l1 + 0.05) / (l2 + 0.05)) * 100) / 100;
}, sel);

test.describe('groups, header, colours and the page\'s words', { skip }, () => {
  test.before(async () => { browser = await h.launch(); });
  test.after(async () => { await browser.close(); });
  test.beforeEach(async () => { ({ page, errors } = await h.openPage(browser.context)); });
  test.afterEach(async () => {
    assert.deepEqual(errors, []);
    await page.close();
  });

  // [groups of OUT 1..8, the label of each strip ('' none), strips joined to their left]
  const GROUPS = [
    [[0, 0, 0, 0, 0, 0, 0, 0], ['', '', '', '', '', '', '', ''], []],
    [[1, 1, 0, 0, 0, 0, 0, 0], ['OUT 1 + OUT 2', 'OUT 1 + OUT 2', '', '', '', '', '', ''], [1]],
    [[1, 0, 1, 0, 2, 0, 2, 0], ['OUT 1 + OUT 3', '', 'OUT 1 + OUT 3', '', 'OUT 5 + OUT 7', '', 'OUT 5 + OUT 7', ''], []],
    [[3, 3, 3, 0, 4, 0, 0, 0], ['OUT 1 + OUT 2 + OUT 3', 'OUT 1 + OUT 2 + OUT 3', 'OUT 1 + OUT 2 + OUT 3', '', '', '', '', ''], [1, 2]],
  ];
  for (const [g, labels, joined] of GROUPS) {
    test(`grouped outputs are named on their strips: ${g.join('')}`, async () => {
      await groups(g);
      for (let n = 0; n < 8; n++) {
        assert.equal(await tag(n).isVisible(), labels[n] !== '', `OUT ${n + 1} tag shown`);
        if (labels[n]) assert.equal(await tag(n).getAttribute('aria-label'), labels[n]);
        const join = await tag(n).evaluate((e) => e.classList.contains('join-prev'));
        assert.equal(join, joined.includes(n), `OUT ${n + 1} joined to its left neighbour`);
        if (join) {
          const [a, b] = [await tag(n - 1).boundingBox(), await tag(n).boundingBox()];
          assert.ok(Math.abs(a.x + a.width - b.x) <= 1, `the bar runs on from OUT ${n} to OUT ${n + 1}`);
        }
      }
    });
  }

  test('a group\'s tag says what moves together; the EQ head names every output an edit changes', async () => {
    await groups([1, 1, 0, 0, 0, 0, 0, 0]);
    assert.equal(await tag(0).getAttribute('title'),
      'Group 1: volume, EQ bypass, EQ bands and filters of OUT 1 and OUT 2 change together');
    await page.evaluate(() => Orvolo.app.select(1));
    assert.equal(await page.locator('.eq-group').textContent(), 'Edits change OUT 1 + OUT 2');
    await page.evaluate(() => Orvolo.app.select(2));
    assert.equal(await page.locator('.eq-group').isVisible(), false);
    // The user adds OUT 3 to the group: every strip and the EQ head follow at once.
    await page.getByLabel('Group of output 3', { exact: true }).selectOption('1');
    assert.equal(await page.locator('.eq-group').textContent(), 'Edits change OUT 1 + OUT 2 + OUT 3');
    assert.equal(await tag(0).getAttribute('aria-label'), 'OUT 1 + OUT 2 + OUT 3');
  });

  test('the Undo/Redo/A-B buttons keep their places whatever their labels say', async () => {
    const places = () => page.locator('header .safety > *').evaluateAll((l) => l.map((e) => {
      const r = e.getBoundingClientRect(); return [Math.round(r.x), Math.round(r.y), Math.round(r.width)];
    }));
    const before = await places();
    const long = 'OUT 1 + OUT 2 volume, band 3 gain and a name of sixteen';
    await page.evaluate((u) => showSafety(JSON.stringify({ undo: u, redo: 'x', live: 'B', edited: true, hasA: true, hasB: true })), long);
    assert.deepEqual(await places(), before);
    const undo = page.locator('header .safety .undo');
    assert.equal(await undo.getAttribute('title'), `Undo: ${long} (Ctrl+Z)`, 'the whole label is the tooltip');
    assert.equal(await undo.evaluate((e) => e.scrollWidth > e.clientWidth), true, 'the label is cut');
    // Switch stands apart from Store as B.
    const [b, s] = [await page.locator('header .safety .store-b').boundingBox(), await page.locator('header .safety .ab-switch').boundingBox()];
    assert.ok(s.x - (b.x + b.width) >= 15, `gap ${s.x - (b.x + b.width)} px`);
  });

  test('green means on: "EQ on" is green, a bypassed EQ is a warning with a tooltip that says so', async () => {
    const eq = page.locator('.strip[data-ch="0"]').getByRole('button', { name: /^EQ/ });
    const green = await page.locator('.strip[data-ch="0"]').getByRole('button', { name: 'Limiter off' }).evaluate(() =>
      getComputedStyle(document.documentElement).getPropertyValue('--on').trim());
    assert.equal(await eq.textContent(), 'EQ on');
    assert.equal(await eq.getAttribute('aria-pressed'), 'true');
    assert.equal(await eq.getAttribute('title'), 'The EQ of output 1 is on: click to bypass it');
    await eq.click();
    assert.equal(await page.evaluate(() => getData()), 'channel-0-bypassEQ=1');
    assert.equal(await eq.textContent(), 'EQ bypassed');
    assert.equal(await eq.getAttribute('aria-pressed'), 'false');
    assert.match(await eq.getAttribute('title'), /is bypassed: its bands and filters do nothing/);
    assert.equal(await eq.evaluate((e) => e.classList.contains('warn')), true);
    assert.equal(await page.locator('.panel.eq .bypass-note').isVisible(), true);
    // Every control that shows "on" shows it in the same green; none that is off or warns.
    await push(h.fullDocument());
    const backgrounds = await page.locator('.toggle[aria-pressed="true"]:not(.mute)').evaluateAll((l) =>
      [...new Set(l.map((e) => getComputedStyle(e).backgroundColor))]);
    const rgb = await page.evaluate((c) => { const d = document.createElement('i'); d.style.color = c; document.body.append(d); const v = getComputedStyle(d).color; d.remove(); return v; }, green);
    assert.deepEqual(backgrounds, [rgb]);
  });

  // [what is shown, selector of its text]
  const CONTRAST = [
    ['a button that is on', '.strip[data-ch="0"] .toggle[aria-pressed="true"]'],
    ['a muted output', '.strip[data-ch="1"] .toggle.mute'],
    ['a bypassed EQ', '.strip[data-ch="2"] .toggle.warn'],
    ['the EQ bypass note', '.panel.eq .bypass-note'],
    ['"Connected"', 'header .link'],
    ['the selected tab', '.tab[aria-selected="true"]'],
    ['group 1 tag', '.group-tag.g1'], ['group 2 tag', '.group-tag.g2'],
    ['group 3 tag', '.group-tag.g3'], ['group 4 tag', '.group-tag.g4'],
    ['the offline banner', '.offline-banner .offline-text'],
    ['a notice', '.notice'], ['an error notice', '.notice.error'],
    ['a hint', '.hint'], ['muted text', '.field label'], ['a strip head', '.strip-head'],
  ];
  test('text on coloured controls has a contrast of at least 4.5:1', async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    await channels([{ group: 1, Mute: 0 }, { group: 1, Mute: 1 }, { group: 2, bypassEQ: 1 }, { group: 2 },
      { group: 3 }, { group: 3 }, { group: 4 }, { group: 4 }]);
    await page.evaluate(() => { Orvolo.app.select(2); showOffline(true); });
    const measured = [];
    for (const [what, sel] of CONTRAST) {
      if (what === 'an error notice') await page.evaluate(() => showNotice('Failed', 'error'));
      else if (what === 'a notice') await page.evaluate(() => showNotice('Saved'));
      else if (what === 'a hint') await page.evaluate(() => Orvolo.hint(document.querySelector('.num'), 'Limited'));
      const c = await contrastOf(sel);
      assert.notEqual(c, null, `${what} is on the page`);
      measured.push([what, c]);
    }
    const low = measured.filter(([, c]) => c < 4.5);
    assert.deepEqual(low, [], JSON.stringify(measured));
  });

  // [the names pushed, in order; what the list shows]
  const PRESETS = [
    [[], ['1.', '2.', '3.', '4.', '5.', '6.']],
    [[{ index: 6, name: '6.User 6' }], ['1.', '2.', '3.', '4.', '5.', '6.User 6']],
    [[{ index: '6', name: 'User 6' }], ['1.', '2.', '3.', '4.', '5.', '6.User 6']],
    [[{ index: 6, name: '6.User 6' }, { index: 6, name: 'Late night' }], ['1.', '2.', '3.', '4.', '5.', '6.Late night']],
    [[{ index: 1, name: '1.<b>x</b>' }, { index: 7, name: 'no such' }, { index: 0, name: 'none' }], ['1.<b>x</b>', '2.', '3.', '4.', '5.', '6.']],
  ];
  for (const [names, shown] of PRESETS) {
    test(`preset names show as the program pushes them: ${JSON.stringify(names)}`, async () => {
      for (const p of names) await push({ context: { version: '0.01', presetRename: p } });
      assert.deepEqual(await page.locator('.presets li').allTextContents(), shown);
      assert.equal(await page.locator('.presets b').count(), 0, 'names are text');
      const unread = await page.locator('.presets .pname').evaluateAll((l) =>
        l.filter((e) => !e.textContent).map((e) => getComputedStyle(e, '::after').content));
      assert.ok(unread.every((c) => c === '"not read yet"'), `unread names say so: ${unread}`);
    });
  }

  // [auto-EQ document, result table shown, the spectrum's note]
  const AUTOEQ = [
    [{}, false, 'No spectrum measured yet'],
    [{ state: 0, progress: 0 }, false, 'No spectrum measured yet'],
    [{ state: 1, progress: 40 }, false, 'Measuring: the spectrum shows when the measurement is done'],
    [{ state: 2, progress: 100 }, false, 'Reading the spectrum…'],
    [{ state: 2, bands: [{ freq: 63, gain: -4.5, q: 2 }] }, true, 'Spectrum not read: press Read result'],
    [{ state: 2, bands: [{ freq: 63, gain: -4.5, q: 2 }], meters: [20, -30, 200, -20, 2000, -25] }, true, ''],
    [{ state: 0, meters: [20, -30, 200, -20] }, false, ''],
  ];
  for (const [a, table, note] of AUTOEQ) {
    test(`the auto-EQ panel agrees with itself: ${JSON.stringify(a)}`, async () => {
      await page.setViewportSize({ width: 1920, height: 1080 });
      await push({ context: { autoEQ: a } });
      assert.equal(await page.locator('.panel.autoeq table.bands').isVisible(), table);
      assert.equal(await page.locator('.panel.autoeq canvas.spectrum').getAttribute('data-note'), note);
    });
  }
});
