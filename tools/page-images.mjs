// Draws the page's two small images and writes them into web/: the tab icon (favicon.ico, a
// PNG inside an icon container) and the footer's terrain strip (public/footer-terrain-v1.png,
// layered ridges fading to transparent). Both are drawn here pixel by pixel, so the tree holds
// no image from elsewhere. Run again only to change them:
//
//   node tools/page-images.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
// RGBA pixels (width x height x 4) as a PNG file.
function png(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    rows[y * (width * 4 + 1)] = 0;
    rgba.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
// One PNG image in an icon container.
function ico(size, pngBytes) {
  const dir = Buffer.alloc(6 + 16);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2); // icon
  dir.writeUInt16LE(1, 4); // one image
  dir[6] = size >= 256 ? 0 : size;
  dir[7] = size >= 256 ? 0 : size;
  dir.writeUInt16LE(1, 10); // planes
  dir.writeUInt16LE(32, 12); // bits per pixel
  dir.writeUInt32LE(pngBytes.length, 14);
  dir.writeUInt32LE(22, 18);
  return Buffer.concat([dir, pngBytes]);
}

// Three candles, up, down, up, on a rounded dark tile.
function drawIcon(size) {
  const px = Buffer.alloc(size * size * 4);
  const set = (x, y, [r, g, b, a]) => {
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    const i = (y * size + x) * 4;
    px[i] = r; px[i + 1] = g; px[i + 2] = b; px[i + 3] = a;
  };
  const radius = size * 0.22;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const dx = Math.max(radius - x - 0.5, 0, x + 0.5 - (size - radius));
      const dy = Math.max(radius - y - 0.5, 0, y + 0.5 - (size - radius));
      const outside = Math.hypot(dx, dy) - radius;
      if (outside > 0.5) continue;
      const alpha = Math.round(255 * Math.min(1, 0.5 - outside));
      set(x, y, [14, 17, 22, alpha]);
    }
  }
  const up = [240, 246, 255, 255];
  const down = [255, 59, 99, 255];
  const u = size / 32;
  const candles = [
    { x: 7, wick: [7, 25], body: [11, 21], color: up },
    { x: 15, wick: [4, 22], body: [7, 16], color: down },
    { x: 23, wick: [9, 28], body: [13, 24], color: up },
  ];
  for (const c of candles) {
    const cx = Math.round(c.x * u);
    for (let y = Math.round(c.wick[0] * u); y <= Math.round(c.wick[1] * u); y++) set(cx, y, c.color);
    for (let y = Math.round(c.body[0] * u); y <= Math.round(c.body[1] * u); y++) {
      for (let x = cx - Math.round(2 * u); x <= cx + Math.round(2 * u); x++) set(x, y, c.color);
    }
  }
  return px;
}

// Ridges from a sum of slow sines, three layers, the nearer ones brighter; white at low alpha
// so the footer's gradient and theme colour show through.
function drawTerrain(width, height) {
  const px = Buffer.alloc(width * height * 4);
  const layers = [
    { base: 0.52, amp: 0.16, freqs: [1.3, 3.1, 7.7], phase: 0.4, alpha: 20 },
    { base: 0.66, amp: 0.13, freqs: [2.1, 5.3, 11.9], phase: 1.7, alpha: 30 },
    { base: 0.8, amp: 0.1, freqs: [3.7, 8.9, 17.3], phase: 2.9, alpha: 42 },
  ];
  for (const layer of layers) {
    for (let x = 0; x < width; x++) {
      const t = x / width;
      let h = 0;
      layer.freqs.forEach((f, k) => { h += Math.sin(2 * Math.PI * f * t + layer.phase * (k + 1)) / (k + 1); });
      const top = Math.round(height * (layer.base - layer.amp * h));
      for (let y = Math.max(0, top); y < height; y++) {
        const i = (y * width + x) * 4;
        const ridge = y - top < 2 ? 1.8 : 1;
        const a = Math.min(255, px[i + 3] + Math.round(layer.alpha * ridge * (1 - (y - top) / (height * 1.6))));
        px[i] = 255; px[i + 1] = 255; px[i + 2] = 255; px[i + 3] = Math.max(px[i + 3], a);
      }
    }
  }
  return px;
}

fs.writeFileSync(path.join(WEB, 'favicon.ico'), ico(32, png(32, 32, drawIcon(32))));
fs.mkdirSync(path.join(WEB, 'public'), { recursive: true });
fs.writeFileSync(path.join(WEB, 'public', 'footer-terrain-v1.png'), png(1600, 160, drawTerrain(1600, 160)));
console.log('wrote web/favicon.ico and web/public/footer-terrain-v1.png');
