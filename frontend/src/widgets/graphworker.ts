// The speed graph's worker: it takes over the page's canvas as an offscreen canvas and paints the
// frames the page sends, at most one per display frame, so that the page's own thread spends
// nothing on drawing. The axis font is loaded here too: a worker does not see the page's fonts.

import { GraphPainter, type GraphFrame, type GraphLook } from './graphpaint.ts';

export interface GraphStart {
  canvas: OffscreenCanvas;
  look: GraphLook;
  // The face the axis labels are drawn in, for the worker's own font set.
  face?: { family: string; url: string };
}

interface Scope {
  onmessage: ((e: MessageEvent) => void) | null;
  requestAnimationFrame?: (fn: () => void) => number;
  fonts?: FontFaceSet;
}

const scope = self as unknown as Scope;
let canvas: OffscreenCanvas | null = null;
let painter: GraphPainter | null = null;
let frame: GraphFrame | null = null;
let due = false;

function draw(): void {
  due = false;
  if (canvas && painter && frame) painter.paint(canvas, frame);
}

function schedule(): void {
  if (due) return;
  due = true;
  if (scope.requestAnimationFrame) scope.requestAnimationFrame(draw);
  else setTimeout(draw, 0);
}

scope.onmessage = (e) => {
  const m = e.data as Partial<GraphStart> & { frame?: GraphFrame };
  if (m.canvas && m.look) {
    canvas = m.canvas;
    painter = new GraphPainter(m.look);
    if (m.face && scope.fonts && typeof FontFace === 'function') {
      const face = new FontFace(m.face.family, `url(${JSON.stringify(m.face.url)})`);
      scope.fonts.add(face);
      // Labels drawn before the face is in are drawn again in it.
      face.load().then(schedule, () => undefined);
    }
  }
  if (m.frame) {
    frame = m.frame;
    schedule();
  }
};
