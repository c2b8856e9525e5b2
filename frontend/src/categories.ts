// Download categories with their colours and labels, in display order. Pure: no DOM.

import { t } from './i18n/index.ts';

export const CATEGORIES = ['video', 'music', 'archive', 'program', 'document', 'image', 'torrent', 'other'] as const;
export type Category = (typeof CATEGORIES)[number];

const COLOURS: Record<Category, string> = {
  video: '#e5684d',
  music: '#b45cff',
  archive: '#f0b43c',
  program: '#4f8ff7',
  document: '#26c6a5',
  image: '#ff5c9a',
  torrent: '#6ac427',
  other: '#9a9ba0',
};

export function category(key: string | undefined): Category {
  return (CATEGORIES as readonly string[]).includes(key ?? '') ? (key as Category) : 'other';
}

export function categoryColour(key: string | undefined): string {
  return COLOURS[category(key)];
}

export function categoryLabel(key: string | undefined): string {
  return t(`cat.${category(key)}`);
}
