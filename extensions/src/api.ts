// The extension API of the running browser: Firefox's promise-based `browser`, else `chrome`
// (whose calls return promises too under Manifest V3).

type Api = typeof chrome;
const scope = globalThis as { browser?: Api; chrome?: Api };

export const ext: Api = scope.browser ?? (scope.chrome as Api);

/** A localised message, or its name when the message is missing. */
export function msg(name: string, substitutions?: string | string[]): string {
  return ext.i18n.getMessage(name, substitutions) || name;
}
