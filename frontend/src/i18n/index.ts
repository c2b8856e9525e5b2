// The interface dictionary's translator: six languages, each a table in this folder loaded on
// demand (one chunk per language), plurals by the language's rules, {name} placeholders.
// Pure: no DOM; the page runtime sets the root element's `lang` attribute itself.
//
// Until the first `setLang` has finished the language is "ru" and no table is loaded, so `t`
// returns the keys themselves: a page awaits `setLang` before drawing anything.

import type { Dict, Entry, Plural } from './types.ts';

export type Lang = 'ru' | 'en' | 'es' | 'de' | 'fr' | 'it';

// In the order of the settings page's language list.
export const LANGS: readonly { code: Lang; name: string; locale: string }[] = [
  { code: 'ru', name: 'Русский', locale: 'ru-RU' },
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'es', name: 'Español', locale: 'es-ES' },
  { code: 'de', name: 'Deutsch', locale: 'de-DE' },
  { code: 'fr', name: 'Français', locale: 'fr-FR' },
  { code: 'it', name: 'Italiano', locale: 'it-IT' },
];

export type Vars = Record<string, string | number>;

type UnitKey = 'units.bytes' | 'units.rates';

// What the formatters get while no table holds the units.
const UNITS: Readonly<Record<UnitKey, readonly string[]>> = {
  'units.bytes': ['B', 'KB', 'MB', 'GB', 'TB'],
  'units.rates': ['B/s', 'KB/s', 'MB/s', 'GB/s', 'TB/s'],
};

const tables: Partial<Record<Lang, Dict>> = {};
let current: Lang = 'ru';
// Made at the first plural of a language: a page in English never loads the Russian rules.
let rules: Intl.PluralRules | null = null;
let latest = 0;

function known(code: string): Lang | undefined {
  return LANGS.find((l) => l.code === code)?.code;
}

function localeOf(code: Lang): string {
  return LANGS.find((l) => l.code === code)?.locale ?? 'en-US';
}

const loading = new Map<Lang, Promise<void>>();

// Loads a language's table once (overlapping calls share the load); a table that cannot be
// loaded stays missing, its texts come from the fallbacks, and the next call tries again.
function load(code: Lang): Promise<void> {
  let p = loading.get(code);
  if (!p) {
    p = fetchTable(code);
    loading.set(code, p);
  }
  return p;
}

async function fetchTable(code: Lang): Promise<void> {
  try {
    const mod = (await import(`./${code}.ts`)) as { default: Dict };
    tables[code] = mod.default;
  } catch {
    // Lookups fall through to English, then Russian, then the key.
    loading.delete(code);
  }
}

// Starts loading the English and Russian tables that every language falls back to, without
// switching; a later `setLang` finds them loaded or in flight.
export function preloadFallbacks(): void {
  void load('en');
  void load('ru');
}

// Switches to the language `code` (an unknown code gives "en") once its table and the English and
// Russian fallbacks are loaded. Never fails. When calls overlap, the last call's language wins.
export async function setLang(code: string): Promise<void> {
  const next = known(code) ?? 'en';
  const mine = ++latest;
  await Promise.all([load(next), load('en'), load('ru')]);
  if (mine !== latest) return;
  current = next;
  rules = null;
}

function lookup(key: string): Entry | undefined {
  for (const code of [current, 'en', 'ru'] as const) {
    const table = tables[code];
    if (table && Object.hasOwn(table, key)) return table[key];
  }
  return undefined;
}

function isList(entry: Entry): entry is readonly string[] {
  return Array.isArray(entry);
}

function pick(p: Plural, n: string | number | undefined): string {
  rules ??= new Intl.PluralRules(localeOf(current));
  const cat = rules.select(Number(n ?? 0));
  const own = cat === 'one' || cat === 'few' || cat === 'many' || cat === 'other' ? p[cat] : undefined;
  return own ?? p.other ?? p.many ?? '';
}

function fill(text: string, vars: Vars): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name: string) =>
    Object.hasOwn(vars, name) && vars[name] !== undefined ? String(vars[name]) : '',
  );
}

// The text of `key` in the current language, else English, else Russian, else the key itself.
// A plural record gives the entry for `vars.n` (0 when absent); with `vars` given, every {name}
// takes its value, or nothing when `vars` has none. A unit list comes back joined by ", ".
export function t(key: string, vars?: Vars): string {
  const entry = lookup(key);
  if (entry === undefined) return key;
  if (isList(entry)) return entry.join(', ');
  const text = typeof entry === 'string' ? entry : pick(entry, vars?.n);
  return vars ? fill(text, vars) : text;
}

// The five unit names, bytes to terabytes, of `key` in the current language.
export function unitList(key: UnitKey): readonly string[] {
  const entry = lookup(key);
  return entry !== undefined && isList(entry) && entry.length === 5 ? entry : UNITS[key];
}

export function lang(): Lang {
  return current;
}

// The current language's locale, for dates and plural rules.
export function locale(): string {
  return localeOf(current);
}

// The language code of the host's reported interface language (such as "de-AT" or "ru_RU.UTF-8"):
// its first two letters in lower case when they name one of the six, else "en".
export function systemLang(reported?: string): Lang {
  return known((reported || 'en').slice(0, 2).toLowerCase()) ?? 'en';
}
