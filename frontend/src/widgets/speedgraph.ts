// The speed graph: incoming and outgoing speed over time drawn on a canvas whose backing store
// follows the element's size times the device pixel ratio. Options are fixed when it is made;
// `set` replaces the data and redraws at once; the size is watched, so a graph laid out late (a
// window started hidden) draws once it has a size (the first size at the frame after the one
// that laid it out). It draws only for new data, a new size, a new
// theme or a pointer move; the drawn scale rises to the data's at once and eases down to it by
// one step per draw. Drawing reads no layout: the size comes from a resize observer and the
// theme's colours are read once per change of the root's theme attributes. `dispose` stops the
// watchers.

import { fmtClock } from '../format.ts';
import { easeScale, targetScale, tangents, tickStep, ticks } from '../graphmath.ts';
import { h } from '../dom.ts';
import type { Point } from '../types.ts';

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

export function speedGraph(o: GraphOpts): SpeedGraph {
  const compact = !!o.compact;
  const top = o.top ?? (compact ? 2 : 34);
  const minMax = o.minMax ?? 1024;
  const canvas = h<HTMLCanvasElement>('canvas.graph-canvas');
  const el = h('div.graph', canvas);
  let points: readonly Point[] = [];
  let from = 0;
  let to = 1;
  let step = 1;
  let scale = 1;
  let hoverX: number | null = null;
  let w = 1;
  let hgt = 1;
  let sized = false;

  // The size comes from the resize observer, so a draw never forces a layout.
  function measure(): void {
    const dpr = window.devicePixelRatio || 1;
    const bw = Math.round(w * dpr);
    const bh = Math.round(hgt * dpr);
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
    }
  }

  const colours = new Map<string, string>();
  let css: CSSStyleDeclaration | null = null;
  function colour(name: string, fallback: string): string {
    let c = colours.get(name);
    if (c === undefined) {
      css ??= getComputedStyle(el);
      c = css.getPropertyValue(name).trim() || fallback;
      if (el.isConnected) colours.set(name, c);
    }
    return c;
  }

  function draw(): void {
    if (!sized) return;
    measure();
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const dpr = canvas.width / w;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, hgt);
    const plotH = Math.max(1, hgt - o.axis - top);
    const base = top + plotH;
    // Nothing is drawn above the plot: a higher target is taken at once, a lower one eased to.
    const target = targetScale(points, from, to, step, minMax);
    scale = target > scale ? target : easeScale(scale, target);
    const span = Math.max(1e-9, to - from);
    const xs: number[] = [];
    const ins: number[] = [];
    const outs: number[] = [];
    for (const p of points) {
      const x = ((p.t + step / 2 - from) / span) * w;
      if (x < -60 || x > w + 60) continue;
      xs.push(x);
      ins.push(base - (p.i / scale) * plotH);
      outs.push(base - (p.o / scale) * plotH);
    }
    const series: Array<[number[], string, string]> = compact
      ? [
          [ins, colour('--in-dim', FALLBACK.a), ''],
          [outs, colour('--out-graph', FALLBACK.c), ''],
        ]
      : [
          [ins, colour('--in-graph', FALLBACK.a), colour('--in-graph-2', FALLBACK.b)],
          [outs, colour('--out-graph', FALLBACK.c), colour('--out-graph-2', FALLBACK.d)],
        ];
    for (const [ys, a, b] of series) {
      if (xs.length < 2) continue;
      const m = tangents(xs, ys);
      // The curve is traced on the context itself, once for the area and once for the line:
      // tracing costs far less there than building a Path2D.
      const curve = (): void => {
        ctx.beginPath();
        ctx.moveTo(xs[0]!, ys[0]!);
        for (let k = 0; k < xs.length - 1; k++) {
          const hk = xs[k + 1]! - xs[k]!;
          ctx.bezierCurveTo(
            xs[k]! + hk / 3, ys[k]! + (m[k]! * hk) / 3,
            xs[k + 1]! - hk / 3, ys[k + 1]! - (m[k + 1]! * hk) / 3,
            xs[k + 1]!, ys[k + 1]!,
          );
        }
      };
      curve();
      ctx.lineTo(xs[xs.length - 1]!, base);
      ctx.lineTo(xs[0]!, base);
      ctx.closePath();
      if (compact) {
        ctx.fillStyle = a;
      } else {
        const g = ctx.createLinearGradient(0, top, 0, base);
        g.addColorStop(0, a);
        g.addColorStop(1, b);
        ctx.fillStyle = g;
      }
      ctx.fill();
      if (!compact) {
        curve();
        ctx.strokeStyle = a;
        ctx.lineWidth = 1.4;
        ctx.stroke();
      }
    }
    if (o.axis > 0) {
      ctx.fillStyle = colour('--axis', '#2c2c2d');
      ctx.fillRect(0, hgt - o.axis, w, o.axis);
      ctx.fillStyle = colour('--header-border', '#1f2020');
      ctx.fillRect(0, hgt - o.axis, w, 1);
      if (o.tickLabel) {
        const s = tickStep(span, w, compact);
        const offset = -new Date(from * 1000).getTimezoneOffset() * 60;
        ctx.fillStyle = colour('--axis-text', '#8a8a8f');
        ctx.font = `${compact ? 10 : 10.5}px Roboto, system-ui, sans-serif`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        for (const t of ticks(from, to, s, offset)) {
          const x = ((t - from) / span) * w;
          if (x < 18 || x > w - 18) continue;
          ctx.fillText(o.tickLabel(t, s), x, hgt - o.axis / 2 + 0.5);
        }
      }
    }
    if (!compact && hoverX !== null) {
      ctx.fillStyle = colour('--cursor', '#3a3b3b');
      ctx.fillRect(Math.round(hoverX), Math.max(0, top - 10), 1, base - Math.max(0, top - 10));
    }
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
    colours.clear();
    css = null;
    schedule();
  });
  restyled.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-graph'] });
  const stops: Array<() => void> = [() => resize.disconnect(), () => restyled.disconnect(), () => frame && cancelAnimationFrame(frame)];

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
