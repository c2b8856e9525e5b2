// The element builder: `h(sel, attrs?, ...children)` and `replace(el, ...children)`.
// See selector.ts for the selector; attributes: `on` (event → handler), `style` (record merged into
// the element's style), `class` (blank-separated), `html` (inner markup), anything else as a
// property when the element has one (not on vector-graphics elements, never `list`), else as an
// attribute (true → empty attribute). Missing or false values are skipped.

import { flatten, isAttrs, parseSelector, SVG_TAGS, type Child } from './selector.ts';

export type { Child } from './selector.ts';
export type Attrs = Record<string, unknown>;

const SVG_NS = 'http://www.w3.org/2000/svg';

function append(el: Element, children: readonly unknown[]): void {
  for (const c of flatten(children)) el.append(c instanceof Node ? c : String(c));
}

export function h<K extends keyof HTMLElementTagNameMap>(sel: K, attrs?: Attrs | Child, ...children: Child[]): HTMLElementTagNameMap[K];
export function h<E extends Element = HTMLElement>(sel: string, attrs?: Attrs | Child, ...children: Child[]): E;
export function h(sel: string, attrs?: Attrs | Child, ...children: Child[]): Element {
  const s = parseSelector(sel);
  const svg = SVG_TAGS.has(s.tag);
  const el = svg ? document.createElementNS(SVG_NS, s.tag) : document.createElement(s.tag);
  if (s.id) el.id = s.id;
  if (s.classes.length) el.classList.add(...s.classes);
  let kids: unknown[] = children;
  if (isAttrs(attrs)) setAttrs(el, attrs, svg);
  else kids = [attrs, ...children];
  append(el, kids);
  return el;
}

function setAttrs(el: Element, attrs: Attrs, svg: boolean): void {
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'on') {
      for (const [ev, fn] of Object.entries(value as Record<string, EventListener>)) {
        if (fn) el.addEventListener(ev, fn);
      }
    } else if (name === 'style' && typeof value === 'object') {
      Object.assign((el as HTMLElement).style, value);
    } else if (name === 'class') {
      for (const c of String(value).split(/\s+/)) if (c) el.classList.add(c);
    } else if (name === 'html') {
      el.innerHTML = String(value);
    } else if (!svg && name !== 'list' && name in el) {
      (el as unknown as Record<string, unknown>)[name] = value;
    } else {
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
}

export function replace(el: Element, ...children: Child[]): void {
  el.replaceChildren(...flatten(children).map((c) => (c instanceof Node ? c : String(c))));
}

// Sets an element's text through its one text node when it has one, so that the node is kept:
// a changed text is then laid out again but no node is made or styled.
export function setText(el: Element, value: string): void {
  const n = el.firstChild;
  if (n && n === el.lastChild && n.nodeType === Node.TEXT_NODE) (n as Text).data = value;
  else el.textContent = value;
}
