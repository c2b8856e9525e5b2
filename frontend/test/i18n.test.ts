import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { LANGS, lang, locale, setLang, systemLang, t, unitList, type Lang } from '../src/i18n/index.ts';
import type { Dict, Entry, Plural } from '../src/i18n/types.ts';

// Runs first: nothing is loaded before the first setLang.
test('before the first setLang the language is Russian and keys come back as they are', () => {
  assert.equal(lang(), 'ru');
  assert.equal(t('add.added'), 'add.added');
});

const dir = fileURLToPath(new URL('../src/i18n/', import.meta.url));
const present = LANGS.map((l) => l.code).filter((code) => readdirSync(dir).includes(`${code}.ts`));

async function table(code: Lang): Promise<Dict> {
  return ((await import(`../src/i18n/${code}.ts`)) as { default: Dict }).default;
}

const categories: Record<Lang, string[]> = {
  ru: ['few', 'many', 'one', 'other'],
  en: ['one', 'other'],
  es: ['one', 'other'],
  de: ['one', 'other'],
  fr: ['many', 'one', 'other'],
  it: ['many', 'one', 'other'],
};

const units: Record<string, { bytes: string[]; rates: string[]; kb: string; kbs: string }> = {
  ru: { bytes: ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'], rates: ['Б/с', 'КБ/с', 'МБ/с', 'ГБ/с', 'ТБ/с'], kb: 'КБ', kbs: 'КБ/с' },
  fr: { bytes: ['o', 'Ko', 'Mo', 'Go', 'To'], rates: ['o/s', 'Ko/s', 'Mo/s', 'Go/s', 'To/s'], kb: 'Ko', kbs: 'Ko/s' },
  other: { bytes: ['B', 'KB', 'MB', 'GB', 'TB'], rates: ['B/s', 'KB/s', 'MB/s', 'GB/s', 'TB/s'], kb: 'KB', kbs: 'KB/s' },
};

function kind(e: Entry): string {
  return typeof e === 'string' ? 'text' : Array.isArray(e) ? 'list' : 'plural';
}

function placeholders(e: Entry): string[] {
  const texts = typeof e === 'string' ? [e] : Array.isArray(e) ? [] : Object.values(e as Plural);
  return [...new Set(texts.flatMap((s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1])))].sort();
}

test('every language in the folder holds the 447 keys of English, with its placeholders, plurals and units', async () => {
  assert.ok(present.includes('en') && present.includes('ru'));
  const en = await table('en');
  assert.equal(Object.keys(en).length, 447);
  for (const code of present) {
    const d = await table(code);
    assert.deepEqual(Object.keys(d).sort(), Object.keys(en).sort(), `${code}: keys`);
    for (const [key, want] of Object.entries(en)) {
      const got = d[key]!;
      const where = `${code} ${key}`;
      // A text counting {n} may need a plural record in another language; nothing else changes kind.
      const countable = kind(want) === 'text' && placeholders(want).includes('n');
      if (!(countable && kind(got) === 'plural')) assert.equal(kind(got), kind(want), where);
      assert.deepEqual(placeholders(got), placeholders(want), where);
      if (kind(got) === 'plural') assert.deepEqual(Object.keys(got).sort(), categories[code], where);
      if (kind(got) === 'text') assert.notEqual((got as string).trim(), '', where);
    }
    const u = units[code] ?? units.other!;
    assert.deepEqual(d['units.bytes'], u.bytes, `${code} units.bytes`);
    assert.deepEqual(d['units.rates'], u.rates, `${code} units.rates`);
    assert.equal(d['unit.kb'], u.kb, `${code} unit.kb`);
    assert.equal(d['unit.kbs'], u.kbs, `${code} unit.kbs`);
  }
});

