// The torrent dialog with a torrent of 10,000 files, in Debian's Chromium against the real
// program: the time from the browser's file input handing over the file to the end of the
// dialog's first frame (reading the file, the program's torrent reader, building the dialog),
// and a 3 s steady scroll of its file list. A measurement, not a test. Run from the repository:
// `OSTRELDM=build/dev/ostreldm bash bench/pages/run-torrent.sh` (or, in frontend/,
// `npx tsx ../bench/pages/torrentdialog.ts`).

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startChromium } from '../../frontend/e2e/chromium.ts';
import { startProgram } from '../../frontend/e2e/program.ts';
import { makeTorrent } from '../../frontend/e2e/torrentfile.ts';
import { SCROLL, type Scroll } from './scroll.ts';

const FILES = 10_000;
const ROUNDS = 7;

// Notes when the file input changes and when the first frame with the dialog's rows ends.
const PROBE = `(() => {
  window.__t = { change: 0, read: 0, shown: 0 };
  const fetch0 = window.fetch;
  window.fetch = async (...a) => {
    const r = await fetch0(...a);
    if (String(a[0]).includes('InspectTorrent')) {
      const body = await r.clone().arrayBuffer();
      window.__t.read = performance.now();
    }
    return r;
  };
  document.addEventListener('change', () => {
    window.__t.change = performance.now();
    const obs = new MutationObserver(() => {
      if (!document.querySelector('.tor-dlg .tor-row')) return;
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__t.shown = performance.now()), 0));
    });
    obs.observe(document.body, { childList: true, subtree: true });
  }, true);
})();`;

const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const exe = process.env['OSTRELDM'];
  if (!exe) throw new Error('OSTRELDM names the ostreldm executable');
  const scratch = mkdtempSync(join(tmpdir(), 'ostrel-bench-torrent-'));
  const program = await startProgram(exe, { dht: false });
  const browser = await startChromium();
  try {
    const files = Array.from({ length: FILES }, (_, k) => ({
      path: `disc ${Math.floor(k / 500) + 1}/track ${String(k + 1).padStart(5, '0')} — some title.flac`,
      data: Buffer.alloc(1000 + (k % 97)),
    }));
    const file = join(scratch, 'big.torrent');
    const bytes = makeTorrent('A big collection', files, 'http://127.0.0.1:9/');
    writeFileSync(file, bytes);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(program.address);
    await page.waitForSelector('#empty:not([hidden])');
    await page.evaluate(PROBE);
    const opens: number[] = [];
    const reads: number[] = [];
    const builds: number[] = [];
    for (let k = 0; k < ROUNDS; k++) {
      await page.evaluate(() => ((window as unknown as { __t: { shown: number } }).__t.shown = 0));
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#tb-torrent')]);
      await chooser.setFiles(file);
      await page.waitForFunction(() => (window as unknown as { __t: { shown: number } }).__t.shown > 0);
      const t = await page.evaluate(() => (window as unknown as { __t: { change: number; read: number; shown: number } }).__t);
      opens.push(t.shown - t.change);
      reads.push(t.read - t.change);
      builds.push(t.shown - t.read);
      if (k < ROUNDS - 1) {
        await page.keyboard.press('Escape');
        await page.locator('.dlg-layer').waitFor({ state: 'detached' });
      }
    }
    await page.waitForTimeout(500);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const busy = async (): Promise<number> => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      let sum = 0;
      for (const m of metrics) if (m.name === 'ScriptDuration' || m.name === 'LayoutDuration' || m.name === 'RecalcStyleDuration') sum += m.value;
      return sum * 1000;
    };
    const b0 = await busy();
    const s = (await page.evaluate(SCROLL('#tor-list'))) as Scroll;
    const work = ((await busy()) - b0) / s.n;
    const mounted = await page.locator('.tor-row').count();
    // What the browser reaches at the moment on a plain page: a 260 px box of 10,000 rows of
    // text, all in the document, scrolled the same way.
    const plain = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const rows = files.map((f, k) => `<div class="r">${k} ${f.path} 1.0 KB</div>`).join('');
    await plain.setContent(
      '<!doctype html><style>#s{position:absolute;left:300px;top:250px;width:640px;height:260px;overflow:auto}' +
        `.r{height:28px;line-height:28px;padding:0 8px;font:13px sans-serif;white-space:nowrap}.r:nth-child(odd){background:#eee}</style><div id="s">${rows}</div>`,
    );
    await plain.waitForTimeout(500);
    const ref = (await plain.evaluate(SCROLL('#s'))) as Scroll;
    await plain.close();
    console.log(`\ntorrent dialog, ${FILES.toLocaleString('en')} files (torrent file ${(bytes.length / 1024).toFixed(0)} KiB)`);
    console.log(`  file input to the end of the dialog's first frame (median of ${ROUNDS}): ${median(opens).toFixed(1)} ms (all: ${opens.map((x) => x.toFixed(0)).join(', ')})`);
    console.log(`  of which the file's bytes there and the program's summary back: ${median(reads).toFixed(1)} ms`);
    console.log(`  and the dialog built and drawn: ${median(builds).toFixed(1)} ms`);
    console.log(`  scrolling the file list: ${s.fps.toFixed(1)} frames/s, ${s.long} of ${s.n} frames over 20 ms, ${work.toFixed(1)} ms of script, style and layout per frame`);
    console.log(`  rows in the page while scrolling: ${mounted}`);
    console.log(`  a plain page scrolling 10,000 rows the same way, at the same time: ${ref.fps.toFixed(1)} frames/s, ${ref.long} of ${ref.n} frames over 20 ms`);
  } finally {
    await browser.close();
    await program.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
