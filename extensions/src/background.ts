// Background of the extension: notices browser downloads, asks the program whether it wants
// them, hands them over and stops the browser's own copy only once the program has taken it.
//
// Chromium browsers hold a new download at filename determination until the answer is in, so
// that a download left to the browser goes on unchanged. Firefox has no such hold: a download
// it announces is paused while the program decides, and resumed (or started again, when the
// server cannot resume) when the browser is to keep it.

import { ext, msg } from './api.ts';
import { add, ping } from './bridge.ts';
import { browserKey, currentSigns } from './browserkey.ts';
import { buildCatch, cookieHeader, type Catch } from './catchbody.ts';
import { LetThrough } from './memory.ts';
import type { AddOutcome, PingReply } from './reply.ts';
import { RequestLog, replayBody, type RequestBodyLike } from './requests.ts';
import { baseName, catchableUrl, keepInBrowser } from './rules.ts';
import { getPort } from './settings.ts';

type DownloadItem = chrome.downloads.DownloadItem & { cookieStoreId?: string };

const browser = browserKey(currentSigns());
const requests = new RequestLog();
const letThrough = new LetThrough();
const inHand = new Set<number>();
const menuId = 'ostrel-force';
const pingAlarm = 'ostrel-ping';
const pingEveryMinutes = 5;

/** The program's last answer to a ping: null when it did not answer, undefined before asking. */
let lastReply: PingReply | null | undefined;

// ---- contact with the program ----

async function pingNow(): Promise<{ port: number; reply: PingReply | null }> {
  const port = await getPort();
  const reply = await ping(port, browser);
  lastReply = reply;
  void showState(reply);
  try {
    await ext.storage.local.set({ lastPing: Date.now() });
  } catch {
    // Storage is only a hint for the next start.
  }
  return { port, reply };
}

async function showState(reply: PingReply | null): Promise<void> {
  const action = ext.action ?? (ext as unknown as { browserAction?: typeof chrome.action }).browserAction;
  if (!action) return;
  const title = !reply
    ? msg('stateOffline')
    : reply.intercept
      ? msg('stateOnline', reply.version)
      : msg('stateNoIntercept', reply.version);
  try {
    await action.setTitle({ title: `${msg('extName')}: ${title}` });
    await action.setBadgeText({ text: reply ? '' : '×' });
    await action.setBadgeBackgroundColor({ color: '#9e9e9e' });
  } catch {
    // A missing badge is no failure.
  }
}

function notify(message: string): void {
  const options: chrome.notifications.NotificationCreateOptions = {
    type: 'basic',
    iconUrl: ext.runtime.getURL('icons/icon-128.png'),
    title: msg('extName'),
    message,
  };
  try {
    void Promise.resolve(ext.notifications.create(options)).catch(() => undefined);
  } catch {
    // Notices are best effort.
  }
}

async function cookiesFor(url: string, storeId?: string): Promise<string> {
  const query: chrome.cookies.GetAllDetails = { url };
  if (storeId) query.storeId = storeId;
  try {
    return cookieHeader(await ext.cookies.getAll(query));
  } catch {
    // Firefox with first-party isolation insists on a first-party domain.
    try {
      const all = { ...query, firstPartyDomain: null } as unknown as chrome.cookies.GetAllDetails;
      return cookieHeader(await ext.cookies.getAll(all));
    } catch {
      return '';
    }
  }
}

/** The cookie store of a download: Firefox names it; Chromium's private store is "1". */
function storeOf(item: { cookieStoreId?: string; incognito?: boolean }): string | undefined {
  if (item.cookieStoreId) return item.cookieStoreId;
  return item.incognito ? '1' : undefined;
}

// ---- page requests, for downloads started by a form post ----

const requestTypes = ['main_frame', 'sub_frame', 'other'] as chrome.webRequest.ResourceType[];

function ownRequest(d: { tabId: number; initiator?: string; originUrl?: string }): boolean {
  if (d.tabId < 0) return true;
  const from = d.initiator ?? d.originUrl ?? '';
  return from.startsWith(ext.runtime.getURL(''));
}

try {
  ext.webRequest.onBeforeRequest.addListener(
    (d) => {
      if (ownRequest(d)) return undefined;
      requests.noteRequest(d.requestId, d.url, d.method, (d.requestBody ?? undefined) as RequestBodyLike | undefined);
      return undefined;
    },
    { urls: ['http://*/*', 'https://*/*'], types: requestTypes },
    ['requestBody'],
  );
  ext.webRequest.onSendHeaders.addListener(
    (d) => {
      if (d.requestHeaders) requests.noteHeaders(d.requestId, d.requestHeaders);
    },
    { urls: ['http://*/*', 'https://*/*'], types: requestTypes },
    ['requestHeaders'],
  );
} catch {
  // Without request events downloads are handed over as plain GET requests.
}

// ---- catching browser downloads ----

function linksOf(item: DownloadItem): string[] {
  return [item.finalUrl ?? '', item.url].filter((u) => u !== '');
}

