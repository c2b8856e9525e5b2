// The detail pane under an expanded row: the head with the download's actions, why it failed or
// waits, its link, folder and connection facts, and the segment bar (http) or the file list with wanted switches
// (torrent). Made for one download; `update` writes what changed. The list's rows come without
// ranges and files: the pane asks for its download whole when it opens and after each change of
// its row, one question at a time. Presses stay inside the pane.

import { api } from '../api.ts';
import { category, categoryColour, categoryLabel } from '../categories.ts';
import { h, setText } from '../dom.ts';
import { translateError } from '../errors.ts';
import { DASH, fmtSize } from '../format.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { waitText } from '../status.ts';
import type { SegView, TFile, View } from '../types.ts';
import { snack } from '../widgets/snack.ts';
import { checkbox } from '../widgets/toggles.ts';
import { changeLinkDialog } from './changelink.ts';
import { deleteFlow } from './deleteflow.ts';

// Draws the segment bar of `v` on `canvas` (backing width already set) in the theme's colours.
export function drawSegments(canvas: HTMLCanvasElement, v: View): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const w = canvas.width;
  const hgt = canvas.height;
  const ratio = hgt / 16;
  const css = getComputedStyle(canvas);
  const col = (name: string, fb: string): string => css.getPropertyValue(name).trim() || fb;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = col('--slider-track', '#39393c');
  ctx.fillRect(0, 0, w, hgt);
  if (v.status === 'done') {
    ctx.fillStyle = col('--pill-allow-text', '#4cc06a');
    ctx.fillRect(0, 0, w, hgt);
    return;
  }
  if (!(v.size > 0)) return;
  const inGraph = col('--in-graph', '#ecca0b');
  const inDim = col('--in-dim', '#c4a123');
  const bg = col('--bg', '#252626');
  for (const s of v.segments ?? []) {
    const x0 = (s.s / v.size) * w;
    const x1 = ((s.s + s.d) / v.size) * w;
    ctx.fillStyle = s.a ? inGraph : inDim;
    ctx.fillRect(x0, 0, Math.max(0, x1 - x0), hgt);
    ctx.fillStyle = bg;
    ctx.fillRect(Math.round(x0), 0, Math.max(1, Math.round(ratio)), hgt);
    if (s.a) {
      ctx.fillStyle = '#fff';
      const mw = 1.5 * ratio;
      ctx.fillRect(x1 - mw, 2 * ratio, mw, 12 * ratio);
    }
  }
}

export class DetailPane {
  readonly el: HTMLElement;
  readonly id: string;
  #v: View;
  #last = new Map<string, string>();
  #nodes: Record<string, HTMLElement> = {};
  #open: HTMLButtonElement;
  #canvas: HTMLCanvasElement | null = null;
  #files: HTMLElement | null = null;
  #fileRows: Array<{ bar: HTMLElement; fill: HTMLElement; pct: HTMLElement }> = [];
  #fileCount = -1;
  // The row last given, and the ranges and files of the last whole reading.
  #row: View | null = null;
  #whole: { segments?: SegView[]; files?: TFile[] } = {};
  #asking = false;
  #askAgain = false;

