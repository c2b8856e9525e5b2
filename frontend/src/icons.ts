// The pages' thirty-eight icons: 24-unit line drawings in the current text colour (stroke 1.8,
// round caps and joins); `play`, `pause`, `playAll`, `pauseAll`, `palette` and `general` are
// filled. An unknown name draws `other`.

import { h } from './dom.ts';

// Each icon: path data; filled icons use the fill rule even-odd where they have holes.
const LINE: Record<string, string> = {
  minimize: 'M5 12h14',
  maximize: 'M5.5 5.5h13v13h-13z',
  close: 'M6 6l12 12M18 6L6 18',
  chevronDown: 'M6 9l6 6 6-6',
  chevronRight: 'M9 6l6 6-6 6',
  add: 'M12 5v14M5 12h14',
  magnet: 'M5 4h4v8a3 3 0 0 0 6 0V4h4v8a7 7 0 0 1-14 0zM5 8h4M15 8h4',
  trash: 'M4 7h16M10 4h4M6 7l1 13h10l1-13M10 11v6M14 11v6',
  gear:
    'M12 15.2a3.2 3.2 0 1 0 0-6.4 3.2 3.2 0 0 0 0 6.4zM19.4 13.5l1.6 1.2-1.8 3.1-1.9-.7a7.6 7.6 0 0 1-2 1.2L15 20.3h-3.6l-.3-2a7.6 7.6 0 0 1-2-1.2l-1.9.7-1.8-3.1 1.6-1.2a7.4 7.4 0 0 1 0-2.4L5.4 9.9l1.8-3.1 1.9.7a7.6 7.6 0 0 1 2-1.2l.3-2h3.6l.3 2a7.6 7.6 0 0 1 2 1.2l1.9-.7 1.8 3.1-1.6 1.2a7.4 7.4 0 0 1 0 2.4z',
  folder: 'M3.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4.2l2 2.2H19a1.5 1.5 0 0 1 1.5 1.5v9.3A1.5 1.5 0 0 1 19 19.5H5A1.5 1.5 0 0 1 3.5 18z',
  open: 'M14 4h6v6M20 4l-9 9M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1.2 1.2M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1.2-1.2',
  copy: 'M9 9h10.5v10.5H9zM15 9V4.5H4.5V15H9',
  edit: 'M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4',
  arrowDown: 'M12 4v15M6 13l6 6 6-6',
  arrowUp: 'M12 20V5M6 11l6-6 6 6',
  search: 'M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM15.5 15.5L20 20',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  info: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v6M12 7.5v.01',
  browser: 'M3.5 5.5h17v13h-17zM3.5 9.5h17M6.5 7.5h.01M9 7.5h.01',
  speed: 'M4.5 17a8 8 0 1 1 15 0M12 14l4-5M12 15.2a1.2 1.2 0 1 0 0-2.4 1.2 1.2 0 0 0 0 2.4z',
  sortAsc: 'M7 19V5M3.5 8.5L7 5l3.5 3.5M13 7h4M13 12h6M13 17h8',
  sortDesc: 'M7 5v14M3.5 15.5L7 19l3.5-3.5M13 7h8M13 12h6M13 17h4',
  all: 'M4.5 4.5h6v6h-6zM13.5 4.5h6v6h-6zM4.5 13.5h6v6h-6zM13.5 13.5h6v6h-6z',
  video: 'M3.5 6.5h12v11h-12zM15.5 10.5l5-3v9l-5-3',
  music: 'M9 18V5.5l11-2V16M9 18a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0zM20 16a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0z',
  archive: 'M4 4.5h16v4H4zM5.5 8.5v11h13v-11M10 12h4',
  program: 'M3.5 5h17v14h-17zM7 9.5l3 2.5-3 2.5M12.5 15h4.5',
  document: 'M6 3.5h8l4 4v13H6zM14 3.5v4h4M9 12h6M9 15.5h6',
  image: 'M4 5h16v14H4zM4 16l4.5-4.5 4 4 2.5-2.5 5 5M15.5 9.5h.01',
  torrent: 'M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5M5 16.5v3h14v-3',
  other: 'M6 3.5h8l4 4v13H6zM14 3.5v4h4',
};

