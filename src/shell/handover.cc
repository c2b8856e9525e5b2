/*
 * Turns the messages between two launches into single lines of JSON and back, and puts link
 * arguments into a form that does not depend on the sender's working folder. Messages and replies
 * carry a version, checked before any other field is read; outcome lines carry none. Decoders
 * return an error for malformed input instead of throwing. Arguments pass through launchArgs for
 * file addresses and then resolvedArgs for relative torrent paths.
 */
#include "shell/handover.h"

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "engine/url.h"

namespace shell {
namespace {

using nlohmann::json;

std::string dump(const json& j) {
  // Text that is not UTF-8 (a file name in another encoding) must not throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<json> object(std::string_view line) {
  // With exceptions off, a syntax error gives a discarded value, which the next line turns into an
  // error.
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::fail("not a JSON object");
  auto v = j.find("v");
  if (v == j.end() || !v->is_number_integer()) return base::fail("v: missing or of the wrong type");
  if (v->get<int64_t>() != kHandOverVersion) {
    return base::fail("unknown version " + v->dump());
  }
  return j;
}

std::unexpected<base::Error> wrongType(const char* key) {
  return base::fail(std::string(key) + ": missing or of the wrong type");
}

}  // namespace

std::string encodeHandOver(const HandOver& h) {
  json j = {{"v", kHandOverVersion}, {"cwd", h.cwd}, {"args", h.args}};
  if (!h.open.empty()) j["open"] = h.open;
  // Written even when false, while an empty "open" or "activation" is left out; the decoder's
  // defaults make both forms read the same.
  j["wait"] = h.wait;
  if (!h.activation.empty()) j["activation"] = h.activation;
  return dump(j);
}

base::Result<HandOver> decodeHandOver(std::string_view line) {
  // Checked before parsing, so an oversized line costs no parsing work.
  if (line.size() > kHandOverLimit) {
    return base::fail("message longer than " + std::to_string(kHandOverLimit) + " bytes");
  }
  auto j = object(line);
  if (!j) return std::unexpected(j.error());
  HandOver h;
  auto cwd = j->find("cwd");
  if (cwd == j->end() || !cwd->is_string()) return wrongType("cwd");
  h.cwd = cwd->get<std::string>();
  if (h.cwd.find('\0') != std::string::npos) return base::fail("a NUL byte in cwd");
  if (!h.cwd.starts_with('/')) return base::fail("cwd is not an absolute path");
  auto args = j->find("args");
  if (args == j->end() || !args->is_array()) return wrongType("args");
  for (const auto& a : *args) {
    if (!a.is_string()) return wrongType("args");
    h.args.push_back(a.get<std::string>());
    if (h.args.back().find('\0') != std::string::npos) return base::fail("a NUL byte in args");
  }
  if (auto open = j->find("open"); open != j->end()) {
    if (!open->is_string()) return wrongType("open");
    h.open = open->get<std::string>();
  }
  if (auto wait = j->find("wait"); wait != j->end()) {
    if (!wait->is_boolean()) return wrongType("wait");
    h.wait = wait->get<bool>();
  }
  if (auto act = j->find("activation"); act != j->end()) {
    if (!act->is_string()) return wrongType("activation");
    h.activation = act->get<std::string>();
  }
  return h;
}

std::vector<std::string> resolvedArgs(const HandOver& h) {
  std::vector<std::string> out;
  for (const auto& a : h.args) {
    size_t b = a.find_first_not_of('"');
    // Strips the quotes at both ends: for "a.torrent" in quotes b is 1 and the last other
    // character is at 9, so 9 characters are kept. An argument of quotes alone becomes empty and
    // is passed on as it was.
    std::string text = b == std::string::npos ? "" : a.substr(b, a.find_last_not_of('"') - b + 1);
    // Web addresses and magnet links can end in ".torrent" too, so they are ruled out before
    // joining.
    if (engine::toLower(text).ends_with(".torrent") && !text.starts_with('/') &&
        text.find("://") == std::string::npos && !engine::toLower(text).starts_with("magnet:")) {
      std::string dir = h.cwd;
      if (!dir.ends_with('/')) dir += '/';
      out.push_back(dir + text);
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::vector<std::string> launchArgs(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    std::string lower = engine::toLower(a);
    std::string rest;
    if (lower.starts_with("file:///")) {
      rest = a.substr(7);
    } else if (lower.starts_with("file://localhost/")) {
      rest = a.substr(16);
    }
    if (!rest.empty()) {
      std::string path;
      bool bad = false;
      for (size_t i = 0; i < rest.size(); ++i) {
        // A percent sign without two hex digits after it is copied literally. In "/a%20b" the
        // digits give 32, a blank, and i moves past them.
        if (rest[i] == '%' && i + 2 < rest.size() &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
          char c = static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
          if (c == '\0') bad = true;
          path += c;
          i += 2;
        } else {
          path += rest[i];
        }
      }
      // A path with a decoded NUL would make decodeHandOver refuse the whole message, so the
      // address goes on undecoded.
      out.push_back(bad ? a : path);
      continue;
    }
    out.push_back(a);
  }
  // Decoded file paths already begin with a slash, so this step leaves them alone.
  return resolvedArgs(HandOver{.cwd = cwd, .args = std::move(out)});
}

std::string encodeReply(const HandOverReply& r) {
  json j = {{"v", kHandOverVersion}};
  if (!r.error.empty()) {
    j["error"] = r.error;
  } else {
    j["added"] = r.added;
    j["refused"] = r.refused;
    j["notes"] = r.notes;
    if (!r.address.empty()) j["address"] = r.address;
    if (r.shown) j["shown"] = true;
    if (!r.opened.empty()) j["opened"] = r.opened;
  }
  return dump(j);
}

base::Result<HandOverReply> decodeReply(std::string_view line) {
  auto j = object(line);
  if (!j) return std::unexpected(j.error());
  HandOverReply r;
  if (auto e = j->find("error"); e != j->end()) {
    if (!e->is_string()) return wrongType("error");
    r.error = e->get<std::string>();
    // An empty error means success in HandOverReply, so a refusal without a reason needs some
    // text.
    if (r.error.empty()) r.error = "refused";
    return r;
  }
  auto added = j->find("added");
  // The upper bound makes the later conversion to int exact: 2147483647 passes, 2147483648 does
  // not.
  auto count = [](const json& n) {
    return n.is_number_integer() && n.get<int64_t>() >= 0 && n.get<int64_t>() <= INT32_MAX;
  };
  if (added == j->end() || !count(*added)) {
    return wrongType("added");
  }
  r.added = added->get<int>();
  auto refused = j->find("refused");
  if (refused == j->end() || !count(*refused)) {
    return wrongType("refused");
  }
  r.refused = refused->get<int>();
  auto notes = j->find("notes");
  if (notes == j->end() || !notes->is_array()) return wrongType("notes");
  for (const auto& n : *notes) {
    if (!n.is_string()) return wrongType("notes");
    r.notes.push_back(n.get<std::string>());
  }
  // From here a value of the wrong type is ignored and the default stays, unlike the fields above,
  // which fail the whole reply.
  if (auto a = j->find("address"); a != j->end() && a->is_string())
    r.address = a->get<std::string>();
  if (auto v = j->find("shown"); v != j->end() && v->is_boolean()) r.shown = v->get<bool>();
  if (auto o = j->find("opened"); o != j->end() && o->is_string()) r.opened = o->get<std::string>();
  return r;
}

std::string encodeOutcome(const Outcome& o) {
  return dump(json{{o.done ? "done" : "failed", o.text}});
}

base::Result<Outcome> decodeOutcome(std::string_view line) {
  json j = json::parse(line, nullptr, false);
  // A line that does not parse is not an object either, so it ends here too. Exactly one key is
  // allowed, which rules out a line saying both "done" and "failed".
  if (!j.is_object() || j.size() != 1) return base::fail("not an outcome");
  for (const char* key : {"done", "failed"}) {
    auto v = j.find(key);
    if (v != j.end() && v->is_string()) {
      return Outcome{.done = std::string_view(key) == "done", .text = v->get<std::string>()};
    }
  }
  return base::fail("not an outcome");
}

}  // namespace shell
