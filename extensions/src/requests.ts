// Recent page requests as the browser's request events show them, so that a download started by
// a form post can be handed over with its method, headers and body.

/** A request body as the browser's request events give it. */
export interface RequestBodyLike {
  error?: string;
  formData?: Record<string, string[] | undefined>;
  raw?: Array<{ bytes?: ArrayBuffer; file?: string }>;
}

export interface SeenRequest {
  url: string;
  method: string;
  headers: Array<[string, string]>;
  body?: RequestBodyLike;
  time: number;
}

/** A body replayable by the program, or the reason it is not. */
export type Replay =
  | { ok: true; bytes: Uint8Array; contentType: string }
  | { ok: false; reason: 'too-large' | 'not-replayable' };

/** The largest body handed over; the program reads at most 1 MiB of JSON per download. */
export const maxBodyBytes = 512 * 1024;

/** A bounded, time-limited log of requests keyed by the browser's request id. */
export class RequestLog {
  private readonly entries = new Map<string, SeenRequest>();

  constructor(
    private readonly maxEntries = 64,
    private readonly maxAgeMs = 120_000,
    private readonly now: () => number = Date.now,
  ) {}

  noteRequest(requestId: string, url: string, method: string, body?: RequestBodyLike): void {
    this.prune();
    this.entries.delete(requestId);
    const entry: SeenRequest = { url, method: method.toUpperCase(), headers: [], time: this.now() };
    if (body) entry.body = body;
    this.entries.set(requestId, entry);
    while (this.entries.size > this.maxEntries) {
      const oldest = this.entries.keys().next().value;
      if (oldest === undefined) break;
      this.entries.delete(oldest);
    }
  }

  noteHeaders(requestId: string, headers: ReadonlyArray<{ name: string; value?: string }>): void {
    const entry = this.entries.get(requestId);
    if (entry) entry.headers = headers.map((h) => [h.name, h.value ?? '']);
  }

  /** The newest request for the first of the links that has one. */
  find(urls: ReadonlyArray<string>): SeenRequest | undefined {
    this.prune();
    const all = [...this.entries.values()].reverse();
    for (const url of urls) {
      if (url === '') continue;
      const hit = all.find((e) => e.url === url);
      if (hit) return hit;
    }
    return undefined;
  }

  private prune(): void {
    const limit = this.now() - this.maxAgeMs;
    for (const [id, e] of this.entries) {
      if (e.time >= limit) break;
      this.entries.delete(id);
    }
  }
}

function headerValue(headers: ReadonlyArray<readonly [string, string]>, name: string): string {
  const hit = headers.find(([n]) => n.toLowerCase() === name);
  return hit ? hit[1] : '';
}

/**
 * The bytes of a seen request's body for replaying it. Form fields come back form-encoded;
 * multipart forms are not replayable (their files are not exposed), nor are raw parts that name
 * a file instead of carrying bytes.
 */
export function replayBody(req: SeenRequest): Replay {
  const contentType = headerValue(req.headers, 'content-type');
  const body = req.body;
  if (!body) return { ok: true, bytes: new Uint8Array(0), contentType };
  if (body.error) return { ok: false, reason: 'not-replayable' };
  let bytes: Uint8Array;
  if (body.formData) {
    if (contentType !== '' && !/^application\/x-www-form-urlencoded/i.test(contentType)) {
      return { ok: false, reason: 'not-replayable' };
    }
    const params = new URLSearchParams();
    for (const [name, values] of Object.entries(body.formData)) {
      for (const v of values ?? []) params.append(name, v);
    }
    bytes = new TextEncoder().encode(params.toString());
    return bytes.length > maxBodyBytes
      ? { ok: false, reason: 'too-large' }
      : { ok: true, bytes, contentType: contentType || 'application/x-www-form-urlencoded' };
  }
  const parts: Uint8Array[] = [];
  let total = 0;
  for (const part of body.raw ?? []) {
    if (!part.bytes) return { ok: false, reason: 'not-replayable' };
    const p = new Uint8Array(part.bytes);
    total += p.length;
    if (total > maxBodyBytes) return { ok: false, reason: 'too-large' };
    parts.push(p);
  }
  bytes = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return { ok: true, bytes, contentType };
}
