// Keyboard use of an open popup menu: the first enabled entry takes the focus; Up, Down, Home
// and End move it among the enabled entries; Escape and Tab call `close`. Returns the means to
// stop listening.

export function menuKeys(panel: HTMLElement, close: () => void): () => void {
  const items = (): HTMLButtonElement[] => [...panel.querySelectorAll<HTMLButtonElement>('.pm-item:not(:disabled)')];
  const onKey = (e: KeyboardEvent): void => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % list.length;
    else if (e.key === 'ArrowUp') next = at <= 0 ? list.length - 1 : at - 1;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = list.length - 1;
    else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    } else return;
    e.preventDefault();
    e.stopPropagation();
    list[next]?.focus();
  };
  panel.addEventListener('keydown', onKey);
  queueMicrotask(() => items()[0]?.focus({ preventScroll: true }));
  return () => panel.removeEventListener('keydown', onKey);
}
