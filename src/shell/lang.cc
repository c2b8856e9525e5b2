/*
 * Reads the interface language from the environment and turns dictionary texts and byte counts
 * into display strings. A language resolved here is passed back in by the caller, since nothing is
 * stored between calls. Sizes and rates share one scaling routine and differ only in the
 * dictionary key that names their units.
 */
#include "shell/lang.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace shell {
namespace {

// The dictionary text is a space-separated unit list, smallest first. 1572864 is divided twice,
// giving 1.5 with the third unit.
std::string scaled(std::string_view lang, const char* key, int64_t n) {
  std::vector<std::string> units;
  std::istringstream in{std::string(dictText(lang, key))};
  for (std::string u; in >> u;) units.push_back(u);
  // An empty text still needs one entry, because units[0] is read below.
  if (units.empty()) units.push_back("");
  double v = static_cast<double>(n);
  size_t i = 0;
  while (std::fabs(v) >= 1024 && i + 1 < units.size()) {
    v /= 1024;
    ++i;
  }
  if (i == 0) return std::to_string(n) + " " + units[0];
  char buf[64];
  if (std::fabs(v) < 100) {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[i].c_str());
  } else {
    // round() takes halves away from zero, so 102912 bytes (100.5) show as 101; printf alone would
    // give 100.
    std::snprintf(buf, sizeof buf, "%.0f %s", std::round(v), units[i].c_str());
  }
  return buf;
}

}  // namespace

bool knownLang(std::string_view code) {
  return std::find(std::begin(kLangs), std::end(kLangs), code) != std::end(kLangs);
}

std::string systemLang() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string value(v);
    value = value.substr(0, value.find(':'));
    // An unusable value passes the turn to the next variable.
    if (value.empty() || value == "C" || value == "POSIX" || value.starts_with("C.")) continue;
    std::string code = value.substr(0, 2);
    for (char& ch : code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The first usable variable decides: an unsupported language there gives "en" without trying
    // the rest.
    return code.size() == 2 && knownLang(code) ? code : "en";
  }
  return "en";
}

std::string resolveLang(std::string_view candidate) {
  return knownLang(candidate) ? std::string(candidate) : systemLang();
}

std::string txt(std::string_view lang, std::string_view key, const TextVars& vars) {
  std::string_view text = dictText(lang, key);
  return vars.empty() ? std::string(text) : fillText(text, vars);
}

std::string humanBytes(std::string_view lang, int64_t n) {
  return scaled(lang, "units.bytes", n);
}

std::vector<std::string> categoryFolderNames(std::string_view lang, std::string_view category) {
  std::string key = "cat.";
  key += category;
  std::vector<std::string> names;
  auto add = [&](std::string_view l) {
    std::string name(dictText(l, key));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  };
  add(lang);
  // This reaches `lang` again; the search in `add` drops the repeat.
  for (const char* l : kLangs) add(l);
  return names;
}

std::string humanRate(std::string_view lang, int64_t n) {
  return scaled(lang, "units.rates", n);
}

}  // namespace shell
