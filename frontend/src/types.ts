// The records the program hands to the pages, with their JSON keys.

export type Kind = 'http' | 'torrent';
export type Status = 'queued' | 'active' | 'paused' | 'done' | 'error' | 'seeding';
export type Phase = '' | 'connecting' | 'merging' | 'metadata' | 'moving';

export interface Point {
  t: number;
  i: number;
  o: number;
}

export interface SegView {
  s: number;
  e: number;
  d: number;
  a: boolean;
}

export interface TFile {
  path: string;
  size: number;
  done: number;
  wanted: boolean;
}

export interface View {
  id: string;
  kind: Kind;
  name: string;
  dir: string;
  path: string;
  url: string;
  status: Status;
  phase?: Phase;
  // The last error; while an active download waits before its next try, why it waits.
  error?: string;
  // The code of `error` and its arguments (errors.ts), when it has one.
  errorCode?: string;
  errorArgs?: Record<string, unknown> | null;
  // While an active download waits before its next try: the Unix time (whole seconds) of that
  // try; absent or 0 otherwise.
  retryAt?: number;
  category: string;
  size: number;
  done: number;
  speed: number;
  upSpeed: number;
  uploaded: number;
  eta: number;
  added: number;
  finished: number;
  resumable: boolean;
  probed: boolean;
  conns: number;
  peers: number;
  seeds: number;
  segments?: SegView[];
  files?: TFile[];
  host: string;
  referer?: string;
  // The number of the program's tick whose state the row shows.
  rev?: number;
}

export interface Detail extends View {
  hist?: Point[];
}

// One tick of the program: the downloads that changed since the previous tick (or run), the ones
// taken out of the list, the whole order when it was rearranged, and how many the list holds.
export interface Live {
  seq?: number;
  items?: View[];
  gone?: string[];
  order?: string[];
  count?: number;
  point: Point;
  down: number;
  up: number;
  active: number;
  total: { down: number; up: number };
}

export interface Config {
  downloadDir: string;
  sortByCategory: boolean;
  maxActive: number;
  segments: number;
  speedLimit: number;
  uploadLimit: number;
  retries: number;
  bridgePort: number;
  intercept: boolean;
  minSizeKB: number;
  skipExts: string;
  askOnAdd: boolean;
  proxyType: string;
  proxyHost: string;
  proxyPort: number;
  proxyUser: string;
  proxyPass: string;
  proxyPeersDirect: boolean;
  torrentPort: number;
  seedAfter: boolean;
  dht: boolean;
  notify: boolean;
  noDeleteConfirm: boolean;
  noCancelConfirm: boolean;
  cancelDeleteFile: boolean;
  closeToTray: boolean;
  startMinimized: boolean;
  lang: string;
  noUpdateCheck: boolean;
  winMode: string;
  doneMode: string;
  theme: string;
  graph: string;
}

export interface TorrentInfo {
  name: string;
  size: number;
  infoHash: string;
  files: TFile[];
}

// `data` is the torrent file as base64 text; the pages pass it back untouched.
export interface TorrentFile {
  data: string;
  info: TorrentInfo;
}

// One folder's sub-folders, as ListFolders answers; `parent` is empty at the root.
export interface FolderList {
  path: string;
  parent: string;
  folders: string[];
}

export interface AddRequest {
  url?: string;
  name?: string;
  dir?: string;
  paused?: boolean;
  referer?: string;
  cookies?: string;
  userAgent?: string;
  torrentData?: string;
  wanted?: boolean[];
}

export interface Info {
  version: string;
  build: string;
  buildTime: string;
  dataDir: string;
  extensions: string;
  bridgeErr: string;
  seen: Record<string, number>;
}

export interface UpdateInfo {
  updateAvailable?: boolean;
  version?: string;
  page?: string;
  [key: string]: unknown;
}

// The mode map of `Mode`: strings only.
export interface ModeMap {
  mode?: string;
  kind?: string;
  theme?: string;
  graph?: string;
  lang?: string;
  id?: string;
  done?: string;
  debug?: string;
  [key: string]: string | undefined;
}
