// Where the page's buttons are at a given window size, for scripts/screenshots, which clicks
// them in the real program with xdotool. Lays the page out in headless Chromium with a box's
// settings and prints one line per target: "name x y" (page pixels, centre of the element).
//   node tools/click_points.js WIDTH HEIGHT index2.htm|index3.htm
'use strict';
const h = require('../harness');

const TARGETS = [
  ['eq-tab', () => document.getElementById('tab-eq')],
  ['outputs-tab', () => document.getElementById('tab-outputs')],
  ['test-signal', () => [...document.querySelectorAll('header .toggle')].find((e) => e.textContent === 'Test signal')],
  ['presets', () => [...document.querySelectorAll('header .btn')].find((e) => e.textContent === 'Presets…')],
  ['wizard', () => [...document.querySelectorAll('header .btn')].find((e) => e.textContent === 'Setup wizard')],
  ['clear-ref', () => [...document.querySelectorAll('.panel.eq .btn')].find((e) => e.textContent === 'Clear reference curve')],
  ['import-eq', () => [...document.querySelectorAll('.panel.eq .btn')].find((e) => e.textContent === 'Import EQ…')],
];

(async () => {
  const [width, height, file] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4] || 'index2.htm'];
  const { context, close } = await h.launch();
  try {
    const { page } = await h.openPage(context, file);
    await page.setViewportSize({ width, height });
    await page.evaluate(() => setFwVersion('V1.1.5'));
    for (const [name, find] of TARGETS) {
      // Each target is looked up in the section that shows it.
      await page.evaluate((tabName) => Orvolo.app.showTab(tabName), name === 'clear-ref' || name === 'import-eq' ? 'eq' : 'outputs');
      const p = await page.evaluate((src) => {
        const e = (0, eval)(src)();
        if (!e || !e.offsetParent) return null;
        const r = e.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      }, `(${find})`);
      if (p) console.log(`${name} ${p[0]} ${p[1]}`);
    }
  } finally {
    await close();
  }
})();
