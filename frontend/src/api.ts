// Typed calls of the program's bound methods that the pages use. Each returns the promise of
// `call` (host.ts): it fails with the program's error text.

import { call } from './host.ts';
import type { AddRequest, Config, Detail, FolderList, Info, ModeMap, Point, TorrentFile, TorrentInfo, UpdateInfo, View } from './types.ts';

// A result that may come as JSON text or as a record.
function record<T>(v: unknown): T {
  return (typeof v === 'string' ? JSON.parse(v) : v) as T;
}

export const api = {
  Mode: () => call<ModeMap | null>('Mode'),
  GetConfig: () => call<Config | null>('GetConfig'),
  SetConfig: (c: Config) => call<null>('SetConfig', c),
  List: () => call<View[] | null>('List'),
  History: () => call<Point[] | null>('History'),
  // One download whole, with its ranges or files and its history; null once it is gone.
  Detail: (id: string) => call<Detail | null>('Detail', id),
  Add: (r: AddRequest) => call<null>('Add', r),
  Pause: (ids: string[]) => call<null>('Pause', ids),
  Resume: (ids: string[]) => call<null>('Resume', ids),
  PauseAll: () => call<null>('PauseAll'),
  ResumeAll: () => call<null>('ResumeAll'),
  Remove: (ids: string[], withFiles: boolean) => call<null>('Remove', ids, withFiles),
  Move: (id: string, step: -1 | 1) => call<null>('Move', id, step),
  Relocate: (ids: string[], dir: string) => call<null>('Relocate', ids, dir),
  SetURL: (id: string, url: string) => call<null>('SetURL', id, url),
  SetFileWanted: (id: string, index: number, wanted: boolean) => call<null>('SetFileWanted', id, index, wanted),
  OpenFile: (id: string) => call<null>('OpenFile', id),
  OpenFolder: (id: string) => call<null>('OpenFolder', id),
  OpenPath: (path: string) => call<null>('OpenPath', path),
  OpenURL: (url: string) => call<null>('OpenURL', url),
  ShowWin: (id: string) => call<null>('ShowWin', id),
  SelectFolder: (title: string, start: string) => call<string | null>('SelectFolder', title, start),
  PickTorrent: () => call<TorrentFile | null>('PickTorrent'),
  ReadTorrent: (path: string) => call<TorrentFile>('ReadTorrent', path),
  // The summary of a torrent file given as base64 text.
  InspectTorrent: (data: string) => call<TorrentInfo>('InspectTorrent', data),
  // The sub-folders of a folder of the machine the program runs on (the home folder for "").
  ListFolders: (path: string, hidden: boolean) => call<FolderList>('ListFolders', path, hidden),
  TestProxy: (c: Config) => call<string>('TestProxy', c),
  Autostart: () => call<boolean>('Autostart'),
  SetAutostart: (on: boolean) => call<null>('SetAutostart', on),
  Info: () => call<Info>('Info'),
  UpdateInfo: () => call<UpdateInfo | null>('UpdateInfo'),
  CheckUpdate: () => call<UpdateInfo>('CheckUpdate'),
  InstallUpdate: () => call<null>('InstallUpdate'),
  OpenBrowserPage: (browser: 'chrome' | 'edge' | 'opera' | 'yandex' | 'firefox') =>
    call<null>('OpenBrowserPage', browser),
  Hide: () => call<null>('Hide'),
  Quit: () => call<null>('Quit'),
  Log: (line: string) => call<null>('Log', line),
  AskData: async <T = Record<string, unknown>>() => record<T>(await call('AskData')),
  AskSubmit: (r: AddRequest) => call<null>('AskSubmit', r),
  AskCancel: () => call<null>('AskCancel'),
  WinDetail: async <T = Detail & { noCancelConfirm: boolean; cancelDeleteFile: boolean }>() =>
    record<T>(await call('WinDetail')),
  WinAction: (action: string) => call<null>('WinAction', action),
  WinRestore: () => call<null>('WinRestore'),
  WinClose: () => call<null>('WinClose'),
};
