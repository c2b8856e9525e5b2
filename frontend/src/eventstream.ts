// The program's events over HTTP, as a browser tab reads them: one streamed response of JSON
// lines, opened again whenever it ends, and the state of the page's link to the program that
// follows from it. Pure: the request, the waits and the outcomes come in through `StreamDeps`,
// so a test runs the back-off in milliseconds.
//
// The link is "up" while a stream is open, "lost" from the moment a stream ends, goes silent or
// cannot be opened, and "refused" once the program answers 403: the page's token is not this
// program's, and asking again would not change that, so the stream is not opened again.

export type Link = 'up' | 'lost' | 'refused';

// The wait before the next try after `failures` tries in a row failed: 1 s, 2 s, 4 s, then 5 s.
export function backoff(failures: number): number {
  return Math.min(5000, 1000 * 2 ** Math.max(0, failures));
}

// The program writes an empty object every 15 s: a stream silent for longer than this is dead
// (a machine woken from sleep, a connection dropped without a word).
export const QUIET_MS = 40_000;

export interface StreamDeps {
  // Opens the stream; rejects when the program cannot be reached.
  open(signal: AbortSignal): Promise<Response>;
  // Resolves after `ms`, or earlier when the page asks to try at once.
  sleep(ms: number): Promise<void>;
  event(name: string, data: unknown): void;
  link(state: Link): void;
  quietMs?: number;
}

// Reads one open stream to its end, handing each event on; ends early when no byte comes for
// `quietMs`.
async function read(res: Response, d: StreamDeps, abort: AbortController): Promise<void> {
  if (!res.body) return;
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  const quiet = d.quietMs ?? QUIET_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = (): void => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      abort.abort();
      reader.cancel().catch(() => {});
    }, quiet);
  };
  let buf = '';
  try {
    arm();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      arm();
      buf += value;
      let nl: number;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl).trim();
        buf = buf.slice(nl + 1);
        if (!line) continue;
        let msg: { event?: unknown; data?: unknown };
        try {
          msg = JSON.parse(line) as typeof msg;
        } catch {
          continue;
        }
        if (typeof msg.event === 'string') d.event(msg.event, msg.data);
      }
    }
  } finally {
    clearTimeout(timer);
    reader.cancel().catch(() => {});
  }
}

// Follows the program's events for as long as the page lives, or until the program refuses the
// page. Reports every change of the link and only changes.
export async function followEvents(d: StreamDeps): Promise<void> {
  let state: Link | null = null;
  const report = (s: Link): void => {
    if (s === state) return;
    state = s;
    d.link(s);
  };
  let failures = 0;
  for (;;) {
    const abort = new AbortController();
    try {
      const res = await d.open(abort.signal);
      if (res.status === 403) {
        report('refused');
        return;
      }
      if (res.ok && res.body) {
        report('up');
        failures = 0;
        await read(res, d, abort);
      } else {
        await res.body?.cancel().catch(() => {});
      }
    } catch {
      // Not reached, or the stream broke: the same as its end.
    }
    report('lost');
    await d.sleep(backoff(failures++));
  }
}
