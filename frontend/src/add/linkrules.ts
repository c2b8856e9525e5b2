// What the add-links dialog reads from its text: pure, no DOM.

// A link the dialog passes on: http, https or magnet, letter case ignored. The program checks
// the rest.
export function isLink(s: string): boolean {
  return /^(https?:\/\/|magnet:\?)/i.test(s);
}

// The links among the words of a text (the clipboard's), one per line; "" when none.
export function linksIn(text: string): string {
  return text.split(/\s+/).filter(isLink).join('\n');
}

// The non-empty lines of the links field, trimmed.
export function linkLines(text: string): string[] {
  return text.split('\n').map((l) => l.trim()).filter(Boolean);
}

// The name field is offered only for one link that is not a magnet link.
export function nameApplies(text: string): boolean {
  const lines = linkLines(text);
  return lines.length <= 1 && !/^magnet:/i.test(lines[0] ?? '');
}

// The first line that is not a link, or undefined when all are.
export function firstNonLink(lines: readonly string[]): string | undefined {
  return lines.find((l) => !isLink(l));
}
