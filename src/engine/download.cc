/*
 * Turns the engine's records into JSON and back, and errors into the code-and-arguments form
 * stored beside their text. Reading goes through the jsonread helpers and the local list, header
 * and byte readers, which throw on a wrong type, so a failed read can leave a record half filled.
 * Writing has two routes that must agree: to_json builds a tree, while appendJSON writes a View
 * straight into a string, and toJSONText joins such rows into an array.
 */
#include "engine/download.h"

#include <charconv>
#include <cstdio>

#include "engine/base64.h"
#include "engine/jsonread.h"

namespace engine {

using jsonread::read;
using jsonread::wrongType;

namespace {

void readBytes(const json& j, const char* key, std::string& out) {
  std::string text;
  read(j, key, text);
  // A missing or null key leaves `out` as it was, while a present empty text goes on to be decoded
  // and replaces it.
  if (!jsonread::field(j, key)) return;
  auto raw = base64Decode(text);
  // This must throw, because the next step dereferences `raw` unchecked.
  if (!raw) wrongType(key, j.at(key));
  out = std::move(*raw);
}

// Reads headers as an array of [name, value] pairs. A short pair leaves the rest empty, so ["A"]
// is name "A" with no value, while three elements are refused. A null pair is refused too, unlike
// null entries in readList. The old list is dropped only once the value is known to be an array.
void readHeaders(const json& j, const char* key, std::vector<Header>& out) {
  auto v = jsonread::field(j, key);
  if (!v) return;
  if (!v->is_array()) wrongType(key, *v);
  out.clear();
  for (const auto& pair : *v) {
    if (!pair.is_array() || pair.size() > 2) wrongType(key, pair);
    Header h;
    for (size_t i = 0; i < pair.size(); ++i) {
      if (!pair[i].is_string()) wrongType(key, pair[i]);
      (i == 0 ? h.first : h.second) = pair[i].get<std::string>();
    }
    out.push_back(std::move(h));
  }
}

// Hands each entry to `add` as a fresh T, so keys an entry lacks keep T's defaults. It does not
// empty the target: callers clear it first, which also makes a missing key give an empty list.
template <class T, class Add>
void readList(const json& j, const char* key, Add add) {
  auto v = jsonread::field(j, key);
  if (!v) return;
  if (!v->is_array()) wrongType(key, *v);
  for (const auto& e : *v) {
    if (e.is_null()) continue;
    T t;
    from_json(e, t);
    add(std::move(t));
  }
}

// Pairs in an array, not keys of an object, keep the order of the headers and any repeated names.
json headersJSON(const std::vector<Header>& hs) {
  json a = json::array();
  for (const auto& [name, value] : hs) a.push_back(json::array({name, value}));
  return a;
}

}  // namespace

json errorArgs(const base::Error& e) {
  if (e.key.empty()) return nullptr;
  json args = json::object();
  for (const auto& a : e.args) args[a.name] = a.value;
  // An argument named "text" wins over the cause. Otherwise the cause fills that place,
  // recursively: a cause with code "b" and no arguments gives {"text": {"code": "b", "args": {}}},
  // and a cause without a code gives its message as a plain string.
  if (e.cause && !args.contains("text")) {
    const base::Error& c = *e.cause;
    args["text"] = c.key.empty() ? json(c.message) : json{{"code", c.key}, {"args", errorArgs(c)}};
  }
  return args;
}

// Reverses errorArgs as far as the JSON allows. A cause that had no code was stored as a plain
// string, so it comes back as an argument named "text", which errorArgs writes the same way again.
// Arguments that are neither strings, numbers nor a "text" object are dropped.
base::Error storedError(const std::string& text, const std::string& code, const json& args) {
  base::Error e(text);
  if (code.empty()) return e;
  e.key = code;
  if (!args.is_object()) return e;
  for (const auto& [name, value] : args.items()) {
    if (value.is_string()) {
      e.args.push_back({name, value.get<std::string>()});
    } else if (value.is_number()) {
      // Arguments are held as text, so the number 5 becomes "5" and is written as a string from
      // then on.
      e.args.push_back({name, value.dump()});
    } else if (name == "text" && value.is_object()) {
      std::string inner;
      if (auto c = value.find("code"); c != value.end() && c->is_string())
        inner = c->get<std::string>();
      json innerArgs = value.contains("args") ? value.at("args") : json(nullptr);
      // Only the code and arguments of a cause are stored, so its message comes back empty. The
      // recursion follows the nesting of the JSON, one cause per level.
      e.cause = std::make_shared<const base::Error>(storedError({}, inner, innerArgs));
    }
  }
  return e;
}

json failureJSON(const base::Error& e) {
  json j{{"error", e.message}};
  if (!e.key.empty()) {
    j["errorCode"] = e.key;
    j["errorArgs"] = errorArgs(e);
  }
  return j;
}

namespace {

// Optional keys: written only when the field is not its zero value.
void putText(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
// Zero is the only value left out; a negative one is written.
void putInt(json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}

}  // namespace

void to_json(json& j, const Segment& s) {
  j = json{{"s", s.Start}, {"e", s.End}, {"d", s.Done}};
}

void from_json(const json& j, Segment& s) {
  jsonread::requireObject(j, "segment");
  read(j, "s", s.Start);
  read(j, "e", s.End);
  read(j, "d", s.Done);
}

void to_json(json& j, const TFile& f) {
  j = json{{"path", f.Path}, {"size", f.Size}, {"done", f.Done}, {"wanted", f.Wanted}};
}

void from_json(const json& j, TFile& f) {
  jsonread::requireObject(j, "file");
  read(j, "path", f.Path);
  read(j, "size", f.Size);
  read(j, "done", f.Done);
  read(j, "wanted", f.Wanted);
}

// The record as it is stored. Keys follow the order of these statements because json is an ordered
// type, so moving a line changes the file. Size is written even when it is -1, for unknown.
void to_json(json& j, const Download& d) {
  j = json::object();
  j["id"] = d.ID;
  j["kind"] = d.Kind;
  putText(j, "url", d.URL);
  putText(j, "finalUrl", d.FinalURL);
  j["name"] = d.Name;
  j["dir"] = d.Dir;
  j["size"] = d.Size;
  j["done"] = d.Done;
  j["status"] = d.Status;
  putText(j, "error", d.Error);
  // The arguments depend on the code: without one they are not written, even if ErrorArgs holds
  // something.
  if (!d.ErrorCode.empty()) {
    j["errorCode"] = d.ErrorCode;
    j["errorArgs"] = d.ErrorArgs;
  }
  j["added"] = d.Added;
  putInt(j, "finished", d.Finished);
  j["resumable"] = d.Resumable;
  j["probed"] = d.Probed;
  j["category"] = d.Category;
  putText(j, "referer", d.Referer);
  putText(j, "cookies", d.Cookies);
  putText(j, "userAgent", d.UserAgent);
  if (!d.Headers.empty()) j["headers"] = headersJSON(d.Headers);
  putText(j, "method", d.Method);
  if (!d.Body.empty()) j["body"] = base64Encode(d.Body);
  putText(j, "mime", d.Mime);
  putText(j, "validator", d.Validator);
  if (!d.Segments.empty()) {
    json a = json::array();
    // Writes the range itself, not the pointer, so no entry of Segments may be null. The busy flag
    // is left out and is false again after loading.
    for (const auto& s : d.Segments) a.push_back(*s);
    j["segments"] = std::move(a);
  }
  putInt(j, "elapsed", d.Elapsed);
  putText(j, "infoHash", d.InfoHash);
  putText(j, "magnet", d.Magnet);
  putText(j, "torrentFile", d.TorrentFile);
  if (!d.Files.empty()) j["files"] = d.Files;
  putInt(j, "uploaded", d.Uploaded);
}

// Meant for a fresh Download: the two lists are emptied before reading, but the byte and header
// fields keep their old content when their key is missing.
void from_json(const json& j, Download& d) {
  jsonread::requireObject(j, "download");
  read(j, "id", d.ID);
  read(j, "kind", d.Kind);
  read(j, "url", d.URL);
  read(j, "finalUrl", d.FinalURL);
  read(j, "name", d.Name);
  read(j, "dir", d.Dir);
  read(j, "size", d.Size);
  read(j, "done", d.Done);
  read(j, "status", d.Status);
  read(j, "error", d.Error);
  read(j, "errorCode", d.ErrorCode);
  // A value that is not an object is passed over without throwing, and ErrorArgs keeps what it
  // held.
  if (auto a = jsonread::field(j, "errorArgs"); a && a->is_object()) d.ErrorArgs = *a;
  read(j, "added", d.Added);
  read(j, "finished", d.Finished);
  read(j, "resumable", d.Resumable);
  read(j, "probed", d.Probed);
  read(j, "category", d.Category);
  read(j, "referer", d.Referer);
  read(j, "cookies", d.Cookies);
  read(j, "userAgent", d.UserAgent);
  readHeaders(j, "headers", d.Headers);
  read(j, "method", d.Method);
  readBytes(j, "body", d.Body);
  read(j, "mime", d.Mime);
  read(j, "validator", d.Validator);
  d.Segments.clear();
  // Each range gets its own shared object, in stored order, which keeps Segments in creation
  // order.
  readList<Segment>(j, "segments",
                    [&](Segment s) { d.Segments.push_back(std::make_shared<Segment>(s)); });
  read(j, "elapsed", d.Elapsed);
  read(j, "infoHash", d.InfoHash);
  read(j, "magnet", d.Magnet);
  read(j, "torrentFile", d.TorrentFile);
  d.Files.clear();
  readList<TFile>(j, "files", [&](TFile f) { d.Files.push_back(std::move(f)); });
  read(j, "uploaded", d.Uploaded);
}

void to_json(json& j, const Point& p) {
  j = json{{"t", p.Time}, {"i", p.In}, {"o", p.Out}};
}

void from_json(const json& j, Point& p) {
  jsonread::requireObject(j, "point");
  read(j, "t", p.Time);
  read(j, "i", p.In);
  read(j, "o", p.Out);
}

void to_json(json& j, const SegView& s) {
  j = json{{"s", s.Start}, {"e", s.End}, {"d", s.Done}, {"a", s.Active}};
}

// Unlike the stored Download, a view always carries url, finished and uploaded, even when empty or
// zero. Any change to a key, its place or its condition must be made in appendJSON as well.
void to_json(json& j, const View& v) {
  j = json::object();
  j["id"] = v.ID;
  j["kind"] = v.Kind;
  j["name"] = v.Name;
  j["dir"] = v.Dir;
  j["path"] = v.Path;
  j["url"] = v.URL;
  j["status"] = v.Status;
  putText(j, "phase", v.Phase);
  putText(j, "error", v.Error);
  if (!v.ErrorCode.empty()) {
    j["errorCode"] = v.ErrorCode;
    j["errorArgs"] = v.ErrorArgs;
  }
  j["category"] = v.Category;
  j["size"] = v.Size;
  j["done"] = v.Done;
  j["speed"] = v.Speed;
  j["upSpeed"] = v.UpSpeed;
  j["uploaded"] = v.Uploaded;
  j["eta"] = v.ETA;
  j["added"] = v.Added;
  j["finished"] = v.Finished;
  j["resumable"] = v.Resumable;
  j["probed"] = v.Probed;
  j["conns"] = v.Conns;
  j["peers"] = v.Peers;
  j["seeds"] = v.Seeds;
  if (v.RetryAt != 0) j["retryAt"] = v.RetryAt;
  if (!v.Segments.empty()) j["segments"] = v.Segments;
  if (!v.Files.empty()) j["files"] = v.Files;
  j["host"] = v.Host;
  putText(j, "referer", v.Referer);
  j["rev"] = v.Rev;
}

namespace {

// A text as the compact JSON dump writes it.
void appendText(std::string& out, std::string_view s) {
  // One byte from 0x80 up sends the whole text to the library, so the loop further down sees ASCII
  // only.
  bool plain = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  if (!plain) {
    // Non-ASCII texts are left to the library, which also replaces bytes that are not UTF-8.
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out += '"';
  // `run` is where the text not yet copied begins. For a"b the quote at index 1 copies "a", sets
  // run to 2 and adds the escape; the append after the loop adds "b". A text with nothing to
  // escape is copied in one piece.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
      }
    }
  }
  out.append(s.substr(run));
  out += '"';
}

template <class N>
void appendNumber(std::string& out, N n) {
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// `"key":` after a comma unless it is the first.
void appendKey(std::string& out, const char* key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  // The key is copied without escaping, so it must hold no quotes, backslashes or control
  // characters.
  out += key;
  out += "\":";
}

}  // namespace

// Must give the same text as dumping to_json of the view: same keys, same order, same conditions
// for leaving one out. Appends to `out` without clearing it, which lets toJSONText collect many
// rows in one string.
void appendJSON(std::string& out, const View& v) {
  auto text = [&](const char* key, const std::string& value) {
    appendKey(out, key);
    appendText(out, value);
  };
  // The value keeps its own type, so the unsigned Rev is not squeezed through a signed one.
  auto number = [&](const char* key, auto value) {
    appendKey(out, key);
    appendNumber(out, value);
  };
  auto flag = [&](const char* key, bool value) {
    appendKey(out, key);
    out += value ? "true" : "false";
  };
  out += '{';
  // Written by hand because the helpers above put a comma before their key; id therefore has to
  // stay first.
  appendKey(out, "id", true);
  appendText(out, v.ID);
  text("kind", v.Kind);
  text("name", v.Name);
  text("dir", v.Dir);
  text("path", v.Path);
  text("url", v.URL);
  text("status", v.Status);
  if (!v.Phase.empty()) text("phase", v.Phase);
  if (!v.Error.empty()) text("error", v.Error);
  if (!v.ErrorCode.empty()) {
    text("errorCode", v.ErrorCode);
    appendKey(out, "errorArgs");
    // Compact like the rest. The replace handler matters: by default dump throws on bytes that are
    // not UTF-8, and a single bad text would then fail the whole list.
    out += v.ErrorArgs.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  text("category", v.Category);
  number("size", v.Size);
  number("done", v.Done);
  number("speed", v.Speed);
  number("upSpeed", v.UpSpeed);
  number("uploaded", v.Uploaded);
  number("eta", v.ETA);
  number("added", v.Added);
  number("finished", v.Finished);
  flag("resumable", v.Resumable);
  flag("probed", v.Probed);
  number("conns", v.Conns);
  number("peers", v.Peers);
  number("seeds", v.Seeds);
  if (v.RetryAt != 0) number("retryAt", v.RetryAt);
  // These lists still go through a tree, whose cost is small because the rows of the list leave
  // them empty.
  if (!v.Segments.empty()) {
    appendKey(out, "segments");
    out += json(v.Segments).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (!v.Files.empty()) {
    appendKey(out, "files");
    out += json(v.Files).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  text("host", v.Host);
  if (!v.Referer.empty()) text("referer", v.Referer);
  number("rev", v.Rev);
  out += '}';
}

std::string toJSONText(const std::vector<View>& views) {
  // Room for every row at once: the texts and about 320 bytes of keys and numbers each.
  size_t room = 2;
  // Starts at 2 for the brackets. The sum is only an estimate: escapes, Phase, Referer and
  // ErrorArgs are not counted, and the string simply grows if they need more.
  for (const auto& v : views) {
    room += 320 + v.ID.size() + v.Kind.size() + v.Name.size() + v.Dir.size() + v.Path.size() +
            v.URL.size() + v.Status.size() + v.Category.size() + v.Host.size() + v.Error.size();
  }
  std::string out;
  out.reserve(room);
  out += '[';
  for (size_t i = 0; i < views.size(); ++i) {
    // The comma goes before every row but the first, so no views give "[]".
    if (i > 0) out += ',';
    appendJSON(out, views[i]);
  }
  out += ']';
  return out;
}

void to_json(json& j, const Detail& d) {
  // Has to come first: the View writer replaces j with a new object and would wipe out a "hist"
  // set earlier.
  to_json(j, d.View);
  j["hist"] = d.Hist;
}

void to_json(json& j, const Live& l) {
  j = json::object();
  j["seq"] = l.Seq;
  j["items"] = l.Items;
  if (!l.Gone.empty()) j["gone"] = l.Gone;
  // Presence decides here, not content: an Order that is set but empty is written as [], whereas
  // an empty Gone is left out.
  if (l.Order) j["order"] = *l.Order;
  j["count"] = l.Count;
  j["point"] = l.Point;
  j["down"] = l.Down;
  j["up"] = l.Up;
  j["active"] = l.Active;
  j["total"] = json{{"down", l.Total.Down}, {"up", l.Total.Up}};
}

void to_json(json& j, const TorrentInfo& t) {
  j = json{{"name", t.Name}, {"size", t.Size}, {"infoHash", t.InfoHash}, {"files", t.Files}};
}

// Writes every key, empty or not, unlike the stored Download. The byte fields go out as Base64,
// since raw bytes need not be valid JSON text.
void to_json(json& j, const AddRequest& r) {
  j = json::object();
  j["url"] = r.URL;
  j["name"] = r.Name;
  j["dir"] = r.Dir;
  j["referer"] = r.Referer;
  j["cookies"] = r.Cookies;
  j["userAgent"] = r.UserAgent;
  j["headers"] = headersJSON(r.Headers);
  j["method"] = r.Method;
  j["body"] = base64Encode(r.Body);
  j["mime"] = r.Mime;
  j["paused"] = r.Paused;
  j["torrentData"] = base64Encode(r.TorrentData);
  j["wanted"] = r.Wanted;
}

void from_json(const json& j, AddRequest& r) {
  jsonread::requireObject(j, "request");
  read(j, "url", r.URL);
  read(j, "name", r.Name);
  read(j, "dir", r.Dir);
  read(j, "referer", r.Referer);
  read(j, "cookies", r.Cookies);
  read(j, "userAgent", r.UserAgent);
  readHeaders(j, "headers", r.Headers);
  read(j, "method", r.Method);
  readBytes(j, "body", r.Body);
  read(j, "mime", r.Mime);
  read(j, "paused", r.Paused);
  readBytes(j, "torrentData", r.TorrentData);
  // Read by hand because each element must be a plain boolean: [true, null] throws, where readList
  // would skip the null. A missing key leaves Wanted alone, and an empty array empties it.
  if (auto v = jsonread::field(j, "wanted")) {
    if (!v->is_array()) wrongType("wanted", *v);
    r.Wanted.clear();
    for (const auto& b : *v) {
      if (!b.is_boolean()) wrongType("wanted", b);
      r.Wanted.push_back(b.get<bool>());
    }
  }
}

}  // namespace engine
