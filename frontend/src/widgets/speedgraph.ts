// The speed graph: incoming and outgoing speed over time drawn on a canvas whose backing store
// follows the element's size times the device pixel ratio. Options are fixed when it is made;
// `set` replaces the data and draws it; the size is watched, so a graph laid out late (a window
// started hidden) draws once it has a size (the first size at the frame after the one that laid
// it out). It draws only for new data, a new size, a new theme or a pointer move; the drawn scale
// rises to the data's at once and eases down to it by one step per draw. Drawing reads no
// layout: the size comes from a resize observer and the theme's colours are read once per change
// of the root's theme attributes.
//
// Where the engine can, the canvas is handed to a worker that paints it (graphworker.ts), and
// a draw here only sends the frame; otherwise, or if the worker fails, it is painted here with
// the same painter. `dispose` stops the watchers and the worker.

import { fmtClock } from '../format.ts';
import { packPoints, tickStep, ticks } from '../graphmath.ts';
import { h } from '../dom.ts';
import type { Point } from '../types.ts';
import { GraphPainter, type GraphColours, type GraphFrame, type GraphLook } from './graphpaint.ts';
import type { GraphStart } from './graphworker.ts';

export interface GraphOpts {
  axis: number;
  top?: number;
  compact?: boolean;
  minMax?: number;
  tickLabel?: (t: number, step: number) => string;
  onHover?: (hit: { t: number; x: number; y: number; point: Point | undefined } | null) => void;
}

export interface SpeedGraph {
  el: HTMLElement;
  set(points: readonly Point[], from: number, to: number, step: number): void;
  redraw(): void;
  dispose(): void;
}

const FALLBACK = { a: '#ecca0b', b: '#d9b717', c: '#d66629', d: '#d24e3b' };

export function clockTick(t: number, step: number): string {
  return fmtClock(t, step < 60);
}

// The worker and the face it draws the labels in, next to the page document.
const WORKER = 'graph-worker.js';
const FACE = 'fonts/roboto-latin-400-normal.woff2';

export function speedGraph(o: GraphOpts): SpeedGraph {
  const compact = !!o.compact;
  const look: GraphLook = {
    axis: o.axis,
    top: o.top ?? (compact ? 2 : 34),
    compact,
    minMax: o.minMax ?? 1024,
    font: `${compact ? 10 : 10.5}px Roboto, system-ui, sans-serif`,
  };
  let canvas = h<HTMLCanvasElement>('canvas.graph-canvas');
  const el = h('div.graph', canvas);
  let points: readonly Point[] = [];
  let from = 0;
  let to = 1;
  let step = 1;
  let hoverX: number | null = null;
  let w = 1;
  let hgt = 1;
  let sized = false;

  // The worker is started at the first draw, not with the graph: its start then does not fall
  // into the window's first frame.
  let painter: GraphPainter | null = null;
  let worker: Worker | null = null;
  function start(): void {
    try {
      if (typeof Worker === 'function' && typeof canvas.transferControlToOffscreen === 'function') {
        worker = new Worker(new URL(WORKER, document.baseURI));
        const off = canvas.transferControlToOffscreen();
        const msg: GraphStart = { canvas: off, look, face: { family: 'Roboto', url: new URL(FACE, document.baseURI).href } };
        worker.postMessage(msg, [off]);
        worker.addEventListener('error', paintHere);
      }
    } catch {
      worker?.terminate();
      worker = null;
    }
    if (!worker) painter = new GraphPainter(look);
  }

  // A worker that did not start or failed: the canvas it holds is replaced by one painted here.
  function paintHere(): void {
    worker?.terminate();
    worker = null;
    if (painter) return;
    const fresh = h<HTMLCanvasElement>('canvas.graph-canvas');
    canvas.replaceWith(fresh);
    canvas = fresh;
    painter = new GraphPainter(look);
    draw();
  }

  let css: CSSStyleDeclaration | null = null;
  let palette: GraphColours | null = null;
  function colours(): GraphColours {
    if (palette) return palette;
    css ??= getComputedStyle(el);
    const c = (name: string, fallback: string): string => css?.getPropertyValue(name).trim() || fallback;
    const p: GraphColours = {
      inA: compact ? c('--in-dim', FALLBACK.a) : c('--in-graph', FALLBACK.a),
      inB: compact ? '' : c('--in-graph-2', FALLBACK.b),
      outA: c('--out-graph', FALLBACK.c),
      outB: compact ? '' : c('--out-graph-2', FALLBACK.d),
      axis: c('--axis', '#2c2c2d'),
      border: c('--header-border', '#1f2020'),
      axisText: c('--axis-text', '#8a8a8f'),
      cursor: c('--cursor', '#3a3b3b'),
    };
    // A graph not yet in the document has no theme to read: its colours are read again later.
    if (el.isConnected) palette = p;
    return p;
  }

  function draw(): void {
    if (!sized) return;
    if (!worker && !painter) start();
    const span = Math.max(1e-9, to - from);
    const labels: Array<[number, string]> = [];
    if (o.axis > 0 && o.tickLabel) {
      const s = tickStep(span, w, compact);
      const offset = -new Date(from * 1000).getTimezoneOffset() * 60;
      for (const t of ticks(from, to, s, offset)) labels.push([t, o.tickLabel(t, s)]);
    }
    const f: GraphFrame = {
      w, h: hgt, dpr: window.devicePixelRatio || 1, data: packPoints(points), from, to, step, labels, hoverX, colours: colours(),
    };
    if (worker) worker.postMessage({ frame: f });
    else painter?.paint(canvas, f);
  }

  let frame = 0;
  function redraw(): void {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    draw();
  }

  function schedule(): void {
    if (!frame) frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  }

  // The first size is drawn at the next frame, not in the frame that lays the graph out.
  const resize = new ResizeObserver((entries) => {
    const r = entries[entries.length - 1]?.contentRect;
    const first = !sized;
    if (r) {
      w = Math.max(1, Math.floor(r.width));
      hgt = Math.max(1, Math.floor(r.height));
      sized = true;
    }
    if (first) schedule();
    else redraw();
  });
  resize.observe(el);
  const restyled = new MutationObserver(() => {
    palette = null;
    css = null;
    schedule();
  });
  restyled.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-graph'] });
  const stops: Array<() => void> = [() => resize.disconnect(), () => restyled.disconnect(), () => frame && cancelAnimationFrame(frame), () => worker?.terminate()];

  if (!compact) {
    const move = (e: MouseEvent): void => {
      const r = canvas.getBoundingClientRect();
      hoverX = e.clientX - r.left;
      const t = from + (hoverX / Math.max(1, w)) * (to - from);
      let best: Point | undefined;
      let dist = Infinity;
      for (const p of points) {
        const d = Math.abs(p.t + step / 2 - t);
        if (d < dist) {
          dist = d;
          best = p;
        }
      }
      o.onHover?.({ t, x: e.clientX, y: e.clientY, point: best });
      schedule();
    };
    const leave = (): void => {
      hoverX = null;
      o.onHover?.(null);
      schedule();
    };
    el.addEventListener('mousemove', move);
    el.addEventListener('mouseleave', leave);
    stops.push(() => el.removeEventListener('mousemove', move), () => el.removeEventListener('mouseleave', leave));
  }

  return {
    el,
    set(p, f, t, s) {
      points = p;
      from = f;
      to = t;
      step = s;
      redraw();
    },
    redraw: schedule,
    dispose() {
      for (const s of stops) s();
    },
  };
}
