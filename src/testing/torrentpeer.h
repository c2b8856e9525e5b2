#pragma once
// Test support for the BitTorrent tests: settings of a libtorrent session that stays on
// 127.0.0.1, and the reply of a loopback tracker.

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/settings_pack.hpp>
#include <string>

namespace engine::testing {

// sp plus: listening on 127.0.0.1 only, no DHT, discovery or port mapping, TCP only, several
// connections per address (every peer is 127.0.0.1), no alerts.
inline lt::settings_pack loopbackSettings(lt::settings_pack sp = {}) {
  sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  sp.set_bool(lt::settings_pack::enable_dht, false);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  sp.set_bool(lt::settings_pack::enable_upnp, false);
  sp.set_bool(lt::settings_pack::enable_natpmp, false);
  sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
  sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  sp.set_int(lt::settings_pack::alert_mask, 0);  // nobody reads them
  return sp;
}

// An announce reply naming one peer, 127.0.0.1:port.
inline std::string trackerReply(int port, int interval) {
  lt::entry peer;
  peer["ip"] = "127.0.0.1";
  peer["port"] = port;
  lt::entry reply;
  reply["interval"] = interval;
  reply["peers"] = lt::entry::list_type{peer};
  std::string body;
  lt::bencode(std::back_inserter(body), reply);
  return body;
}

}  // namespace engine::testing
