#pragma once
// The BitTorrent side of the download engine on libtorrent-rasterbar: one client per manager,
// created when the first torrent runs, and the completion of every torrent kept across restarts.
//
// Give NewTorrents() to ManagerOptions::torrents.

#include <chrono>
#include <memory>

#include "engine/torrent_backend.h"

namespace engine::torrent {

struct Options {
  // Outgoing peer connections over uTP. Off: peers are dialled over TCP, which is full speed on
  // every link, while a uTP attempt at a peer that only takes TCP costs a 3-second timeout
  // first, and uTP on loopback or a LAN is an order of magnitude slower. Peers may still connect
  // to us over uTP.
  bool outgoingUTP = false;
  // How often running torrents refresh their figures, and how often the shared speed budget is
  // divided between HTTP and BitTorrent.
  std::chrono::milliseconds refreshEvery{1000};
  std::chrono::milliseconds budgetEvery{250};
  // How often the completion of running torrents is saved (besides at drop, finish and close).
  std::chrono::milliseconds saveEvery{60000};
};

std::shared_ptr<Torrents> NewTorrents(Options o = {});

}  // namespace engine::torrent
