// Benchmark (not a test): cost of updateUI for meter and full channel documents, and
// the renderer's CPU share while meters run at ten documents a second.
// Run from tests/pages: node bench_pages.js
'use strict';
const h = require('./harness');

// performance.now() is coarse in the page (0.1 ms), so calls are timed in batches.
async function medianUpdate(page, docs, samples, batch) {
  return page.evaluate(([texts, n, k]) => {
    const times = [];
    let j = 0;
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      for (let b = 0; b < k; b++) updateUI(texts[j++ % texts.length]);
      times.push((performance.now() - t0) / k);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(n / 2)], p95: times[Math.floor(n * 0.95)] };
  }, [docs.map((d) => JSON.stringify(d)), samples, batch]);
}

async function cpuShare(page, seconds) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  };
  const texts = [];
  for (let i = 0; i < 40; i++) texts.push(JSON.stringify(h.meterDocument(-10 - (i % 40))));
  const before = await metric();
  const t0 = Date.now();
  await page.evaluate(([list, ms]) => new Promise((done) => {
    let i = 0;
    const timer = setInterval(() => {
      updateUI(list[i++ % list.length]);
      getData();
    }, 100);
    setTimeout(() => { clearInterval(timer); done(); }, ms);
  }), [texts, seconds * 1000]);
  const after = await metric();
  const wall = (Date.now() - t0) / 1000;
  return {
    task: (after.TaskDuration - before.TaskDuration) / wall,
    script: (after.ScriptDuration - before.ScriptDuration) / wall,
    layout: (after.LayoutDuration - before.LayoutDuration) / wall,
    style: (after.RecalcStyleDuration - before.RecalcStyleDuration) / wall,
  };
}

(async () => {
  const { context, close } = await h.launch();
  for (const file of ['index2.htm', 'index3.htm']) {
    const { page } = await h.openPage(context, file);
    await page.evaluate((d) => updateUI(JSON.stringify(d)), h.fullDocument());
    const meters = [];
    for (let i = 0; i < 50; i++) meters.push(h.meterDocument(-5 - i));
    const fulls = [];
    for (let i = 0; i < 10; i++) {
      const d = h.fullDocument();
      d.context.channels.forEach((c) => { c.Vol = -i - 0.5; c.band[0].gain = i - 5; });
      fulls.push(d);
    }
    const m = await medianUpdate(page, meters, 200, 20);
    const f = await medianUpdate(page, fulls, 100, 3);
    const cpu = await cpuShare(page, 10);
    const pct = (v) => (100 * v).toFixed(2) + ' %';
    console.log(`${file}: updateUI meter document   median per call ${m.median.toFixed(3)} ms, p95 ${m.p95.toFixed(3)} ms`);
    console.log(`${file}: updateUI full channel doc  median per call ${f.median.toFixed(3)} ms, p95 ${f.p95.toFixed(3)} ms`);
    console.log(`${file}: renderer main thread with meters at 10/s: ${pct(cpu.task)} busy ` +
      `(script ${pct(cpu.script)}, style ${pct(cpu.style)}, layout ${pct(cpu.layout)})`);
    await page.close();
  }
  await close();
})();
