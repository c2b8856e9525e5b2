// The interface dictionary: six languages, plurals by each language's rules, placeholders.
// Pure: no DOM. (Placeholder until the dictionary lands.)

export type Lang = 'ru' | 'en' | 'es' | 'de' | 'fr' | 'it';

export const LANGS: readonly { code: Lang; name: string; locale: string }[] = [
  { code: 'ru', name: 'Русский', locale: 'ru-RU' },
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'es', name: 'Español', locale: 'es-ES' },
  { code: 'de', name: 'Deutsch', locale: 'de-DE' },
  { code: 'fr', name: 'Français', locale: 'fr-FR' },
  { code: 'it', name: 'Italiano', locale: 'it-IT' },
];

let current: Lang = 'ru';

export type Vars = Record<string, string | number>;

export function t(key: string, _vars?: Vars): string {
  return key;
}
export function unitList(_key: 'units.bytes' | 'units.rates'): readonly string[] {
  return ['B', 'KB', 'MB', 'GB', 'TB'];
}
export function setLang(code: string): void {
  current = (LANGS.find((l) => l.code === code)?.code ?? 'en');
}
export function lang(): Lang {
  return current;
}
export function locale(): string {
  return LANGS.find((l) => l.code === current)?.locale ?? 'en-US';
}
export function systemLang(reported?: string): Lang {
  const two = (reported || 'en').slice(0, 2).toLowerCase();
  return LANGS.find((l) => l.code === two)?.code ?? 'en';
}
