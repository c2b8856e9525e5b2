// The shape of one language's table in the interface dictionary.

// A text per plural category of the language; `other` is always present.
export interface Plural {
  one?: string;
  few?: string;
  many?: string;
  other: string;
}

// A text (may hold {name} placeholders), a plural record, or the five unit names B…TB.
export type Entry = string | Plural | readonly string[];

export type Dict = Readonly<Record<string, Entry>>;
