#pragma once
// The shell's own texts (tray, notices, child-window titles, the torrent file dialog, two error
// texts) in the six interface languages, and the formatting of byte counts for them. Pure
// functions: any thread, no locks.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

// "ru", "en", "es", "de", "fr", "it"; "en" is the fallback.
inline constexpr const char* kLangs[] = {"ru", "en", "es", "de", "fr", "it"};

// Whether `code` is exactly one of kLangs.
bool knownLang(std::string_view code);

// The language of the user's session: the first usable of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG ("C" and "POSIX" are not usable), lower-cased; its first two letters
// when they are one of kLangs, else "en". Reads the environment.
std::string systemLang();

// `candidate` when it is one of kLangs (for example the Lang setting or a --lang= value), else
// systemLang().
std::string resolveLang(std::string_view candidate);

using TextArg = std::variant<int64_t, std::string>;

// The text of `key` in `lang`, else in English, else "". With arguments, each "%d" and "%s" of
// the text takes the next argument in order (an integer in decimal, a text as it is) and "%%"
// becomes "%"; without arguments the text is returned unchanged.
std::string txt(std::string_view lang, std::string_view key, const std::vector<TextArg>& args = {});

// n with a unit of the language's "units", as the pages show sizes (frontend/src/format.ts):
// "512 B" below 1024, otherwise the value divided by 1024 until below 1024 (stopping at the fifth
// unit), with one decimal below 100 and rounded to a whole number from there: "1.5 MB", "100 KB",
// "2048 TB".
std::string humanBytes(std::string_view lang, int64_t n);

}  // namespace shell
