#pragma once
// The shell's own texts (tray, notices, child-window titles, the torrent file dialog, headless
// lines, errors) in the interface language, from the pages' dictionary (shell/dict.h), and the
// formatting of byte counts for them. Pure functions: any thread, no locks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dict.h"

namespace shell {

// Whether `code` is exactly one of kLangs.
bool knownLang(std::string_view code);

// The language of the user's session: the first usable of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG ("C" and "POSIX" are not usable), lower-cased; its first two letters
// when they are one of kLangs, else "en". Reads the environment.
std::string systemLang();

// `candidate` when it is one of kLangs (for example the Lang setting or a --lang= value), else
// systemLang().
std::string resolveLang(std::string_view candidate);

// The dictionary's text of `key` in `lang` (dictText); with `vars`, its {name} placeholders
// filled (fillText), without them the text unchanged.
std::string txt(std::string_view lang, std::string_view key, const TextVars& vars = {});

// n with a unit of the language's "units.bytes", as the pages show sizes (frontend/src/format.ts):
// "512 B" below 1024, otherwise the value divided by 1024 until below 1024 (stopping at the fifth
// unit), with one decimal below 100 and rounded to a whole number from there: "1.5 MB", "100 KB",
// "2048 TB". Negative counts are scaled by their size.
std::string humanBytes(std::string_view lang, int64_t n);

// The names of a category's folder ("video", …): its name in `lang` (the dictionary's "cat.<key>"),
// then its names in the other languages, each once.
std::vector<std::string> categoryFolderNames(std::string_view lang, std::string_view category);

// A rate of n bytes a second with a unit of "units.rates": "1.5 MB/s".
std::string humanRate(std::string_view lang, int64_t n);

}  // namespace shell
