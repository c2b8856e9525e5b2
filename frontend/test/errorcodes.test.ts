// Every code an error or a notice of the program can carry (src/base/errorcodes.h,
// src/engine/notice.h) has its text, with the same placeholders, in all six languages; every
// code the C++ sources give is in those tables.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { LANGS } from '../src/i18n/index.ts';
import type { Dict } from '../src/i18n/types.ts';

const root = fileURLToPath(new URL('../../', import.meta.url));

// The table of codes: {"err.status", {"code", "text"}}, one a line.
function errorCodes(): Map<string, string[]> {
  const text = ['src/base/errorcodes.h', 'src/engine/notice.h'].map((f) => readFileSync(join(root, f), 'utf8')).join('\n');
  const out = new Map<string, string[]>();
  for (const m of text.matchAll(/^\s*\{"([^"]+)", \{([^}]*)\}\},/gm)) {
    const args = [...(m[2] ?? '').matchAll(/"([^"]+)"/g)].map((a) => a[1] ?? '');
    out.set(m[1] ?? '', args.sort());
  }
  return out;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((f) => /\.(cc|h)$/.test(f) && !/_test\.cc$/.test(f))
    .map((f) => join(dir, f));
}

const placeholders = (text: string): string[] => [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1] ?? ''))].sort();

describe('error codes', () => {
  const codes = errorCodes();

  test('the table is read', () => {
    assert.ok(codes.size > 40, `${codes.size} codes`);
    assert.deepEqual(codes.get('err.status'), ['code', 'text']);
    assert.deepEqual(codes.get('notice.saveFailed'), ['text']);
  });

  for (const { code: lang } of LANGS) {
    test(`${lang} has every code with exactly its arguments`, async () => {
      const dict = ((await import(`../src/i18n/${lang}.ts`)) as { default: Dict }).default;
      const wrong: string[] = [];
      for (const [key, args] of codes) {
        const entry = dict[key];
        if (typeof entry !== 'string') {
          wrong.push(`${key}: missing`);
          continue;
        }
        const have = placeholders(entry);
        if (have.join() !== args.join()) wrong.push(`${key}: {${have.join('}, {')}} for {${args.join('}, {')}}`);
      }
      assert.deepEqual(wrong, []);
    });
  }

  test('every code given in the C++ sources is in the table', () => {
    const unknown: string[] = [];
    let seen = 0;
    for (const file of sources(join(root, 'src'))) {
      const text = readFileSync(file, 'utf8');
      const given = [
        ...text.matchAll(/\b(?:as|failAs|failText|sysError)\(\s*"([a-z]+\.[A-Za-z]+)"/g),
        ...text.matchAll(/"(notice\.[A-Za-z]+)"/g),
      ];
      for (const m of given) {
        seen++;
        if (!codes.has(m[1] ?? '')) unknown.push(`${file.slice(root.length)}: ${m[1]}`);
      }
    }
    assert.ok(seen > 50, `${seen} codes given`);
    assert.deepEqual(unknown, []);
  });
});
