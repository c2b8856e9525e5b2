// How fast the settings page opens in Debian's Chromium: a measurement, not a test. Run from
// frontend/ with OSTRELDM naming the executable: `OSTRELDM=… npx tsx ../bench/pages/settings.ts`.
// The real program serves the pages (`--headless --web=0`); each round presses the toolbar's
// settings button and waits for the first frame drawn with the general tab, timed in the page
// from the press. The first round also loads the page's module; the next ones find it loaded.
// Then every tab is opened once after the other, each time the first time it is built.

import type { Page } from 'playwright-core';
import { startChromium } from '../../frontend/e2e/chromium.ts';
import { startProgram } from '../../frontend/e2e/program.ts';

const ROUNDS = 15;

// Milliseconds from the press on `press` to the first frame after `ready` appears. A text, so
// that the page runs it as written.
const OPENED = (press: string, ready: string): string => `new Promise((resolve) => {
  const t0 = performance.now();
  const seen = new MutationObserver(() => {
    if (!document.querySelector('${ready}')) return;
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
  });
  seen.observe(document.body, { childList: true, subtree: true });
  document.querySelector('${press}').click();
})`;

function opened(page: Page, press: string, ready: string): Promise<number> {
  return page.evaluate(OPENED(press, ready)) as Promise<number>;
}

async function closeAll(page: Page): Promise<void> {
  await page.click('#set-cancel');
  await page.locator('.dlg-layer').waitFor({ state: 'detached' });
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

const exe = process.env['OSTRELDM'];
if (!exe) throw new Error('OSTRELDM must name the ostreldm executable');
const program = await startProgram(exe);
const browser = await startChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(program.address);
  await page.waitForSelector('html[lang="en"] #tb-settings');
  await page.waitForTimeout(500);
  const times: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    times.push(await opened(page, '#tb-settings', '.set-pane[data-pane="general"]'));
    await closeAll(page);
  }
  console.log(`settings page, first open (module loaded then): ${times[0]!.toFixed(1)} ms`);
  const rest = times.slice(1);
  console.log(`settings page, next ${rest.length} opens: median ${median(rest).toFixed(1)} ms, max ${Math.max(...rest).toFixed(1)} ms`);
  await page.click('#tb-settings');
  await page.waitForSelector('.set-pane[data-pane="general"]');
  for (const tab of ['downloads', 'browsers', 'torrents', 'proxy', 'appearance', 'about']) {
    const ms = await opened(page, `.set-tab[data-tab="${tab}"]`, `.set-pane[data-pane="${tab}"]`);
    console.log(`  tab ${tab}, first shown: ${ms.toFixed(1)} ms`);
  }
  await closeAll(page);
} finally {
  await browser.close();
  await program.stop();
}
