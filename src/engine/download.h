#pragma once
// The engine's records: the persisted download with its ranges and torrent files, and the
// read-only snapshots handed to the shell, the bridge and the pages. JSON keys, their order and
// the omission of empty optional keys are part of the stored file and the page interface.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace engine {

using json = nlohmann::ordered_json;
using Header = std::pair<std::string, std::string>;

// A download's kind (Download::Kind, View::Kind).
inline constexpr const char* kKindHTTP = "http";
inline constexpr const char* kKindTorrent = "torrent";
// A download's status (Download::Status, View::Status): where it stands in the queue.
inline constexpr const char* kStatusQueued = "queued";
inline constexpr const char* kStatusActive = "active";
inline constexpr const char* kStatusPaused = "paused";
inline constexpr const char* kStatusDone = "done";
inline constexpr const char* kStatusError = "error";
inline constexpr const char* kStatusSeeding = "seeding";
// What a running download is doing (View::Phase); the empty text means "transferring".
inline constexpr const char* kPhaseConnecting = "connecting";
inline constexpr const char* kPhaseMerging = "merging";
inline constexpr const char* kPhaseMetadata = "metadata";
inline constexpr const char* kPhaseMoving = "moving";

// Appended to an HTTP download's file name while it is unfinished.
inline constexpr const char* kTempSuffix = ".ostreldl";
// The largest byte count a record holds: sums of a few never overflow, and the pages read every
// count exactly. A larger size from a server counts as unknown.
inline constexpr int64_t kMaxRecordBytes = int64_t{1} << 53;

// One byte range of an HTTP download.
struct Segment {
  int64_t Start = 0;
  int64_t End = -1;   // exclusive; -1 while the file's size is unknown
  int64_t Done = 0;   // bytes written from Start
  bool busy = false;  // a worker owns the range; not stored

  int64_t pos() const { return Start + Done; }
  bool complete() const { return End >= 0 && pos() >= End; }
  int64_t remaining() const { return End < 0 ? -1 : End - pos(); }
};

// One file inside a torrent.
struct TFile {
  std::string Path;  // parts joined with "/"
  int64_t Size = 0;
  int64_t Done = 0;
  bool Wanted = false;
  bool operator==(const TFile&) const = default;
};

// The persisted record of one download; read and changed only under the manager's lock.
struct Download {
  std::string ID;
  std::string Kind;
  std::string URL;
  std::string FinalURL;
  std::string Name;
  std::string Dir;
  int64_t Size = -1;
  int64_t Done = 0;
  std::string Status;
  std::string Error;
  // The code of Error and its arguments (errorJSON); empty and null for a text without a code,
  // as every list written before codes holds.
  std::string ErrorCode;
  json ErrorArgs;
  int64_t Added = 0;
  int64_t Finished = 0;
  bool Resumable = false;
  bool Probed = false;
  std::string Category;
  std::string Referer;
  std::string Cookies;
  std::string UserAgent;
  std::vector<Header> Headers;
  std::string Method;
  std::string Body;  // raw bytes
  std::string Mime;
  // The file's version when it was probed: its strong ETag, else its Last-Modified; sent as
  // If-Range with every later range request. Empty when the server gave neither or no ranges.
  std::string Validator;
  std::vector<std::shared_ptr<Segment>> Segments;  // in creation order
  int64_t Elapsed = 0;
  std::string InfoHash;
  std::string Magnet;
  std::string TorrentFile;
  std::vector<TFile> Files;
  int64_t Uploaded = 0;
};

// One speed sample; JSON {"t", "i", "o"}.
struct Point {
  int64_t Time = 0;  // tick time, Unix seconds
  int64_t In = 0;    // bytes in during the tick
  int64_t Out = 0;   // bytes out during the tick
  bool operator==(const Point&) const = default;
};

// One byte range as a download's own view shows it; JSON {"s", "e", "d", "a"}.
struct SegView {
  int64_t Start = 0;
  int64_t End = 0;
  int64_t Done = 0;
  bool Active = false;  // a connection is fetching it now
  bool operator==(const SegView&) const = default;
};

