#pragma once
// The interface dictionary of the pages (frontend/src/i18n), compiled into the program, so that
// the shell's own texts (tray, notices, window titles, headless lines) and the errors it shows
// come from the same six tables as the pages'. Pure functions: any thread, no locks.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace shell {

// "ru", "en", "es", "de", "fr", "it"; "en" is the fallback.
inline constexpr const char* kLangs[] = {"ru", "en", "es", "de", "fr", "it"};

struct DictEntry {
  std::string_view key;
  std::array<std::string_view, 6> text;  // in the order of kLangs; empty where a table lacks it
};

// Every entry, sorted by key: generated from the tables by frontend/tools/dict.ts. A plural
// record is its "other" text, a list of units its five units separated by blanks.
std::span<const DictEntry> dictionary();

// Values of a text's {name} placeholders.
using TextVars = std::vector<std::pair<std::string, std::string>>;

// The text of `key` in `lang`, else in English, else in Russian; empty when no table has it.
std::string_view dictText(std::string_view lang, std::string_view key);

// `text` with each {name} taking its value from `vars`, or nothing when `vars` has none.
std::string fillText(std::string_view text, const TextVars& vars);

// An error in `lang`: the dictionary's text of its code with its arguments, a wrapped cause
// filling "text" in its own turn; the error's text as it is when it has no code or the
// dictionary lacks it.
std::string errorText(std::string_view lang, const base::Error& e);

}  // namespace shell
