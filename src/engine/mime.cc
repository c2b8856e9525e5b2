/*
 * Answers two lookups used in naming files, extension to category and media type to extension,
 * from hash tables held in function-local statics. A table is built by the first call that needs
 * it, while concurrent callers wait, and is only read after that. The system file is opened only
 * once a type missing from the built-in table is asked for.
 */
#include "engine/mime.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/mediatype.h"

namespace engine {
namespace {

const std::unordered_map<std::string_view, std::string_view>& extensionTable() {
  static const auto table = [] {
    const std::pair<std::string_view, std::string_view> groups[] = {
        {"video", "mp4 mkv avi mov wmv flv webm m4v mpg mpeg ts 3gp vob m2ts"},
        {"music", "mp3 flac wav aac ogg m4a wma opus ape alac aiff"},
        {"archive", "zip rar 7z tar gz bz2 xz zst iso img cab tgz lz lzma"},
        {"program", "exe msi msix appx apk dmg pkg deb rpm bat cmd ps1 jar appimage"},
        {"document",
         "pdf doc docx xls xlsx ppt pptx odt ods odp txt rtf csv epub djvu fb2 md xml json"},
        {"image", "jpg jpeg png gif bmp webp svg tif tiff ico heic psd raw"},
    };
    // Keys and values are views into the string literals above, which outlive the local array, so
    // they stay valid after the lambda returns.
    std::unordered_map<std::string_view, std::string_view> t;
    for (auto [category, list] : groups) {
      while (!list.empty()) {
        size_t sp = std::min(list.find(' '), list.size());
        t.emplace(list.substr(0, sp), category);
        // The last word has no space after it, so sp equals the size; the clamp then empties the
        // list and ends the loop.
        list.remove_prefix(std::min(sp + 1, list.size()));
      }
    }
    return t;
  }();
  return table;
}

// Type → the first extension (with its dot) in byte order that /etc/mime.types lists for it.
const std::unordered_map<std::string, std::string>& systemMimeTable() {
  static const auto table = [] {
    std::unordered_map<std::string, std::string> t;
    // If the file cannot be opened, the first getline fails and the table stays empty for the life
    // of the process.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type;
      if (!(fields >> type) || type.starts_with('#')) continue;
      auto mt = parseMediaType(type);
      if (!mt) continue;
      std::string ext;
      while (fields >> ext && !ext.starts_with('#')) {
        ext = "." + ext;
        auto [it, fresh] = t.emplace(mt->type, ext);
        // For "image/jpeg jpeg jpg jpe", .jpeg is stored, .jpg sorts after it and is ignored, and
        // .jpe replaces it.
        if (!fresh && ext < it->second) it->second = ext;
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string_view categoryOfExtension(std::string_view ext) {
  const auto& table = extensionTable();
  auto it = table.find(ext);
  return it == table.end() ? std::string_view() : it->second;
}

std::string extensionOfType(std::string_view type) {
  static const std::unordered_map<std::string_view, std::string_view> kFixed = {
      {"video/mp4", ".mp4"},
      {"audio/mpeg", ".mp3"},
      {"application/pdf", ".pdf"},
      {"application/zip", ".zip"},
      {"application/x-bittorrent", ".torrent"},
      {"text/plain", ""},
      {"application/octet-stream", ""},
      {"binary/octet-stream", ""},
  };
  // A match with an empty extension also ends the search, so text/plain never takes one from the
  // system table.
  if (auto it = kFixed.find(type); it != kFixed.end()) return std::string(it->second);
  const auto& system = systemMimeTable();
  if (auto it = system.find(std::string(type)); it != system.end()) return it->second;
  return {};
}

}  // namespace engine