test('plural records take the entry of the language rules category for n', async () => {
  const cases: { code: Lang; n: number[]; cat: (keyof Plural)[] }[] = [
    { code: 'ru', n: [0, 1, 2, 5, 21, 1.5], cat: ['many', 'one', 'few', 'many', 'one', 'other'] },
    { code: 'en', n: [0, 1, 2, 5, 21, 1.5], cat: ['other', 'one', 'other', 'other', 'other', 'other'] },
    { code: 'fr', n: [0, 1, 2, 5, 21, 1.5, 1e6], cat: ['one', 'one', 'other', 'other', 'other', 'one', 'many'] },
    { code: 'it', n: [0, 1, 2, 5, 21, 1.5, 1e6], cat: ['other', 'one', 'other', 'other', 'other', 'other', 'many'] },
    // Spanish rules know "many" for a million, the Spanish records do not: other stands in.
    { code: 'es', n: [1, 1e6], cat: ['one', 'other'] },
  ];
  for (const { code, n, cat } of cases) {
    await setLang(code);
    // A language not yet in the folder shows the English records under its own rules.
    const rec = (present.includes(code) ? await table(code) : await table('en'))['cnt.errors'] as Plural;
    n.forEach((value, i) => {
      const want = (rec[cat[i]!] ?? rec.other).replaceAll('{n}', String(value));
      assert.equal(t('cnt.errors', { n: value }), want, `${code} n=${value}`);
    });
  }
  await setLang('ru');
  assert.equal(t('cnt.errors', { n: 2 }), '2 ошибки');
  assert.equal(t('cnt.errors', { n: 5 }), '5 ошибок');
  assert.equal(t('tor.summary', { n: 21, size: '3 МБ' }), '3 МБ · 21 файл');
  assert.equal(t('cnt.active'), '{n} активных', 'no vars: n counts as 0, placeholders stay');
  await setLang('en');
  assert.equal(t('cnt.errors', { n: 2 }), '2 errors');
  assert.equal(t('cnt.errors', { n: 1 }), '1 error');
});

test('placeholders take their values or nothing, and values are inserted as they are', async () => {
  await setLang('en');
  const cases: [string, Parameters<typeof t>[1], string][] = [
    ['add.notUrl', { url: 'ftp://x' }, "Doesn't look like a link: ftp://x"],
    ['add.notUrl', {}, "Doesn't look like a link: "],
    ['add.notUrl', undefined, "Doesn't look like a link: {url}"],
    ['err.status', { code: 404, text: 'Not Found' }, 'server responded 404 Not Found'],
    ['err.dupTorrent', { name: '{n} $& $1', n: 7 }, 'this torrent is already in the list: {n} $& $1'],
  ];
  for (const [key, vars, want] of cases) assert.equal(t(key, vars), want, `${key} ${JSON.stringify(vars)}`);
});

test('a key found nowhere is its own text', async () => {
  await setLang('de');
  for (const key of ['no.such.key', '', 'toString', '__proto__', 'constructor']) {
    assert.equal(t(key), key);
    assert.equal(t(key, { n: 1 }), key);
  }
});

test('unit lists: five names of the current language, joined when asked through t', async () => {
  await setLang('ru');
  assert.deepEqual(unitList('units.bytes'), ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ']);
  assert.deepEqual(unitList('units.rates'), ['Б/с', 'КБ/с', 'МБ/с', 'ГБ/с', 'ТБ/с']);
  await setLang('en');
  assert.equal(t('units.bytes'), 'B, KB, MB, GB, TB');
  assert.equal(t('units.rates', { n: 1 }), 'B/s, KB/s, MB/s, GB/s, TB/s');
});

test('setLang: an unknown code gives English; locale and plural rules follow; the last call wins', async () => {
  for (const code of ['xx', '', 'EN', 'english']) {
    await setLang('ru');
    await setLang(code);
    assert.equal(lang(), 'en', code);
    assert.equal(locale(), 'en-US');
    assert.equal(t('win.finished'), 'Download complete');
    assert.equal(t('cnt.errors', { n: 21 }), '21 errors');
  }
  for (const l of LANGS) {
    await setLang(l.code);
    assert.equal(lang(), l.code);
    assert.equal(locale(), l.locale);
  }
  const first = setLang('de');
  const second = setLang('ru');
  await Promise.all([second, first]);
  assert.equal(lang(), 'ru');
  assert.equal(t('win.finished'), 'Загрузка завершена');
});

test('systemLang: the first two letters of the reported language, English when not one of the six', () => {
  const cases: [string | undefined, Lang][] = [
    [undefined, 'en'],
    ['', 'en'],
    ['pt-BR', 'en'],
    ['de-AT', 'de'],
    ['fr_CA.UTF-8', 'fr'],
    ['RU', 'ru'],
    ['it', 'it'],
    ['es-419', 'es'],
    ['zh-Hans-CN', 'en'],
    ['C.UTF-8', 'en'],
  ];
  for (const [reported, want] of cases) assert.equal(systemLang(reported), want, String(reported));
});