/** Whether the program's last known settings would take the download; unknown ones would. */
function likelyWanted(item: DownloadItem): boolean {
  if (lastReply === undefined) return true;
  if (lastReply === null) return false;
  const size = [item.totalBytes, item.fileSize].find((n) => n > 0) ?? 0;
  const offered = { url: item.finalUrl || item.url, filename: baseName(item.filename ?? ''), size };
  return keepInBrowser(lastReply, offered) === null;
}

/** Quick tests before anything waits: false leaves the download to the browser at once. */
function worthAsking(item: DownloadItem): boolean {
  if (inHand.has(item.id)) return false;
  if (letThrough.passes(item.id, linksOf(item))) return false;
  if (item.byExtensionId && item.byExtensionId === ext.runtime.id) return false;
  if (item.state !== 'in_progress') return false;
  return catchableUrl(item.finalUrl || item.url);
}

type Verdict = 'program' | 'browser';

/** How the download was requested, where it was not a plain GET: needed to start it again. */
interface Posted {
  method: string;
  body: Uint8Array;
  contentType: string;
}

const posted = new Map<number, Posted>();

/** The download as the browser sees it now: Firefox learns the size after announcing it. */
async function refreshed(item: DownloadItem): Promise<DownloadItem> {
  try {
    const [now] = await ext.downloads.search({ id: item.id });
    if (!now) return item;
    // Chromium reports no file name while it waits for one; keep the proposed one.
    return {
      ...item,
      ...now,
      filename: now.filename || item.filename,
      mime: now.mime || item.mime,
      referrer: now.referrer || item.referrer,
    };
  } catch {
    return item;
  }
}

/**
 * The hand-over record for a download the program wants under its settings, or null when the
 * download stays in the browser (program not running, settings, a body that cannot be replayed).
 */
async function prepare(first: DownloadItem): Promise<{ port: number; record: Catch } | null> {
  const { port, reply } = await pingNow();
  if (!reply) return null;
  const item = await refreshed(first);
  // Finished already (Firefox, small files): it is the browser's.
  if (item.state === 'complete') return null;
  const url = item.finalUrl || item.url;
  const size = [item.totalBytes, item.fileSize, first.totalBytes, first.fileSize];
  const filename = baseName(item.filename ?? '');
  if (keepInBrowser(reply, { url, filename, size: size.find((n) => n > 0) ?? 0 }) !== null) {
    return null;
  }

  const seen = requests.find(linksOf(item));
  let method = 'GET';
  let headers: Array<[string, string]> = [];
  let body: Uint8Array | null = null;
  let referrer = item.referrer ?? '';
  if (seen) {
    method = seen.method;
    headers = seen.headers;
    referrer ||= headers.find(([n]) => n.toLowerCase() === 'referer')?.[1] ?? '';
    if (method !== 'GET' && method !== 'HEAD') {
      const replay = replayBody(seen);
      if (!replay.ok) return null;
      body = replay.bytes;
      posted.set(item.id, { method, body, contentType: replay.contentType });
      if (replay.contentType && !headers.some(([n]) => n.toLowerCase() === 'content-type')) {
        headers = [...headers, ['Content-Type', replay.contentType]];
      }
    }
  }

  const record = buildCatch({
    url,
    filename,
    referrer,
    cookies: await cookiesFor(url, storeOf(item)),
    userAgent: navigator.userAgent,
    sizes: size,
    mime: item.mime ?? '',
    browser,
    method,
    headers,
    body,
  });
  return { port, record };
}

/** What the program's answer means for the browser's copy. */
function verdictOf(outcome: AddOutcome): Verdict {
  switch (outcome.kind) {
    case 'accepted':
      return 'program';
    case 'failed':
      // The program refused the download for a reason the user has to see; it does not want
      // the browser to fetch it instead.
      notify(msg('addFailed', outcome.message));
      return 'program';
    case 'fallback':
    case 'unreachable':
      return 'browser';
  }
}

async function attempt<T>(op: () => Promise<T>): Promise<boolean> {
  try {
    await op();
    return true;
  } catch {
    return false;
  }
}

/** Starts the download again in the browser when the paused one cannot go on. */
async function restartInBrowser(item: DownloadItem): Promise<void> {
  const url = item.finalUrl || item.url;
  // Cancelling removes what the stuck download left on disk (its partial file and the
  // placeholder under the final name), so the new one gets the name and nothing is left over.
  await attempt(() => ext.downloads.cancel(item.id));
  await attempt(() => ext.downloads.erase({ id: item.id }));
  letThrough.letUrl(url);
  const options: chrome.downloads.DownloadOptions = { url, saveAs: false };
  const name = baseName(item.filename ?? '');
  if (name !== '') options.filename = name;
  if (item.incognito) (options as { incognito?: boolean }).incognito = true;
  const post = posted.get(item.id);
  if (post) {
    options.method = post.method === 'POST' ? 'POST' : 'GET';
    options.body = new TextDecoder().decode(post.body);
    if (post.contentType) options.headers = [{ name: 'Content-Type', value: post.contentType }];
  }
  if (!(await attempt(() => ext.downloads.download(options)))) {
    delete options.filename;
    await attempt(() => ext.downloads.download(options));
  }
}

