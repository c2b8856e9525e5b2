// The state file "downloads.json": loading at creation, saving while dirty and at close.

#include "engine/fsutil.h"
#include "engine/item.h"
#include "engine/manager.h"

namespace engine {

std::string Manager::statePath() const {
  return joinPath(dataDir, "downloads.json");
}

void Manager::load() {
  std::string path = statePath();
  auto text = readFile(path);
  if (!text) return;

  std::vector<std::shared_ptr<Download>> loaded;
  try {
    json j = json::parse(*text);
    if (!j.is_object()) throw json::type_error::create(302, "not an object", &j);
    auto list = j.find("items");
    if (list != j.end() && !list->is_null()) {
      if (!list->is_array()) throw json::type_error::create(302, "items is not a list", &*list);
      for (const auto& e : *list) {
        if (e.is_null()) {
          loaded.push_back(nullptr);
          continue;
        }
        auto d = std::make_shared<Download>();
        from_json(e, *d);
        loaded.push_back(std::move(d));
      }
    }
  } catch (const json::exception&) {
    moveAside(path);
    return;
  }

  for (auto& d : loaded) {
    if (!d || d->ID.empty() || items.contains(d->ID)) continue;
    if (d->Status == kActive) d->Status = kQueued;
    if (d->Status == kSeeding) d->Status = kDone;
    if (d->Kind == kKindTorrent && !d->TorrentFile.empty() && opts_.torrents) {
      opts_.torrents->fixPartFiles(*d);
    }
    std::string id = d->ID;
    items[id] = std::make_shared<item>(std::move(d));
    order.push_back(id);
  }
}

void Manager::saveNow() {
  json list = json::array();
  for (const auto& id : order) {
    const item& it = *items.at(id);
    json d = *it.d;
    // Paused only while its files move: saved as it will be once the move is over.
    if (it.moving && it.queueAfterMove && it.d->Status == kPaused) d["status"] = kQueued;
    list.push_back(std::move(d));
  }
  json file = json::object();
  file["items"] = std::move(list);
  if (writeJSON(statePath(), file)) dirty = false;
}

void Manager::saveLoop() {
  while (stop_.sleep(opts_.saveEvery)) {
    std::lock_guard lk(mu);
    try {
      if (dirty) saveNow();
    } catch (...) {
      // The list stays dirty and the next pass tries again.
    }
  }
}

}  // namespace engine
