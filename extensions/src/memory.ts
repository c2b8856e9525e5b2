// Downloads the extension left to the browser, so that it does not catch them a second time.

export class LetThrough {
  private readonly ids = new Set<number>();
  private readonly urls = new Map<string, number>();

  constructor(
    private readonly urlTtlMs = 60_000,
    private readonly now: () => number = Date.now,
  ) {}

  /** Remembers a browser download id for the rest of the session. */
  letId(id: number): void {
    this.ids.add(id);
  }

  /** Remembers a link whose next browser download, within the time limit, is let through. */
  letUrl(url: string): void {
    this.urls.set(url, this.now() + this.urlTtlMs);
  }

  /**
   * Whether a new browser download was let through; a remembered link matches once and its
   * download's id is remembered instead.
   */
  passes(id: number, urls: ReadonlyArray<string>): boolean {
    if (this.ids.has(id)) return true;
    const now = this.now();
    for (const [url, until] of this.urls) {
      if (until < now) this.urls.delete(url);
    }
    for (const url of urls) {
      if (url !== '' && this.urls.has(url)) {
        this.urls.delete(url);
        this.ids.add(id);
        return true;
      }
    }
    return false;
  }
}
