// The state file "downloads.json": loading at creation, and saving: a change that a user would miss
// is on disk within about 100 ms (bursts share one write of the whole list), progress every
// saveEvery (the running downloads' records appended to the journal, journal.h), and the whole
// list a last time at close. Snapshots are taken under mu_; the writes happen outside it, in
// snapshot order.

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>

#include "engine/aside.h"
#include "engine/fsutil.h"
#include "engine/item.h"
#include "engine/journal.h"
#include "engine/jsonfile.h"
#include "engine/jsonread.h"
#include "engine/manager.h"
#include "engine/recordcheck.h"
#include "engine/utf8.h"
#include "platform/random.h"

namespace engine {

namespace {

constexpr auto kCoalesce = std::chrono::milliseconds(100);
// The journal is folded into the list once it holds more than the list itself (at least this).
constexpr uint64_t kJournalMin = 1 << 20;

// What a state file holds, read as far as it reads.
struct ParsedState {
  std::vector<std::shared_ptr<Download>> records;
  std::vector<std::string> damaged;  // one description per record that did not read
  std::string broken;                // non-empty: the file as a whole does not read
  std::string generation;            // what the journal must name to add to this file
};

// A record that reads and holds together, or the reason it does not.
std::string readRecord(const json& e, Download& d) {
  try {
    from_json(e, d);
  } catch (const std::exception& ex) {
    return jsonread::jsonReason(ex);
  }
  return recordFault(d);
}

// Reads a state file without building the whole of it in memory: each entry of "items" is built
// as a value of its own (by the library's own builder) and handed to onEntry, then freed. A long
// list reads about twice as fast, and its peak memory is one record's.
class StateReader final : public nlohmann::json_sax<json> {
 public:
  explicit StateReader(std::function<void(json&&)> onEntry) : onEntry_(std::move(onEntry)) {}

  std::string generation;
  bool notObject = false;
  bool itemsNotList = false;
  std::optional<std::string> syntax;  // why the text is not JSON

