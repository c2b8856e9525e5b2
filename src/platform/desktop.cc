#include "platform/desktop.h"

#include <gio/gio.h>

#include <filesystem>

namespace platform {
namespace {

// The GError's message as an error, freeing it.
base::Error fromGError(GError* e) {
  base::Error err(e && e->message ? e->message : "unknown error");
  if (e) g_error_free(e);
  return err;
}

bool hasNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

// The file URI of an absolute form of `path`.
base::Result<std::string> fileURI(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  GError* e = nullptr;
  gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, &e);
  if (!uri) return std::unexpected(fromGError(e));
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

base::Status openURI(const std::string& uri) {
  if (hasNul(uri)) return base::failAs("err.nul", {}, "ссылка содержит символ NUL");
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
    return std::unexpected(fromGError(e));
  }
  return {};
}

base::Status openPath(const std::string& path) {
  if (hasNul(path)) return base::failAs("err.nul", {}, "путь содержит символ NUL");
  auto uri = fileURI(path);
  if (!uri) return std::unexpected(uri.error());
  return openURI(*uri);
}

base::Status showInFolder(const std::string& path) {
  if (hasNul(path)) return base::failAs("err.nul", {}, "путь содержит символ NUL");
  auto uri = fileURI(path);
  if (!uri) return std::unexpected(uri.error());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const gchar* items[] = {uri->c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  std::string parent = std::filesystem::path(path).parent_path().string();
  return openPath(parent.empty() ? "." : parent);
}

}  // namespace platform