/**
 * Decides one download. `release` lets the browser finish it (Chromium's held filename); it is
 * called exactly once when the browser keeps the download, and not at all when it is cancelled.
 */
async function handle(item: DownloadItem, release: () => void): Promise<void> {
  inHand.add(item.id);
  let paused = false;
  try {
    let verdict: Verdict = 'browser';
    try {
      // Hold the browser's copy at once while the program is likely to want it (a fast
      // download may finish while the program is asked), else only once it is handed over:
      // Firefox starts a download again when it cannot resume it.
      if (likelyWanted(item)) paused = await attempt(() => ext.downloads.pause(item.id));
      const ready = await prepare(item);
      if (ready) {
        if (!paused) paused = await attempt(() => ext.downloads.pause(item.id));
        const finished = !paused && (await refreshed(item)).state === 'complete';
        if (!finished) verdict = verdictOf(await add(ready.port, ready.record));
      }
    } catch {
      verdict = 'browser';
    }
    if (verdict === 'program') {
      await attempt(() => ext.downloads.cancel(item.id));
      await attempt(() => ext.downloads.erase({ id: item.id }));
      return;
    }
    letThrough.letId(item.id);
    release();
    if (paused && !(await attempt(() => ext.downloads.resume(item.id)))) {
      const [now] = await ext.downloads.search({ id: item.id }).catch(() => []);
      if (now && now.state !== 'complete' && !(now.state === 'in_progress' && !now.paused)) {
        await restartInBrowser(item);
      }
    }
  } finally {
    inHand.delete(item.id);
    posted.delete(item.id);
  }
}

const determining = ext.downloads.onDeterminingFilename as
  | typeof chrome.downloads.onDeterminingFilename
  | undefined;

if (determining) {
  determining.addListener((item, suggest) => {
    if (!worthAsking(item)) return undefined;
    let released = false;
    void handle(item, () => {
      if (released) return;
      released = true;
      try {
        suggest();
      } catch {
        // The browser went on by itself.
      }
    });
    return true;
  });
} else {
  ext.downloads.onCreated.addListener((item) => {
    if (!worthAsking(item)) return;
    void handle(item, () => undefined);
  });
}

// ---- the link menu: hand a link over on the user's word ----

async function forceLink(url: string, referrer: string, tab?: chrome.tabs.Tab): Promise<void> {
  const port = await getPort();
  const tabStore = tab as (chrome.tabs.Tab & { cookieStoreId?: string }) | undefined;
  const record = buildCatch({
    url,
    referrer,
    cookies: /^https?:/i.test(url)
      ? await cookiesFor(url, storeOf({ cookieStoreId: tabStore?.cookieStoreId, incognito: tab?.incognito }))
      : '',
    userAgent: navigator.userAgent,
    browser,
    force: true,
  });
  const outcome = await add(port, record);
  switch (outcome.kind) {
    case 'accepted':
      return;
    case 'fallback':
      letThrough.letUrl(url);
      await attempt(() => ext.downloads.download({ url }));
      return;
    case 'failed':
      notify(msg('addFailed', outcome.message));
      return;
    case 'unreachable':
      notify(msg('notRunning', String(port)));
      return;
  }
}

async function createMenu(): Promise<void> {
  await attempt(() => Promise.resolve(ext.contextMenus.removeAll()));
  ext.contextMenus.create({ id: menuId, title: msg('menuForce'), contexts: ['link'] }, () => {
    void ext.runtime.lastError;
  });
}

ext.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId !== menuId || !info.linkUrl) return;
  if (!/^(https?|magnet):/i.test(info.linkUrl)) return;
  void forceLink(info.linkUrl, info.frameUrl || info.pageUrl || tab?.url || '', tab);
});

// ---- keeping the program informed that the extension is there ----

ext.storage.onChanged.addListener((changes, area) => {
  if (area === 'local' && 'port' in changes) lastReply = undefined;
});

ext.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === pingAlarm) void pingNow();
});

const action = ext.action ?? (ext as unknown as { browserAction?: typeof chrome.action }).browserAction;
action?.onClicked.addListener(() => {
  void ext.runtime.openOptionsPage();
});

ext.runtime.onMessage.addListener((message: unknown, _sender, sendResponse) => {
  if ((message as { type?: string } | null)?.type !== 'ping') return undefined;
  void pingNow().then((r) => sendResponse({ port: r.port, reply: r.reply, browser }));
  return true;
});

async function start(): Promise<void> {
  void createMenu();
  if (!(await ext.alarms.get(pingAlarm).catch(() => undefined))) {
    await attempt(() =>
      Promise.resolve(ext.alarms.create(pingAlarm, { periodInMinutes: pingEveryMinutes })),
    );
  }
  const last = Number((await ext.storage.local.get('lastPing').catch(() => ({})) as { lastPing?: number }).lastPing ?? 0);
  if (Date.now() - last > 60_000) await pingNow();
}

void start();
