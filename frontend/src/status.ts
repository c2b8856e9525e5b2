// Labels and style classes of download states, and what a download waiting for its next try
// says. Pure: no DOM.

import { translateError } from './errors.ts';
import { fmtDuration } from './format.ts';
import { locale, t } from './i18n/index.ts';
import type { Status, View } from './types.ts';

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

// Whether an active download is waiting before its next try (or for the network): the engine
// gives it an error, and the time of the try when there is one.
export function waiting(v: Pick<View, 'status' | 'error' | 'retryAt'>): boolean {
  return v.status === 'active' && (!!v.error || (v.retryAt ?? 0) > 0);
}

// What a waiting download says, as a sentence: its error in the interface language and the
// time left to its next try ("Could not find server x — retrying in 12 s"); empty when it does
// not wait. `now` is the current Unix time in seconds.
export function waitText(v: Pick<View, 'status' | 'error' | 'errorCode' | 'errorArgs' | 'retryAt'>, now = Date.now() / 1000): string {
  if (!waiting(v)) return '';
  const raw = translateError(v);
  const error = raw.charAt(0).toLocaleUpperCase(locale()) + raw.slice(1);
  const at = v.retryAt ?? 0;
  if (!(at > 0)) return error;
  const left = Math.ceil(at - now);
  if (!error) return left > 0 ? t('retry.bare', { t: fmtDuration(left) }) : t('status.retrying');
  return left > 0 ? t('retry.in', { error, t: fmtDuration(left) }) : t('retry.now', { error });
}

// The status pill of a waiting download: the time left to its next try ("Retry in 12 s"), or
// "Retrying" when no time is set or it has come; empty when it does not wait.
export function waitLabel(v: Pick<View, 'status' | 'error' | 'errorCode' | 'errorArgs' | 'retryAt'>, now = Date.now() / 1000): string {
  if (!waiting(v)) return '';
  const left = Math.ceil((v.retryAt ?? 0) - now);
  return (v.retryAt ?? 0) > 0 && left > 0 ? t('retry.pill', { t: fmtDuration(left) }) : t('status.retrying');
}
