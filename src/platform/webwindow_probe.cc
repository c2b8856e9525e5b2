// A host for the desktop tests, printing what reaches it on the standard output, one line each.
//   webwindow_probe page   a window with a small page that tries to leave the program's scheme,
//                          opens the folder dialog ("Probe folder") and reports dropped files
//   webwindow_probe bare [W H]  a window (600×400 unless given) with an empty page that only
//                          says it is ready, shown then (a baseline for bench/desktop.sh)
//   webwindow_probe bare-now W H  the same window shown at once, before its page has loaded
//   webwindow_probe drag F a window "drag-source" at 0,0 from which the file F can be dragged

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/gui.h"
#include "platform/webwindow.h"

namespace {

using json = nlohmann::json;

// The script awaits "ready" first, then tries a new window, a frame and two navigations. The
// navigations sit in try blocks so that a throw does not end the script. The "alive" line one
// second later shows that the page still runs and at which address. The clipboard round trip comes
// before SelectFolder, because that call waits for the user's answer; a refused call is printed as
// "error ..." instead of ending the script.
constexpr std::string_view kPage = R"(<!doctype html><html><body style="background:#252626">
<script>
const h = window.webkit.messageHandlers.ostrel;
const say = (t) => h.postMessage({call: 'Say', args: [String(t)]});
window.__ostrelEvent = (n, p) => say('event ' + n + ' ' + JSON.stringify(p));
(async () => {
  await h.postMessage({op: 'ready'});
  window.open('https://example.invalid/');
  const f = document.createElement('iframe');
  f.src = 'https://example.invalid/';
  document.body.append(f);
  try { location.href = 'file:///etc/passwd'; } catch (e) {}
  try { location.href = 'javascript:void(0)'; } catch (e) {}
  setTimeout(() => say('alive ' + location.href), 1000);
  await h.postMessage({op: 'clipboardWrite', text: 'probe-clip'});
  say('clipboard ' + await h.postMessage({op: 'clipboardRead'}));
  const r = await h.postMessage({call: 'SelectFolder', args: []}).catch((e) => 'error ' + e.message);
  say('folder [' + r + ']');
})();
</script></body></html>)";

constexpr std::string_view kBare = R"(<!doctype html><html><body style="background:#252626">
<script>window.webkit.messageHandlers.ostrel.postMessage({op: 'ready'});</script></body></html>)";

// Flushes each line, since standard output to a pipe or a file is buffered in blocks and a waiting
// reader would see nothing until the end.
void line(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

int page(std::string_view html, int width = 600, int height = 400, bool now = false) {
  // Declared before the handlers because they capture it by reference; it is null until create()
  // returns.
  std::unique_ptr<platform::WebWindow> w;
  platform::WebWindow::Handlers h;
  h.call = [&](std::string method, std::string args, std::function<void(bool, std::string)> r) {
    // Parses without exceptions: malformed text gives a discarded value, which is not an array and
    // so fails the test below.
    json a = json::parse(args, nullptr, false);
    if (method == "Say" && a.is_array() && !a.empty()) {
      line(a[0].get<std::string>());
      return r(true, "null");
    }
    if (method == "SelectFolder") {
      // selectFolder blocks until the user answers and handlers run on the main thread, so it
      // needs a thread of its own; `r` may be called from there.
      std::thread([&w, r] {
        auto got = w->selectFolder("Probe folder", "");
        r(true, json(got ? *got : "error").dump());
      }).detach();
      return;
    }
    r(false, "unknown");
  };
  auto show = [&] {
    // A 600 wide window goes to 700,300 and other widths to 100,100, so "bare 800 600" opens at
    // 100,100.
    w->place({width == 600 ? 700 : 100, width == 600 ? 300 : 100, width, height});
    w->present("");
  };
  h.ready = [&] {
    // With `now` the window was already shown right after create(), so this only reports.
    if (!now) show();
    line("ready");
  };
  h.files = [&](std::vector<std::string> paths) {
    line("files " + json(paths).dump());
    // Sent back to the page as well, so with kPage one drop prints two lines: "files [...]" here
    // and "event files [...]" through Say.
    w->emit("files", json(paths).dump());
  };
  h.closing = [] {
    // Returning true keeps the window; the loop ends instead and w->close() below destroys it in
    // order.
    platform::quitLoop();
    return true;
  };
  h.trace = [](const std::string& l) {
    if (l.starts_with("frame")) line(l);
  };
  w = platform::WebWindow::create(
      {.title = "Probe page",
       .width = width,
       .height = height,
       .acceptFiles = true,
       .resource = [html](std::string_view path) -> std::optional<platform::WebResource> {
         if (path != "index.html") return std::nullopt;
         // `html` views a constant with static storage, which meets WebResource's rule that the
         // data lives for the whole run.
         return platform::WebResource{"text/html", html};
       }},
      std::move(h));
  if (now) show();
  platform::onStopSignal([] { platform::quitLoop(); });
  platform::runLoop();
  w->close();
  return 0;
}

std::string dragged;

void dataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* d, guint, guint, gpointer) {
  // GTK expects a null-terminated array of URIs; `dragged` is global, so its buffer is still there
  // whenever a drop asks for the data.
  gchar* uris[] = {dragged.data(), nullptr};
  gtk_selection_data_set_uris(d, uris);
}

int drag(const std::string& file) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 100);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry t{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &t, 1, GDK_ACTION_COPY);
  // Gives null for a relative path, so FILE has to be absolute.
  gchar* u = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  dragged = u ? u : "";
  g_free(u);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(dataGet), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  line("drag ready");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto d = platform::openDisplay(); !d) {
    std::fprintf(stderr, "%s\n", d.error().message.c_str());
    return 77;
  }
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "page") return page(kPage);
  if (mode == "bare" || mode == "bare-now") {
    // Both sizes are needed: "bare 800" alone falls back to 600×400, and so does "bare x 300",
    // because atoi turns "x" into 0.
    int width = argc > 3 ? std::atoi(argv[2]) : 0, height = argc > 3 ? std::atoi(argv[3]) : 0;
    if (width <= 0 || height <= 0) {
      width = 600;
      height = 400;
    }
    return page(kBare, width, height, mode == "bare-now");
  }
  if (mode == "drag" && argc > 2) return drag(argv[2]);
  std::fprintf(stderr, "usage: webwindow_probe page | bare [W H] | bare-now W H | drag FILE\n");
  return 2;
}
