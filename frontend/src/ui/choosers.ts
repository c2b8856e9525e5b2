// The theme and language drop-downs. Both save the configuration; a new language reloads the page.

import { translateError } from '../errors.ts';
import { lang, LANGS, t } from '../i18n/index.ts';
import { saveConfig, store } from '../liststore.ts';
import { dropdown, type Dropdown } from '../widgets/dropdown.ts';

export const THEMES = ['asphalt', 'light', 'neon'] as const;
export const GRAPHS = ['classic', 'ocean', 'forest'] as const;

export function themeDropdown(onError: (text: string) => void): Dropdown<string> {
  const cur = document.documentElement.dataset.theme || 'asphalt';
  return dropdown<string>({
    id: 'theme',
    icon: 'palette',
    options: THEMES.map((v) => ({ value: v, label: t(`theme.${v}`) })),
    value: (THEMES as readonly string[]).includes(cur) ? cur : 'asphalt',
    onChange: (theme) => {
      onError('');
      saveConfig({ theme }).catch((e: unknown) => onError(translateError(e)));
    },
  });
}

export function langDropdown(onError: (text: string) => void): Dropdown<string> {
  return dropdown<string>({
    id: 'lang',
    icon: 'browser',
    options: LANGS.map((l) => ({ value: l.code, label: l.name })),
    value: store.get().config?.lang || lang(),
    onChange: (code) => {
      onError('');
      saveConfig({ lang: code }).catch((e: unknown) => onError(translateError(e)));
    },
  });
}
