// Bundles the pages into one folder (default dist/): the page document with its early script
// written in, the main module with the ask and download window modules split off and loaded on
// demand, the speed graph's worker, the style sheet, the icon and the Roboto woff2 files of the
// weights and subsets the pages use. The page document names what every window needs at
// start-up (the main module's chunks, the English and Russian tables, the Latin faces) for
// preloading, so that it is fetched while the main module loads.
//
//   npx tsx tools/build.ts [OUT]

import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = process.argv[2] ?? `${root}/dist`;

const weights = [400, 500, 700];
const subsets = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'greek', 'vietnamese', 'symbols', 'math'];

rmSync(out, { recursive: true, force: true });
mkdirSync(`${out}/fonts`, { recursive: true });

// @font-face rules for woff2 only: every engine that shows these pages reads woff2.
const roboto = `${root}/node_modules/@fontsource/roboto`;
const ranges = JSON.parse(readFileSync(`${roboto}/unicode.json`, 'utf8')) as Record<string, string>;
let fonts = '';
for (const w of weights) {
  for (const s of subsets) {
    const range = ranges[s];
    if (!range) throw new Error(`@fontsource/roboto has no subset ${s}`);
    const file = `roboto-${s}-${w}-normal.woff2`;
    cpSync(`${roboto}/files/${file}`, `${out}/fonts/${file}`);
    fonts +=
      `@font-face{font-family:'Roboto';font-style:normal;font-display:swap;font-weight:${w};` +
      `src:url(fonts/${file}) format('woff2');unicode-range:${range}}\n`;
  }
}

// What every script bundle shares.
const scripts = {
  bundle: true,
  target: ['chrome110', 'safari16'],
  minify: true,
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
} satisfies esbuild.BuildOptions;

const js = await esbuild.build({
  ...scripts,
  // The entry keeps the name main.js, which the page document loads.
  entryPoints: { main: `${root}/src/boot.ts` },
  metafile: true,
  outdir: out,
  splitting: true,
  format: 'esm',
  entryNames: '[name]',
  chunkNames: 'chunks/[name]-[hash]',
});

// The page document's early script, written into the document itself so that it runs while the
// document is read, before any other file has come (the program's pages allow it by its hash).
const early = await esbuild.build({ ...scripts, entryPoints: [`${root}/src/early.ts`], format: 'iife', write: false });
const earlyCode = early.outputFiles[0]?.text.trim() ?? '';
if (earlyCode.includes('</script')) throw new Error('the early script holds "</script"');

// The speed graph's worker: one classic script of its own, which every engine can start.
await esbuild.build({
  ...scripts,
  entryPoints: [`${root}/src/widgets/graphworker.ts`],
  outfile: `${out}/graph-worker.js`,
  format: 'iife',
});

const css = await esbuild.build({
  entryPoints: [`${root}/src/style/index.css`],
  bundle: true,
  minify: true,
  write: false,
  charset: 'utf8',
  logLevel: 'warning',
});
writeFileSync(`${out}/style.css`, fonts + (css.outputFiles[0]?.text ?? ''));

cpSync(`${root}/static`, out, { recursive: true });

// The chunks a module loads before it runs, itself included, as paths relative to `out`.
const outputs = js.metafile.outputs;
// esbuild names its outputs relative to the working folder.
const rel = (p: string): string => relative(resolve(out), resolve(p));
function closure(file: string, into: Set<string>): Set<string> {
  if (into.has(file)) return into;
  into.add(file);
  const o = Object.entries(outputs).find(([k]) => rel(k) === file)?.[1];
  if (!o) throw new Error(`esbuild wrote no ${file}`);
  for (const i of o.imports) if (i.kind === 'import-statement') closure(rel(i.path), into);
  return into;
}
const tableOf = (code: string): string => {
  const k = Object.keys(outputs).find((key) => outputs[key]?.entryPoint?.endsWith(`src/i18n/${code}.ts`));
  if (!k) throw new Error(`esbuild wrote no table of ${code}`);
  return rel(k);
};
const modules = new Set<string>();
for (const f of ['main.js', tableOf('en'), tableOf('ru')]) closure(f, modules);
modules.delete('main.js');
const links = [
  ...[...modules].sort().map((f) => `<link rel="modulepreload" href="${f}">`),
  ...weights.map((w) => `<link rel="preload" href="fonts/roboto-latin-${w}-normal.woff2" as="font" type="font/woff2" crossorigin>`),
].join('\n');
const page = readFileSync(`${out}/index.html`, 'utf8');
for (const mark of ['<!-- preload -->', '<!-- early -->']) {
  if (!page.includes(mark)) throw new Error(`static/index.html has no ${mark} line`);
}
writeFileSync(`${out}/index.html`, page.replace('<!-- preload -->', links).replace('<!-- early -->', `<script>${earlyCode}</script>`));
