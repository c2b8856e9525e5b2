// Draws the extension's icons (a white arrow into a tray on a rounded square in the accent
// colour) at the sizes the browsers ask for. Run once with `npx tsx tools/icons.ts`; the PNG
// files are kept in icons/.

import { writeFileSync } from 'node:fs';
import { PNG } from 'pngjs';

const accent: [number, number, number] = [0x3d, 0x6f, 0xea];
const sizes = [16, 32, 48, 128];
const samples = 4;

/** Whether the point (unit square coordinates) lies inside the shape. */
function inside(x: number, y: number): 'bg' | 'fg' | 'none' {
  const r = 0.2;
  const cx = Math.min(Math.max(x, r), 1 - r);
  const cy = Math.min(Math.max(y, r), 1 - r);
  if ((x - cx) ** 2 + (y - cy) ** 2 > r * r) return 'none';
  const shaft = Math.abs(x - 0.5) < 0.075 && y > 0.17 && y < 0.55;
  const head = y >= 0.4 && y < 0.66 && Math.abs(x - 0.5) < 0.24 - (y - 0.4) * (0.24 / 0.26);
  const tray =
    (y > 0.74 && y < 0.83 && x > 0.2 && x < 0.8) ||
    (x > 0.2 && x < 0.29 && y > 0.62 && y < 0.83) ||
    (x > 0.71 && x < 0.8 && y > 0.62 && y < 0.83);
  return shaft || head || tray ? 'fg' : 'bg';
}

for (const size of sizes) {
  const png = new PNG({ width: size, height: size });
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let bg = 0;
      let fg = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const hit = inside((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size);
          if (hit === 'bg') bg++;
          else if (hit === 'fg') fg++;
        }
      }
      const n = samples * samples;
      const cover = (bg + fg) / n;
      const white = bg + fg > 0 ? fg / (bg + fg) : 0;
      const i = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        png.data[i + c] = Math.round(accent[c]! * (1 - white) + 255 * white);
      }
      png.data[i + 3] = Math.round(255 * cover);
    }
  }
  writeFileSync(new URL(`../icons/icon-${size}.png`, import.meta.url), PNG.sync.write(png));
}
