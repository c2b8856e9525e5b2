/*
 * Finds interface texts by binary search in the sorted dictionary and fills their placeholders. An
 * error takes both steps: its key picks the text, its arguments become the variables, and a
 * wrapped cause is first turned into text by the same route.
 */
#include "shell/dict.h"

#include <algorithm>
#include <iterator>

namespace shell {
namespace {

constexpr size_t kEnglish = 1;
constexpr size_t kRussian = 0;

size_t langIndex(std::string_view code) {
  for (size_t i = 0; i < std::size(kLangs); ++i) {
    if (code == kLangs[i]) return i;
  }
  return kEnglish;
}

}  // namespace

std::string_view dictText(std::string_view lang, std::string_view key) {
  auto all = dictionary();
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const DictEntry& e, std::string_view k) { return e.key < k; });
  if (it == all.end() || it->key != key) return {};
  // For "de" the indexes tried are 3, 1, 0; an unknown code gives 1, 1, 0.
  for (size_t i : {langIndex(lang), kEnglish, kRussian}) {
    if (!it->text[i].empty()) return it->text[i];
  }
  return {};
}

std::string fillText(std::string_view text, const TextVars& vars) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      size_t end = text.find('}', i + 1);
      std::string_view name =
          end == std::string_view::npos ? std::string_view() : text.substr(i + 1, end - i - 1);
      bool isName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
      });
      if (isName) {
        for (const auto& [n, v] : vars) {
          if (n == name) {
            out += v;
            break;
          }
        }
        // Skips past the closing brace even when no variable matched. Values are not scanned
        // again: "{n} of {}" with n = "5" gives "5 of {}".
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string errorText(std::string_view lang, const base::Error& e) {
  std::string_view text = e.key.empty() ? std::string_view() : dictText(lang, e.key);
  if (text.empty()) return e.message;
  TextVars vars;
  bool hasText = false;
  for (const auto& a : e.args) {
    vars.emplace_back(a.name, a.value);
    hasText = hasText || a.name == "text";
  }
  // An argument named "text" takes precedence over the cause.
  if (!hasText && e.cause) vars.emplace_back("text", errorText(lang, *e.cause));
  return fillText(text, vars);
}

}  // namespace shell