struct View {
  std::string ID;
  std::string Kind;
  std::string Name;
  std::string Dir;
  std::string Path;
  std::string URL;
  std::string Status;
  std::string Phase;
  std::string Error;
  std::string ErrorCode;  // as in Download
  json ErrorArgs;
  std::string Category;
  int64_t Size = 0;
  int64_t Done = 0;
  int64_t Speed = 0;
  int64_t UpSpeed = 0;
  int64_t Uploaded = 0;
  int64_t ETA = -1;
  int64_t Added = 0;
  int64_t Finished = 0;
  bool Resumable = false;
  bool Probed = false;
  int64_t Conns = 0;
  int64_t Peers = 0;
  int64_t Seeds = 0;
  int64_t RetryAt = 0;  // Unix seconds of the next try while an active download waits for it
  // Only in a download's own view (Manager::View, Detail), not in the rows of the list.
  std::vector<SegView> Segments;
  std::vector<TFile> Files;
  std::string Host;
  std::string Referer;
  // The number of the last tick (Live::Seq) whose state the view shows.
  uint64_t Rev = 0;
};

// A view and a copy of the download's own speed history.
struct Detail {
  engine::View View;
  std::vector<Point> Hist;
};

struct Totals {
  int64_t Down = 0;
  int64_t Up = 0;
};

// What the once-a-second tick has to tell: the downloads that changed since the previous tick
// (rows, in the order they were first changed, so new ones come in queue order), the ones taken
// out of the list, and the totals.
struct Live {
  uint64_t Seq = 0;                 // the tick's number, 1 for the first tick of a run
  std::vector<engine::View> Items;  // changed or running downloads
  std::vector<std::string> Gone;    // IDs removed since the previous tick
  std::optional<std::vector<std::string>> Order;  // the whole queue order, when it was rearranged
  int64_t Count = 0;                              // downloads in the list
  int64_t Queued = 0;                             // of them "queued"; not part of the JSON
  engine::Point Point;
  int64_t Down = 0;
  int64_t Up = 0;
  int64_t Active = 0;
  Totals Total;
};

struct TorrentInfo {
  std::string Name;
  int64_t Size = 0;
  std::string InfoHash;
  std::vector<TFile> Files;
  // The name of the top-level file or folder as the BitTorrent client writes it (Name cleaned
  // of what a file name cannot hold). Not part of the JSON.
  std::string Root;
};

// The parameters of a new download.
struct AddRequest {
  std::string URL;
  std::string Name;
  std::string Dir;
  std::string Referer;
  std::string Cookies;
  std::string UserAgent;
  std::vector<Header> Headers;
  std::string Method;
  std::string Body;  // raw bytes
  std::string Mime;
  bool Paused = false;
  std::string TorrentData;  // raw bytes of a torrent file
  std::vector<bool> Wanted;
};

// The arguments of an error with a code as the pages read them: an object from each argument's
// name to its text, where a wrapping error's "text" left to its cause is the cause's code and
// arguments ({"code", "args"}) when it has a code, else its text. Null without a code.
json errorArgs(const base::Error& e);
// The error that errorArgs was made of, back from a stored text, code and arguments: a nested
// code becomes the cause. Without a code, the text alone.
base::Error storedError(const std::string& text, const std::string& code, const json& args);
// A failed call as the pages read it: {"error": text} with "errorCode" and "errorArgs" beside the
// text when the error has a code.
json failureJSON(const base::Error& e);
// Sets the error text, code and arguments of a record or a view.
template <class T>
void setError(T& into, const base::Error& e) {
  into.Error = e.message;
  into.ErrorCode = e.key;
  into.ErrorArgs = errorArgs(e);
}

// JSON. Writers emit the keys in field order and leave out the optional keys that hold their
// zero value. Readers are strict about types: a known key with a value of the wrong type, or a
// byte field that is not valid Base64, throws nlohmann::json::exception; null values and unknown
// keys are ignored; null entries of lists of records are skipped.
void to_json(json& j, const Segment& s);
void from_json(const json& j, Segment& s);
void to_json(json& j, const TFile& f);
void from_json(const json& j, TFile& f);
void to_json(json& j, const Download& d);
void from_json(const json& j, Download& d);
void to_json(json& j, const Point& p);
void from_json(const json& j, Point& p);
void to_json(json& j, const SegView& s);
void to_json(json& j, const View& v);
void to_json(json& j, const Detail& d);
void to_json(json& j, const Live& l);
void to_json(json& j, const TorrentInfo& t);
// The compact JSON text of to_json, written straight into a string: the list's rows are many,
// and a tree of them costs ten times as much.
void appendJSON(std::string& out, const View& v);
std::string toJSONText(const std::vector<View>& views);
void to_json(json& j, const AddRequest& r);
void from_json(const json& j, AddRequest& r);

}  // namespace engine
