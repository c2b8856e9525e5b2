// Which browser downloads the program wants: the settings it answers to a ping and the tests
// that leave a download to the browser.

/** The catching settings of the program, as its ping reply carries them. */
export interface CatchSettings {
  intercept: boolean;
  minSizeKB: number;
  skipExts: string;
}

/** What is known about a browser download when it is offered for catching. */
export interface Offered {
  url: string;
  /** Name or path the browser chose; may be empty. */
  filename: string;
  /** Size in bytes; zero or negative when unknown. */
  size: number;
}

export type KeepReason = 'intercept-off' | 'scheme' | 'small' | 'extension';

/**
 * The listed extensions in lower case without leading dots or "*.", in order and without
 * repeats. Blanks separate them; commas and semicolons are taken as blanks too.
 */
export function parseSkipExts(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[\s,;]+/)) {
    const ext = raw.replace(/^\*?\.+/, '').toLowerCase();
    if (ext !== '' && !out.includes(ext)) out.push(ext);
  }
  return out;
}

/** The last component of a path with either kind of separator. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/** The file name the link's path ends with, decoded; empty when it has none. */
export function nameFromUrl(url: string): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    return '';
  }
  const last = baseName(path);
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

/** The name the download will have: the browser's choice, else the link's last path part. */
export function offeredName(d: Offered): string {
  return baseName(d.filename) || nameFromUrl(d.url);
}

/** Whether the program can fetch the link itself at all. */
export function catchableUrl(url: string): boolean {
  return /^https?:\/\//i.test(url);
}

/**
 * Why a download stays in the browser under the settings, or null when it is to be caught.
 * A download of unknown size is not held back by the minimum size.
 */
export function keepInBrowser(s: CatchSettings, d: Offered): KeepReason | null {
  if (!s.intercept) return 'intercept-off';
  if (!catchableUrl(d.url)) return 'scheme';
  if (s.minSizeKB > 0 && d.size > 0 && d.size < s.minSizeKB * 1024) return 'small';
  const name = offeredName(d).toLowerCase();
  if (name !== '') {
    for (const ext of parseSkipExts(s.skipExts)) {
      if (name.endsWith('.' + ext)) return 'extension';
    }
  }
  return null;
}
