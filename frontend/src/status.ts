// Labels and style classes of download states. Pure: no DOM.

import { t } from './i18n/index.ts';
import type { Status } from './types.ts';

// In the order of the status column's sorting.
export const STATUSES: readonly Status[] = ['active', 'queued', 'paused', 'done', 'error', 'seeding'];

export function statusClass(s: string): string {
  return STATUSES.includes(s as Status) ? `st-${s}` : 'st-queued';
}

export function statusRank(s: string): number {
  const i = STATUSES.indexOf(s as Status);
  return i < 0 ? STATUSES.length : i;
}

export function statusLabel(s: string): string {
  return t(`status.${s}`);
}

// Empty for no phase.
export function phaseLabel(p: string | undefined): string {
  return p ? t(`phase.${p}`) : '';
}