  constructor(v: View) {
    this.id = v.id;
    this.#v = v;
    const torrent = v.kind === 'torrent';
    const n = (key: string, sel = 'span'): HTMLElement => (this.#nodes[key] = h(sel));
    const act = (label: string, ic: string, fn: () => void, cls = ''): HTMLButtonElement =>
      h<HTMLButtonElement>('button.btn.det-btn', { type: 'button', class: cls, title: label, 'aria-label': label, on: { click: fn } }, icon(ic), h('span', label));
    this.#open = act(t('det.open'), 'open', () => api.OpenFile(this.#v.id).catch((e: unknown) => snack(translateError(e))), 'det-open');
    const buttons = [
      this.#open,
      act(t('win.showInFolder'), 'folder', () => api.OpenFolder(this.#v.id).catch((e: unknown) => snack(translateError(e)))),
      act(t(torrent ? 'det.copyMagnet' : 'det.copyLink'), 'copy', () => {
        void host.clipboardWrite(this.#v.url).then(() => snack(t('det.linkCopied')));
      }),
      torrent ? null : act(t('det.changeLink'), 'edit', () => changeLinkDialog(this.#v)),
      act(t('tb.remove'), 'trash', () => deleteFlow([this.#v.id], false), 'det-remove'),
    ];
    const pair = (key: string, value: HTMLElement): HTMLElement[] => [h('span.det-key', key), value];
    const facts = torrent
      ? [
          ...pair('Magnet', n('url', 'span.det-link')),
          ...pair(t('det.folder'), n('dir')),
          ...pair(t('win.peers'), n('peers')),
          ...pair(t('sum.sent'), n('sent')),
        ]
      : [
          ...pair(t('add.link'), n('url', 'span.det-link')),
          ...pair(t('det.folder'), n('dir')),
          ...pair(t('det.resume'), n('resume')),
          ...pair(t('win.conns'), n('conns')),
        ];
    let body: HTMLElement;
    if (torrent) {
      const files = h<HTMLElement>('div.det-files');
      this.#files = files;
      body = files;
    } else {
      this.#canvas = h<HTMLCanvasElement>('canvas.det-segments', { height: 16, width: 600 });
      body = this.#canvas;
    }
    const cat = category(v.category);
    this.el = h('div.detail.selectable', { role: 'row', 'data-for': v.id },
      h('div.det-head',
        h('span.det-cat', { style: { color: categoryColour(cat) } }, icon(cat)),
        h('div.det-title', n('name', 'div.det-name'), n('sub', 'div.det-sub')),
        h('div.det-actions', buttons),
      ),
      n('note', 'div.det-note'),
      h('div.det-grid', facts),
      h('div.det-section',
        torrent ? t('det.torrentFiles') : [t('det.segments'), ' — ', h('span.det-hint', t('det.segmentsHint'))],
      ),
      body,
    );
    for (const type of ['mousedown', 'dblclick', 'contextmenu'] as const) {
      this.el.addEventListener(type, (e) => e.stopPropagation());
    }
    this.update(v);
  }

  #text(key: string, value: string, title = false): void {
    if (this.#last.get(key) === value) return;
    this.#last.set(key, value);
    const el = this.#nodes[key];
    if (!el) return;
    setText(el, value);
    if (title) el.title = value;
  }

  // Shown again on every render (a wait counts down); asked again only for a changed row.
  update(row: View): void {
    const changed = row !== this.#row;
    this.#row = row;
    this.#show(row);
    if (changed) this.#ask();
  }

  #show(row: View): void {
    const v = { ...row, segments: row.segments ?? this.#whole.segments, files: row.files ?? this.#whole.files };
    this.#v = v;
    const torrent = v.kind === 'torrent';
    this.#text('name', v.name || v.url, true);
    this.#text('sub', categoryLabel(v.category) + (v.host ? ` · ${v.host}` : ''));
    this.#text('url', v.url || DASH, true);
    this.#text('dir', v.dir || DASH, true);
    this.#open.disabled = !(v.status === 'done' || v.status === 'seeding');
    // Why a failed download stopped, or why and how long a running one waits.
    const failed = v.status === 'error' && !!v.error;
    const note = failed ? translateError(v) : waitText(v);
    this.#text('note', note);
    const noteEl = this.#nodes['note']!;
    const cls = `det-note${failed ? ' err' : note ? ' warn' : ''}`;
    if (noteEl.className !== cls) noteEl.className = cls;
    if (noteEl.hidden !== !note) noteEl.hidden = !note;
    if (torrent) {
      this.#text('peers', `${v.peers ?? 0} / ${v.seeds ?? 0}`);
      const ratio = v.done > 0 ? `  ${t('det.ratio', { r: ((v.uploaded ?? 0) / v.done).toFixed(2) })}` : '';
      this.#text('sent', fmtSize(v.uploaded ?? 0) + ratio);
      this.#updateFiles(v);
    } else {
      // Whether the server resumes is known only once it has answered the first request.
      const resume = v.status !== 'done' && !v.probed ? t('det.resumeUnknown') : v.resumable ? t('det.resumeYes') : v.status === 'done' ? DASH : t('det.resumeNo');
      this.#text('resume', resume);
      this.#text('conns', String(v.conns ?? 0));
      this.#drawBar(v);
    }
  }

  #ask(): void {
    if (this.#asking) {
      this.#askAgain = true;
      return;
    }
    this.#asking = true;
    api
      .Detail(this.id)
      .then((d) => {
        if (!d) return;
        this.#whole = { segments: d.segments, files: d.files };
        if (this.#row) this.#show(this.#row);
      })
      .catch(() => {})
      .finally(() => {
        this.#asking = false;
        if (this.#askAgain) {
          this.#askAgain = false;
          this.#ask();
        }
      });
  }

  #drawBar(v: View): void {
    const c = this.#canvas;
    if (!c) return;
    const dpr = window.devicePixelRatio || 1;
    const w = c.clientWidth ? Math.floor(c.clientWidth * dpr) : 600;
    if (c.width !== w) c.width = w;
    const hgt = Math.round(16 * dpr);
    if (c.height !== hgt) c.height = hgt;
    drawSegments(c, v);
  }

  // Redraws what depends on the pane's width.
  relayout(): void {
    if (!this.#v || this.#v.kind === 'torrent') return;
    this.#drawBar(this.#v);
  }

  #updateFiles(v: View): void {
    const box = this.#files;
    if (!box) return;
    const files = v.files ?? [];
    if (files.length !== this.#fileCount) {
      this.#fileCount = files.length;
      this.#fileRows = [];
      if (!files.length) {
        box.replaceChildren(h('div.hint', t('det.filesLater')));
      } else {
        box.replaceChildren(
          ...files.map((f, i) => {
            const fill = h('span.fill');
            const bar = h('span.bar.thin', fill);
            const pct = h('span.det-pct.num');
            this.#fileRows.push({ bar, fill, pct });
            const cb = checkbox(f.wanted, null, (on) => {
              api.SetFileWanted(v.id, i, on).catch((e: unknown) => snack(translateError(e)));
            });
            cb.el.classList.add('det-want');
            return h('div.det-file', { 'data-index': String(i) },
              cb.el,
              h('span.det-path', { title: f.path }, f.path),
              h('span.det-size.num', fmtSize(f.size)),
              bar,
              pct,
            );
          }),
        );
      }
    }
    files.forEach((f, i) => {
      const r = this.#fileRows[i];
      if (!r) return;
      const p = f.size > 0 ? (f.done / f.size) * 100 : 0;
      const text = `${Math.round(p)}%`;
      if (r.pct.textContent !== text) setText(r.pct, text);
      const w = `${Math.min(100, p)}%`;
      if (r.fill.style.width !== w) r.fill.style.width = w;
      const cls = `bar thin ${p >= 100 ? 'st-done' : f.wanted ? 'st-active' : 'st-paused'}`;
      if (r.bar.className !== cls) r.bar.className = cls;
    });
  }
}
