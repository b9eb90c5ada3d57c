// Opens the control pages in headless Chromium (Debian's package, no download).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const PAGES = path.resolve(__dirname, '../../WebPages2');

function chromiumMissing() {
  return fs.existsSync(CHROMIUM) ? false : `Chromium not found at ${CHROMIUM}`;
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvolo-pages-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1500, height: 1000 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

/**
 * Opens index2.htm (8 outputs) or index3.htm (4 outputs); collects page errors. Unless
 * box is false, the page is then connected to a box at its factory settings, as the
 * program leaves it after a state read: fms_context.ovrc.value = 1 and factoryDocument().
 */
async function openPage(context, file = 'index2.htm', { box = true } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto('file://' + path.join(PAGES, file));
  await page.waitForFunction(() => typeof window.getData === 'function');
  if (box) await connect(page);
  return { page, errors };
}

/** What a box at factory settings reports in a state read, as one document. */
function factoryDocument() {
  const channels = [];
  for (let n = 0; n < 8; n++) {
    channels.push({
      id: n, chname: `CH${n + 1}`, driver: 0, group: 0,
      input: [0, 1, 2, 3].map(() => ({ inputGain: 0.0 })),
      Vol: 0.0, Mute: 0, Phase: 0, Delay: 0.0,
      band: [0, 1, 2, 3, 4, 5, 6, 7].map(() => ({ gain: 0.0, freq: 1000, q: 0.7, filter: 0, enable: 0 })),
      bandlpfEnable: 0, bandlpfFreq: 20000, bandlpfRolloff: 12,
      bandhpfEnable: 0, bandhpfFreq: 20, bandhpfRolloff: 12,
      limEnable: 0, th: 0.0, att: 0, rel: 0, bypassEQ: 0, aeqOutEnable: 0,
    });
  }
  return {
    context: {
      version: '0.01', srcSel: 0, masterVol: 0.0, masterMute: 0, DelayUnit: 0, channels,
      dBassEnable: 0, dBassThLow: -100.0, dBassThHi: -20.0, dBassBoost: 0.0, dBassFreq: 80.0, dBassTC: 0.0,
      sBassEnable: 0, sBassXovFreq: 6, sBassGain: 1.0, sBassEffect: 1.0, bleLock: 0, ovrc: 1,
    },
  };
}

/** The program's calls when the box is found and its state read. */
async function connect(page) {
  await page.evaluate((d) => { fms_context.ovrc.value = 1; updateUI(JSON.stringify(d)); }, factoryDocument());
}

/** A configuration document with every key, for round trips and full channel pushes. */
function fullDocument(outputs = 8) {
  const channels = [];
  for (let n = 0; n < outputs; n++) {
    channels.push({
      id: n, chname: `Out ${n}`, driver: n % 5, group: 0,
      input: [0, 1, 2, 3].map((i) => ({ inputGain: i === n % 4 ? 100.0 : 0 })),
      Vol: -10.5 - n, Mute: n % 2, Phase: (n + 1) % 2, Delay: 0.25 * n,
      band: [0, 1, 2, 3, 4, 5, 6, 7].map((b) => ({
        gain: b - 3.5, freq: 100 * (b + 1), q: 0.7 + b / 10, filter: b % 6, enable: b % 2 })),
      bandlpfEnable: 1, bandlpfFreq: 8000 + n, bandlpfRolloff: 12,
      bandhpfEnable: 1, bandhpfFreq: 40 + n, bandhpfRolloff: 3,
      limEnable: 1, th: -3.5, att: 2, rel: 4, bypassEQ: 0, aeqOutEnable: n % 2,
    });
  }
  return {
    context: {
      version: '0.01', srcSel: 2, masterVol: -12.5, masterMute: 0, DelayUnit: 0, channels,
      dBassEnable: 1, dBassBoost: 6.5, dBassFreq: 80.0, dBassThHi: -20.0, dBassThLow: -60.0,
      dBassTC: 2.5, sBassEnable: 1, sBassXovFreq: 6, sBassGain: 1.5, sBassEffect: 2.0,
    },
  };
}

/** A meter document as the program pushes it ten times a second. */
function meterDocument(level = -20) {
  const channels = [];
  for (let n = 0; n < 8; n++) {
    channels.push({ input: [0, 1, 2, 3].map((i) => ({ inputMeter: level - i })), OutMeter: level - n });
  }
  return {
    context: {
      version: '0.01', channels, autoEQ: { progress: 40, state: 1, pos: 2, total: 5 },
      SW_STATE: { state: 1 }, SW_MODE: { state: 2 }, POWER_MODE: { state: 3 }, bleLock: 0, ovrc: 1,
    },
  };
}

module.exports = { launch, openPage, connect, chromiumMissing, factoryDocument, fullDocument, meterDocument, PAGES };

/** The program's url_decode: each code replaced over the whole text, in table order. */
const DECODE_TABLE = [['%7B', '{'], ['%7D', '}'], ['%22', '"'], ['%3A', ':'], ['%2C', ','],
  ['%5B', '['], ['%5D', ']'], ['%20', ' '], ['%2F', '/'], ['%3F', '?'], ['%3D', '='], ['%26', '&'],
  ['%25', '%'], ['%23', '#'], ['%2B', '+'], ['%24', '$'], ['%40', '@'], ['%3B', ';'], ['%3C', '<'],
  ['%3E', '>'], ['%5C', '\\'], ['%5E', '^'], ['%60', '`'], ['%7C', '|']];
function programUrlDecode(text) {
  for (const [code, ch] of DECODE_TABLE) text = text.split(code).join(ch);
  return text;
}

/** Number of canvas pixels close to an RGB colour. */
function countColour(page, selector, rgb) {
  return page.evaluate(([sel, c]) => {
    const cv = document.querySelector(sel);
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let k = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - c[0]) < 30 && Math.abs(d[i + 1] - c[1]) < 30 && Math.abs(d[i + 2] - c[2]) < 30) k++;
    }
    return k;
  }, [selector, rgb]);
}

/** The program's decoding of a channel name: one pass, each code of the table decoded once. */
function programUrlDecodeOnce(text) {
  const table = new Map(DECODE_TABLE);
  return text.replace(/%[0-9A-F]{2}/g, (code) => (table.has(code) ? table.get(code) : code));
}

module.exports.programUrlDecode = programUrlDecode;
module.exports.programUrlDecodeOnce = programUrlDecodeOnce;
module.exports.countColour = countColour;
