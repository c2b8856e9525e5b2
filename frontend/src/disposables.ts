// Collects what a view must let go of when it goes: listeners, subscriptions, timers.
// `dispose` runs every release once, newest first; later additions run at once.

export type Release = () => void;

export class Disposables {
  #items: Release[] = [];
  #done = false;

  add(release: Release): Release {
    if (this.#done) release();
    else this.#items.push(release);
    return release;
  }

  listen<K extends keyof WindowEventMap>(target: Window, type: K, fn: (e: WindowEventMap[K]) => void, opts?: AddEventListenerOptions): void;
  listen<K extends keyof DocumentEventMap>(target: Document, type: K, fn: (e: DocumentEventMap[K]) => void, opts?: AddEventListenerOptions): void;
  listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void, opts?: AddEventListenerOptions): void;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, opts?: AddEventListenerOptions): void {
    target.addEventListener(type, fn, opts);
    this.add(() => target.removeEventListener(type, fn, opts));
  }

  timeout(fn: () => void, ms: number): void {
    const id = setTimeout(fn, ms);
    this.add(() => clearTimeout(id));
  }

  interval(fn: () => void, ms: number): void {
    const id = setInterval(fn, ms);
    this.add(() => clearInterval(id));
  }

  dispose(): void {
    this.#done = true;
    const items = this.#items.splice(0).reverse();
    for (const r of items) {
      try {
        r();
      } catch {
        // One failing release must not keep the others.
      }
    }
  }
}
