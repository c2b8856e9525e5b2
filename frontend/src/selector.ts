// Reads an element selector such as "button.btn.btn-primary#go": an optional tag (letters, digits,
// hyphens; "div" when absent), then classes after "." and the id after "#". Pure: no DOM.

export interface Selector {
  tag: string;
  id: string;
  classes: string[];
}

export function parseSelector(sel: string): Selector {
  const m = /^[A-Za-z0-9-]*/.exec(sel);
  const tag = m?.[0] || 'div';
  const out: Selector = { tag, id: '', classes: [] };
  const rest = sel.slice(m?.[0].length ?? 0);
  for (const part of rest.match(/[.#][^.#]*/g) ?? []) {
    const name = part.slice(1);
    if (!name) continue;
    if (part[0] === '.') out.classes.push(name);
    else out.id = name;
  }
  return out;
}

export const SVG_TAGS: ReadonlySet<string> = new Set([
  'svg', 'path', 'g', 'circle', 'rect', 'line', 'polyline', 'polygon', 'defs',
  'linearGradient', 'stop', 'text', 'ellipse', 'clipPath',
]);

// Whether the builder's second argument is an attribute record rather than a child.
export function isAttrs(v: unknown): v is Record<string, unknown> {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v) as unknown;
  return proto === Object.prototype || proto === null;
}

export type Child = Node | string | number | null | undefined | false | Child[];

// Nested lists flattened; missing and false children dropped.
export function flatten(children: readonly unknown[], out: unknown[] = []): unknown[] {
  for (const c of children) {
    if (Array.isArray(c)) flatten(c, out);
    else if (c !== null && c !== undefined && c !== false) out.push(c);
  }
  return out;
}
