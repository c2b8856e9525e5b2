// The speed graph's painting, on a 2D context of the page's canvas or of an offscreen canvas in
// a worker: the same code either way. A frame carries everything a draw needs (size, points,
// period, axis labels, hover line, colours), so the painter keeps only the eased scale and its
// work arrays between draws. No DOM.

import { easeScale, labelLeft, tangents, targetScale } from '../graphmath.ts';

export interface GraphLook {
  axis: number;
  top: number;
  compact: boolean;
  minMax: number;
  font: string;
}

export interface GraphColours {
  inA: string;
  inB: string;
  outA: string;
  outB: string;
  axis: string;
  border: string;
  axisText: string;
  cursor: string;
}

export interface GraphFrame {
  // The drawing size in CSS pixels and the device pixel ratio.
  w: number;
  h: number;
  dpr: number;
  // The points, three numbers each: time, incoming, outgoing.
  data: number[];
  from: number;
  to: number;
  step: number;
  // The axis labels: time and text.
  labels: Array<[number, string]>;
  hoverX: number | null;
  colours: GraphColours;
}

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export class GraphPainter {
  #scale = 1;
  #xs: number[] = [];
  #ins: number[] = [];
  #outs: number[] = [];
  readonly #look: GraphLook;

  constructor(look: GraphLook) {
    this.#look = look;
  }

  // Sizes the canvas's backing store to the frame and draws it.
  paint(canvas: HTMLCanvasElement | OffscreenCanvas, f: GraphFrame): void {
    const bw = Math.round(f.w * f.dpr);
    const bh = Math.round(f.h * f.dpr);
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
    }
    const ctx = canvas.getContext('2d') as Ctx | null;
    if (ctx) this.#draw(ctx, f, bw / f.w);
  }

  #draw(ctx: Ctx, f: GraphFrame, dpr: number): void {
    const { axis, top, compact, minMax } = this.#look;
    const { w, h: hgt, data, from, to, step } = f;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, hgt);
    const plotH = Math.max(1, hgt - axis - top);
    const base = top + plotH;
    // Nothing is drawn above the plot: a higher target is taken at once, a lower one eased to.
    const target = targetScale(data, from, to, step, minMax);
    const scale = (this.#scale = target > this.#scale ? target : easeScale(this.#scale, target));
    const span = Math.max(1e-9, to - from);
    const xs = this.#xs;
    const ins = this.#ins;
    const outs = this.#outs;
    xs.length = ins.length = outs.length = 0;
    for (let k = 0; k < data.length; k += 3) {
      const x = ((data[k]! + step / 2 - from) / span) * w;
      if (x < -60 || x > w + 60) continue;
      xs.push(x);
      ins.push(base - (data[k + 1]! / scale) * plotH);
      outs.push(base - (data[k + 2]! / scale) * plotH);
    }
    const c = f.colours;
    const series: Array<[number[], string, string]> = [
      [ins, c.inA, c.inB],
      [outs, c.outA, c.outB],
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
    if (axis > 0) {
      ctx.fillStyle = c.axis;
      ctx.fillRect(0, hgt - axis, w, axis);
      ctx.fillStyle = c.border;
      ctx.fillRect(0, hgt - axis, w, 1);
      if (f.labels.length) {
        ctx.fillStyle = c.axisText;
        ctx.font = this.#look.font;
        ctx.textAlign = 'left';
        ctx.textBaseline = 'middle';
        for (const [t, text] of f.labels) {
          const x = ((t - from) / span) * w;
          if (x < 18 || x > w - 18) continue;
          ctx.fillText(text, labelLeft(x, ctx.measureText(text).width, w), hgt - axis / 2 + 0.5);
        }
      }
    }
    if (!compact && f.hoverX !== null) {
      ctx.fillStyle = c.cursor;
      ctx.fillRect(Math.round(f.hoverX), Math.max(0, top - 10), 1, base - Math.max(0, top - 10));
    }
  }
}
