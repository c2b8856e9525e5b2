// Debian's Chromium, headless, driven by Playwright; Playwright never downloads or picks a browser.

import { chromium, type Browser } from 'playwright-core';

export const chromiumPath = process.env['OSTREL_CHROMIUM'] ?? '/usr/bin/chromium';

export function startChromium(extraArgs: readonly string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // The browser's own address-bar pages (web pages of their own in a renderer process of their
    // own, loaded again for every new page) are switched off: on a small machine their work would
    // be measured as the page's.
    args: [
      '--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run',
      '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup',
      ...extraArgs,
    ],
  });
}
