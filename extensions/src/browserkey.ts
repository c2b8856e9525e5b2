// Which browser the extension runs in, as the key the program files contacts under.

export type BrowserKey = 'chrome' | 'edge' | 'opera' | 'yandex' | 'firefox';

/** What a browser says about itself: its user agent and, in the Chromium family, the brand list. */
export interface BrowserSigns {
  userAgent: string;
  brands?: readonly string[];
}

const brandKeys: ReadonlyArray<[RegExp, BrowserKey]> = [
  [/\bedge\b/i, 'edge'],
  [/\bopera\b/i, 'opera'],
  [/\byandex\b|\byabrowser\b/i, 'yandex'],
];

const agentKeys: ReadonlyArray<[RegExp, BrowserKey]> = [
  [/\bFirefox\/|\bFxiOS\//, 'firefox'],
  [/\bEdg(e|A|iOS)?\//, 'edge'],
  [/\bOPR\/|\bOPT\/|\bOpera\b/, 'opera'],
  [/\bYaBrowser\/|\bYaSearchBrowser\//, 'yandex'],
];

/**
 * The browser key for the given signs. Brands win over the user agent (Chromium browsers may
 * freeze or reduce the user agent string); a Chromium browser that names no other vendor is
 * "chrome".
 */
export function browserKey(signs: BrowserSigns): BrowserKey {
  for (const brand of signs.brands ?? []) {
    for (const [pattern, key] of brandKeys) {
      if (pattern.test(brand)) return key;
    }
  }
  for (const [pattern, key] of agentKeys) {
    if (pattern.test(signs.userAgent)) return key;
  }
  return 'chrome';
}

interface NavigatorWithBrands {
  userAgent: string;
  userAgentData?: { brands?: ReadonlyArray<{ brand: string }> };
}

/** The signs of the browser running this script. */
export function currentSigns(nav: NavigatorWithBrands = navigator): BrowserSigns {
  const brands = nav.userAgentData?.brands?.map((b) => b.brand) ?? [];
  return { userAgent: nav.userAgent, brands };
}
