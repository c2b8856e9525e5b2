// The press-outside closer: from the next turn of the event loop, a mouse press anywhere outside
// `el` (and `anchor`) stops the watch and calls `close`; a press seen after `el` left the page
// stops the watch without calling it. Returns the means to stop watching.

export function onPressOutside(el: Element, close: () => void, anchor?: Element | null): () => void {
  let active = true;
  const handler = (e: MouseEvent) => {
    if (!el.isConnected) {
      stop();
      return;
    }
    const target = e.target as Node | null;
    if (target && (el.contains(target) || anchor?.contains(target))) return;
    stop();
    close();
  };
  const timer = setTimeout(() => {
    if (active) document.addEventListener('mousedown', handler, true);
  }, 0);
  function stop(): void {
    active = false;
    clearTimeout(timer);
    document.removeEventListener('mousedown', handler, true);
  }
  return stop;
}