  bool null() override { return entry_ ? entry_->null() : scalar(json(nullptr)); }
  bool boolean(bool v) override { return entry_ ? entry_->boolean(v) : scalar(json(v)); }
  bool number_integer(number_integer_t v) override {
    return entry_ ? entry_->number_integer(v) : scalar(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return entry_ ? entry_->number_unsigned(v) : scalar(json(v));
  }
  bool number_float(number_float_t v, const string_t& s) override {
    return entry_ ? entry_->number_float(v, s) : scalar(json(v));
  }
  bool string(string_t& v) override {
    if (entry_) return entry_->string(v);
    if (depth_ == 1 && key_ == "generation") generation = v;
    return scalar(json(v));
  }
  bool binary(binary_t& v) override { return entry_ ? entry_->binary(v) : scalar(json(v)); }
  bool key(string_t& k) override {
    if (entry_) return entry_->key(k);
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool start_object(std::size_t n) override { return open(n, true); }
  bool start_array(std::size_t n) override { return open(n, false); }
  bool end_object() override { return close(true); }
  bool end_array() override { return close(false); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax = jsonread::jsonReason(e);
    return false;
  }

 private:
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;

  bool inItems() const { return inList_ && depth_ == 2; }

  // A value outside any entry (or an entry that is a plain value).
  bool scalar(json v) {
    if (depth_ == 0) notObject = true;
    if (depth_ == 1 && key_ == "items" && !v.is_null()) itemsNotList = true;
    if (inItems()) onEntry_(std::move(v));
    return true;
  }
  bool open(std::size_t n, bool object) {
    if (!entry_ && inItems()) {
      value_ = json();
      entry_ = std::make_unique<Builder>(value_, true);
      entryDepth_ = depth_;
    }
    ++depth_;
    if (entry_) return object ? entry_->start_object(n) : entry_->start_array(n);
    if (depth_ == 1 && !object) notObject = true;
    if (depth_ == 2 && key_ == "items") {
      if (object) itemsNotList = true;
      inList_ = !object;
    }
    return true;
  }
  bool close(bool object) {
    --depth_;
    if (entry_) {
      bool ok = object ? entry_->end_object() : entry_->end_array();
      if (depth_ == entryDepth_) {
        entry_.reset();
        onEntry_(std::move(value_));
      }
      return ok;
    }
    if (depth_ == 1) {
      inList_ = false;
      key_.clear();
    }
    return true;
  }

  std::function<void(json&&)> onEntry_;
  size_t depth_ = 0;
  std::string key_;      // the top-level object's key being read
  bool inList_ = false;  // inside the "items" array
  std::unique_ptr<Builder> entry_;
  size_t entryDepth_ = 0;
  json value_;
};

ParsedState parseState(const std::string& text) {
  ParsedState out;
  std::optional<std::string> repaired = repairUtf8(text);
  size_t n = 0;
  StateReader reader([&](json&& e) {
    ++n;
    if (e.is_null()) return;
    try {
      // U+FFFD in a repaired file stands for bytes that were not UTF-8: such a record's name or
      // folder would no longer lead to its files.
      if (repaired &&
          e.dump(-1, ' ', false, json::error_handler_t::replace).find(kReplacementUtf8) !=
              std::string::npos) {
        throw std::runtime_error("a text is not valid UTF-8");
      }
      auto d = std::make_shared<Download>();
      from_json(e, *d);
      if (std::string fault = recordFault(*d); !fault.empty()) throw std::runtime_error(fault);
      out.records.push_back(std::move(d));
    } catch (const std::exception& ex) {
      std::string what = "record " + std::to_string(n);
      if (e.is_object()) {
        auto id = e.find("id");
        if (id != e.end() && id->is_string()) what += " (ID " + id->get<std::string>() + ")";
      }
      out.damaged.push_back(what + ": " + jsonread::jsonReason(ex));
    }
  });
  const bool parsed = json::sax_parse(repaired ? *repaired : text, &reader);
  std::string broken;
  if (!parsed || reader.syntax) {
    broken = reader.syntax.value_or("not JSON");
  } else if (reader.notObject) {
    broken = "not a JSON object";
  } else if (reader.itemsNotList) {
    broken = "\"items\" is not a list";
  }
  if (!broken.empty()) {
    out = ParsedState{};
    out.broken = std::move(broken);
    return out;
  }
  out.generation = reader.generation;
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// A download stopped between getting its final name and the save that says so: the whole file
// is in place under its name and the temporary file is gone. Marks it done.
bool finishedUnsaved(Download& d) {
  if (d.Kind != kKindHTTP || d.Status == kStatusDone || !d.Probed || d.Size <= 0 ||
      d.Name.empty()) {
    return false;
  }
  const std::string path = joinPath(d.Dir, d.Name);
  if (pathExists(path + kTempSuffix)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != d.Size) return false;
  d.Status = kStatusDone;
  d.Error.clear();
  d.ErrorCode.clear();
  d.ErrorArgs = nullptr;
  d.Done = d.Size;
  for (auto& seg : d.Segments) {
    if (seg->End >= seg->Start) seg->Done = seg->End - seg->Start;
  }
  d.Finished = st.st_mtime;
  return true;
}

}  // namespace

std::string Manager::statePath() const {
  return joinPath(dataDir_, "downloads.json");
}

void Manager::load() {
  const std::string path = statePath();
  journal_ = std::make_unique<Journal>(joinPath(dataDir_, kJournalFile));
  Result<std::string> text = readWholeFile(path);
  if (!text) {
    if (text.error().code == ENOENT) return;
    stateBlocked_ = true;
    notices_.push_back({Notice::Kind::unreadable,
                        path,
                        "cannot read " + path + ": " + text.error().message +
                            "; the download list is not saved during this run, so the file "
                            "stays as it is",
                        "notice.listUnreadable",
                        {{"path", path}, {"text", text.error().message}}});
    return;
  }

  ParsedState parsed = parseState(*text);
  if (!parsed.broken.empty()) {
    Result<std::string> aside = moveAside(path);
    if (!aside) {
      stateBlocked_ = true;
      notices_.push_back(
          {Notice::Kind::unreadable,
           path,
           path + " does not read (" + parsed.broken + ") and cannot be moved aside (" +
               aside.error().message + "); the download list is not saved during this run",
           "notice.listStuck",
           {{"path", path}, {"text", parsed.broken}, {"reason", aside.error().message}}});
    } else {
      notices_.push_back({Notice::Kind::broken,
                          path,
                          path + " does not read (" + parsed.broken +
                              "); the list starts empty and the file is kept as " + *aside,
                          "notice.listBroken",
                          {{"path", path}, {"text", parsed.broken}, {"aside", *aside}}});
    }
    return;
  }

  bool rewrite = false;
  // The journal's records are newer than the file's: each takes the place of the record with its
  // ID (one that is not in the list, or does not read, is left out).
  journalBound_ = std::max<uint64_t>(kJournalMin, text->size());
  Journal::Found found = Journal::read(journal_->path(), parsed.generation);
  if (!found.records.empty()) {
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < parsed.records.size(); ++i) at.emplace(parsed.records[i]->ID, i);
    for (const auto& e : found.records) {
      auto d = std::make_shared<Download>();
      if (!readRecord(e, *d).empty()) continue;
      auto f = at.find(d->ID);
      if (f != at.end()) parsed.records[f->second] = std::move(d);
    }
    rewrite = true;
  }
  writtenGen_ = parsed.generation;
  journal_->resume(parsed.generation, found.valid);
  journalUsable_ = !parsed.generation.empty() && !journal_->broken();

  if (!parsed.damaged.empty()) {
    const size_t n = parsed.damaged.size();
    std::string what = path + ": " + std::to_string(n) + (n == 1 ? " record" : " records") +
                       " could not be read and " + (n == 1 ? "is" : "are") + " left out (" +
                       joined(parsed.damaged) + ")";
    Result<std::string> aside = copyAside(path);
    if (!aside) {
      stateBlocked_ = true;
      notices_.push_back(
          {Notice::Kind::damaged,
           path,
           what + "; the file cannot be copied aside (" + aside.error().message +
               "), so the list is not saved during this run",
           "notice.listDamagedStuck",
           {{"path", path}, {"names", joined(parsed.damaged)}, {"reason", aside.error().message}}});
    } else {
      notices_.push_back({Notice::Kind::damaged,
                          path,
                          what + "; the whole original is kept as " + *aside,
                          "notice.listDamaged",
                          {{"path", path}, {"names", joined(parsed.damaged)}, {"aside", *aside}}});
      rewrite = true;
    }
  }

  for (auto& d : parsed.records) {
    if (d->ID.empty() || items_.contains(d->ID)) continue;
    if (d->Status == kStatusActive) d->Status = kStatusQueued;
    if (d->Status == kStatusSeeding) d->Status = kStatusDone;
    if (finishedUnsaved(*d)) rewrite = true;
    if (d->Kind == kKindTorrent && !d->TorrentFile.empty() && opts_.torrents) {
      opts_.torrents->fixPartFiles(*d);
    }
    std::string id = d->ID;
    if (d->Status == kStatusQueued) ++queued_;
    items_[id] = std::make_shared<Item>(std::move(d));
    order_.push_back(id);
  }
  if (rewrite) changed();
}

void Manager::progressed(Item& it) {
  touch(it);
  dirty_ = true;
  if (!soon_) {
    soon_ = true;
    soonAt_ = std::chrono::steady_clock::now();
  }
  saveWake_.notify_one();
}

void Manager::changed() {
  dirty_ = true;
  if (!pending_) {
    pending_ = true;
    changedAt_ = std::chrono::steady_clock::now();
  }
  ++changes_;
  saveWake_.notify_one();
}

Manager::Snapshot Manager::snapshot() {
  json list = json::array();
  for (const auto& id : order_) {
    const Item& it = *items_.at(id);
    json d = *it.record;
    // Paused only while its files move: saved as it will be once the move is over.
    if (it.moving && it.queueAfterMove && it.record->Status == kStatusPaused)
      d["status"] = kStatusQueued;
    list.push_back(std::move(d));
  }
  json file = json::object();
  file["generation"] = platform::randomHex(8);
  file["items"] = std::move(list);
  dirty_ = false;
  pending_ = false;
  soon_ = false;
  return Snapshot{++snapshots_, changes_, true, std::move(file), {}};
}

Manager::Snapshot Manager::progressSnapshot() {
  std::string lines;
  for (const auto& it : hot_) {
    if (!(it->running || it->torrent) || it->moving) continue;
    auto f = items_.find(it->record->ID);
    if (f == items_.end() || f->second != it) continue;
    lines += json(*it->record).dump(-1, ' ', false, json::error_handler_t::replace);
    lines += '\n';
  }
  dirty_ = false;
  soon_ = false;
  return Snapshot{++snapshots_, saved_, false, {}, std::move(lines)};
}

Status Manager::writeState(const Snapshot& s) {
  if (stateBlocked_) return {};
  std::lock_guard w(writeMu_);
  // A later snapshot on disk already holds everything this one does.
  if (s.seq < writtenSeq_) return {};
  if (!s.full) {
    if (s.lines.empty()) return {};
    Status st = journal_->append(s.lines);
    if (st) writtenSeq_ = s.seq;
    journalUsable_ = !journal_->broken() && journal_->size() <= journalBound_;
    return st;
  }
  Status st = writeJSON(statePath(), s.file);
  if (st) {
    writtenSeq_ = s.seq;
    writtenGen_ = s.file.value("generation", "");
    journal_->restart(writtenGen_);
    struct stat info {};
    uint64_t bytes =
        ::stat(statePath().c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    journalBound_ = std::max(kJournalMin, bytes);
    journalUsable_ = true;
  }
  return st;
}

Status Manager::saveLocked(std::unique_lock<std::mutex>& lk) {
  Snapshot s = snapshot();
  lk.unlock();
  Status st = writeState(s);
  lk.lock();
  attempted(s, st);
  return st;
}

bool Manager::upToDate() {
  {
    std::lock_guard lk(mu_);
    if (dirty_ || pending_ || soon_) return false;
  }
  std::lock_guard w(writeMu_);
  return !writtenGen_.empty() && journal_->size() == 0;
}

Status Manager::saveNow() {
  std::unique_lock lk(mu_);
  return saveLocked(lk);
}

void Manager::attempted(const Snapshot& s, const Status& st) {
  saved_ = std::max(saved_, s.changes);
  // A failed write is tried again after saveEvery; what waits for it goes on meanwhile.
  if (!st) dirty_ = true;
  saveDone_.notify_all();
}

void Manager::saveLoop() {
  using clock = std::chrono::steady_clock;
  auto lastWrite = clock::now();
  std::unique_lock lk(mu_);
  while (!stop_.done()) {
    const auto now = clock::now();
    std::optional<clock::time_point> due;
    if (pending_) {
      due = rush_ ? now : changedAt_ + kCoalesce;
    } else if (soon_) {
      due = soonAt_ + kCoalesce;
    } else if (dirty_) {
      due = lastWrite + opts_.saveEvery;
    }
    if (!due) {
      // Progress marks the list dirty without waking this task.
      saveWake_.wait_for(lk, opts_.saveEvery);
      continue;
    }
    if (now < *due) {
      saveWake_.wait_until(lk, *due);
      continue;
    }

    rush_ = false;
    Snapshot s;
    Status st;
    try {
      // Progress alone goes to the journal while it takes it; anything else rewrites the list.
      s = pending_ || !journalUsable_ ? snapshot() : progressSnapshot();
      lk.unlock();
      st = writeState(s);
    } catch (...) {
      st = fail(internalError(std::current_exception()));
    }
    if (!lk.owns_lock()) lk.lock();
    lastWrite = clock::now();
    attempted(s, st);

    std::optional<Notice> news;
    if (!st && !saveFailing_) {
      news = Notice{Notice::Kind::saveFailed,
                    statePath(),
                    "cannot save the download list: " + st.error().message +
                        "; trying again every few seconds",
                    "notice.saveFailed",
                    {{"text", st.error().message}}};
    } else if (st && saveFailing_) {
      news = Notice{
          Notice::Kind::saved, statePath(), "the download list is saved again", "notice.saved", {}};
    }
    saveFailing_ = !st;
    if (news && OnNotice) {
      lk.unlock();
      OnNotice(*news);
      lk.lock();
    }
  }
  saving_ = false;
  saveDone_.notify_all();
}

void Manager::awaitSaved(std::unique_lock<std::mutex>& lk, const Context* ctx) {
  const uint64_t want = changes_;
  if (saved_ >= want || stateBlocked_) return;
  if (!saving_) {
    if (closing_) return;  // the save task has ended; Close saves the list last
    // Downloads added before Start run before the save task exists: the caller writes the list
    // itself, so no file is on disk before the list that names it.
    (void)saveLocked(lk);
    return;
  }
  rush_ = true;
  saveWake_.notify_one();
  while (saved_ < want && saving_ && !(ctx && ctx->done())) {
    saveDone_.wait_for(lk, std::chrono::milliseconds(50));
  }
}

}  // namespace engine
