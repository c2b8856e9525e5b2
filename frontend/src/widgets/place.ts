// Where floating panels go so that they stay inside the window. Pure: no DOM.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Pos {
  left: number;
  top: number;
}

// A drop-down's menu: under the button's left edge, 4 px down; moved left near the right edge,
// opened above the button near the bottom.
export function placeDropdown(button: Rect, menu: Size, win: Size): Pos {
  let left = button.left;
  let top = button.bottom + 4;
  if (left + menu.width > win.width - 4) left = Math.max(4, win.width - menu.width - 4);
  if (top + menu.height > win.height - 4) top = Math.max(4, button.top - menu.height - 4);
  return { left, top };
}

// A context menu at a point; flipped to the left of and above the point near the edges.
export function placeMenu(x: number, y: number, menu: Size, win: Size): Pos {
  let left = x;
  let top = y;
  if (left + menu.width > win.width - 4) left = Math.max(4, x - menu.width);
  if (top + menu.height > win.height - 4) top = Math.max(4, y - menu.height);
  return { left, top };
}

// The tooltip: 14 px right of and below the point; to the other side near the edges.
export function placeTooltip(x: number, y: number, tip: Size, win: Size): Pos {
  let left = x + 14;
  let top = y + 14;
  if (left + tip.width > win.width - 6) left = x - tip.width - 14;
  if (top + tip.height > win.height - 6) top = y - tip.height - 14;
  return { left: Math.max(4, left), top: Math.max(4, top) };
}