const FILLED: Record<string, string> = {
  play: 'M7 4.8v14.4a1 1 0 0 0 1.5.9l11.2-7.2a1 1 0 0 0 0-1.7L8.5 3.9A1 1 0 0 0 7 4.8z',
  pause: 'M6 5a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1zM13 5a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1h-3a1 1 0 0 1-1-1z',
  playAll: 'M2.5 5.7v12.6a.9.9 0 0 0 1.4.7l8.1-5.4v4.7a.9.9 0 0 0 1.4.7l8.9-6.3a.9.9 0 0 0 0-1.4L13.4 5a.9.9 0 0 0-1.4.7v4.7L3.9 5a.9.9 0 0 0-1.4.7z',
  pauseAll: 'M3 5a1 1 0 0 1 1-1h2.5a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1zM9.5 5a1 1 0 0 1 1-1H13a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1h-2.5a1 1 0 0 1-1-1zM16.5 5a1 1 0 0 1 1-1H20a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1h-2.5a1 1 0 0 1-1-1z',
  palette:
    'M12 2.5a9.5 9.5 0 0 0 0 19c1.4 0 2.2-1 2.2-2.1 0-.6-.2-1-.5-1.4-.3-.4-.5-.8-.5-1.3 0-1 .8-1.7 1.8-1.7h2.2a5.3 5.3 0 0 0 5.3-5.3C22.5 6.1 17.8 2.5 12 2.5zM6.5 13a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zM9.5 8.5a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zM14.5 8.5a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zM17.5 12a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3z',
  general:
    'M4 6.5a1 1 0 0 1 1-1h8.2a2.9 2.9 0 0 1 5.6 0H19a1 1 0 0 1 0 2h-.2a2.9 2.9 0 0 1-5.6 0H5a1 1 0 0 1-1-1zM4 17.5a1 1 0 0 1 1-1h.2a2.9 2.9 0 0 1 5.6 0H19a1 1 0 0 1 0 2h-8.2a2.9 2.9 0 0 1-5.6 0H5a1 1 0 0 1-1-1z',
};

export const ICON_NAMES: readonly string[] = [
  'minimize', 'maximize', 'close', 'chevronDown', 'chevronRight', 'add', 'magnet', 'play', 'pause',
  'playAll', 'pauseAll', 'trash', 'gear', 'folder', 'open', 'link', 'copy', 'edit', 'arrowDown',
  'arrowUp', 'search', 'check', 'info', 'browser', 'palette', 'general', 'speed', 'sortAsc',
  'sortDesc', 'all', 'video', 'music', 'archive', 'program', 'document', 'image', 'torrent', 'other',
];

const made = new Map<string, SVGSVGElement>();

// An icon element (class `ic` plus `cls`), 1em square; a new element on every call.
export function icon(name: string, cls = ''): SVGSVGElement {
  const key = `${name} ${cls}`;
  let one = made.get(key);
  if (!one) made.set(key, (one = draw(name, cls)));
  return one.cloneNode(true) as SVGSVGElement;
}

function draw(name: string, cls: string): SVGSVGElement {
  const filled = FILLED[name];
  const d = filled ?? LINE[name] ?? LINE.other ?? '';
  const attrs: Record<string, string> = filled
    ? { fill: 'currentColor', 'fill-rule': 'evenodd' }
    : {
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': '1.8',
        'stroke-linecap': 'round',
        'stroke-linejoin': 'round',
      };
  return h<SVGSVGElement>(
    'svg',
    { class: `ic ${cls}`, viewBox: '0 0 24 24', width: '1em', height: '1em', 'aria-hidden': 'true', focusable: 'false', ...attrs },
    h('path', { d }),
  );
}
