// Draws the pictures that ship with the pages: the DIP switch pictures of the setup
// wizard (PNG) and the window icon (icon.ico at the repository root, from img/icon.svg).
// Run from tests/pages: node tools/make_images.js
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('../harness');

const IMG = path.join(h.PAGES, 'img');
const ROOT = path.resolve(h.PAGES, '..');

function dipBank(x, y, states, title) {
  const w = 34 * states.length + 16;
  let s = `<g transform="translate(${x},${y})">
    <rect width="${w}" height="96" rx="6" fill="#c0392b" stroke="#7b241c" stroke-width="2"/>
    <text x="8" y="16" font-size="12" fill="#fff" font-weight="bold">ON ▲</text>`;
  states.forEach((on, i) => {
    const sx = 12 + 34 * i;
    s += `<rect x="${sx}" y="24" width="24" height="50" rx="3" fill="#f4f4f4"/>
      <rect x="${sx + 3}" y="${on ? 27 : 49}" width="18" height="22" rx="2" fill="#222"/>
      <text x="${sx + 12}" y="90" font-size="12" fill="#fff" text-anchor="middle">${i + 1}</text>`;
  });
  s += `</g><text x="${x + w / 2}" y="${y + 120}" font-size="15" fill="#fff" text-anchor="middle" font-weight="bold">${title}</text>`;
  return s;
}

function switchPicture(settings) {
  const width = 24 + settings.length * 168;
  let body = '';
  settings.forEach(([states, title], i) => { body += dipBank(20 + i * 168, 14, states, title); });
  return { width, height: 150, svg: `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="150">
    <rect width="100%" height="100%" fill="#2b2b2b"/>${body}</svg>` };
}

const PICTURES = {
  'LED-Mode.png': switchPicture([[[0, 0, 0, 0], 'HOME'], [[1, 0, 0, 0], 'CAR']]),
  'Att-Mode.png': switchPicture([[[0, 0, 0, 0], '0 dB'], [[0, 1, 0, 0], '-6 dB'],
    [[0, 0, 1, 0], '-12 dB'], [[0, 1, 1, 0], '-18 dB']]),
};

/** ICO with 32-bit BMP images (read by every Windows version and by Qt). */
function ico(images) {
  const entries = images.map(({ size, rgba }) => {
    const header = Buffer.alloc(40);
    header.writeUInt32LE(40, 0); header.writeInt32LE(size, 4); header.writeInt32LE(size * 2, 8);
    header.writeUInt16LE(1, 12); header.writeUInt16LE(32, 14);
    const pixels = Buffer.alloc(size * size * 4);
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const src = ((size - 1 - y) * size + x) * 4;
        const dst = (y * size + x) * 4;
        pixels[dst] = rgba[src + 2]; pixels[dst + 1] = rgba[src + 1]; pixels[dst + 2] = rgba[src]; pixels[dst + 3] = rgba[src + 3];
      }
    }
    const mask = Buffer.alloc(Math.ceil(size / 32) * 4 * size);
    return { size, data: Buffer.concat([header, pixels, mask]) };
  });
  const dir = Buffer.alloc(6 + 16 * entries.length);
  dir.writeUInt16LE(1, 2); dir.writeUInt16LE(entries.length, 4);
  let offset = dir.length;
  entries.forEach((e, i) => {
    const p = 6 + 16 * i;
    dir[p] = e.size >= 256 ? 0 : e.size; dir[p + 1] = e.size >= 256 ? 0 : e.size;
    dir.writeUInt16LE(1, p + 4); dir.writeUInt16LE(32, p + 6);
    dir.writeUInt32LE(e.data.length, p + 8); dir.writeUInt32LE(offset, p + 12);
    offset += e.data.length;
  });
  return Buffer.concat([dir].concat(entries.map((e) => e.data)));
}

(async () => {
  const { context, close } = await h.launch();
  const page = await context.newPage();
  for (const [name, pic] of Object.entries(PICTURES)) {
    await page.setViewportSize({ width: pic.width, height: pic.height });
    await page.setContent(`<body style="margin:0">${pic.svg}</body>`);
    await page.locator('svg').screenshot({ path: path.join(IMG, name) });
  }
  const svg = fs.readFileSync(path.join(IMG, 'icon.svg'), 'utf8');
  const images = await page.evaluate(async ([text, sizes]) => {
    const img = new Image();
    img.src = 'data:image/svg+xml;base64,' + btoa(text);
    await img.decode();
    return sizes.map((size) => {
      const c = document.createElement('canvas');
      c.width = c.height = size;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0, size, size);
      return { size, rgba: Array.from(g.getImageData(0, 0, size, size).data) };
    });
  }, [svg, [16, 24, 32, 48, 64]]);
  fs.writeFileSync(path.join(ROOT, 'icon.ico'), ico(images));
  await close();
})();
