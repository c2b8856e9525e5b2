/*
 * Shows a page of the application in an undecorated GTK window with a WebKit view and connects the
 * two. Core holds the widgets and works on the main thread. Callers get a Handle, which posts its
 * calls to Core, except stateNow, close and destruction, which touch Core directly and so belong
 * on the main thread. Page files come from the resource handler through a private URI scheme.
 * Script messages reach onMessage, which runs a window operation or passes a call to the
 * application; emit carries events the other way. File dialogs answer through a promise another
 * thread can wait on.
 */
#include "platform/webwindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <list>
#include <nlohmann/json.hpp>

#include "platform/desktop.h"
#include "platform/gui.h"

namespace platform {
namespace {

using json = nlohmann::json;

constexpr const char* kScheme = "ostrel";
constexpr const char* kOrigin = "ostrel://app/";
// build() repeats this name as the detail of the signal it connects; the two must stay equal or
// the page's messages no longer reach onMessage.
constexpr const char* kHandler = "ostrel";

bool ours(const char* uri) {
  return uri && g_str_has_prefix(uri, kOrigin);
}

bool webLink(const char* uri) {
  if (!uri) return false;
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  return scheme &&
         (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

// The last line takes "sw" and everything not listed, so a missing or unknown edge resizes from
// the south-west corner.
GdkWindowEdge edgeOf(const std::string& e) {
  if (e == "n") return GDK_WINDOW_EDGE_NORTH;
  if (e == "s") return GDK_WINDOW_EDGE_SOUTH;
  if (e == "e") return GDK_WINDOW_EDGE_EAST;
  if (e == "w") return GDK_WINDOW_EDGE_WEST;
  if (e == "ne") return GDK_WINDOW_EDGE_NORTH_EAST;
  if (e == "nw") return GDK_WINDOW_EDGE_NORTH_WEST;
  if (e == "se") return GDK_WINDOW_EDGE_SOUTH_EAST;
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

// One file dialog and the promise its caller waits on. The user's response and close() can both
// try to answer it, and a promise takes a value only once, so `answered` lets the first one
// through.
struct Dialog {
  GtkFileChooserNative* chooser = nullptr;
  std::promise<std::optional<std::string>> answer;
  bool answered = false;
};

// Everything that lives on the main thread. Posted work holds a shared_ptr, so it never outlives
// the object; after close() it finds `window` null and does nothing.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(WindowOptions o, WebWindow::Handlers h) : o_(std::move(o)), h_(std::move(h)) {}

  void build();
  void close();

  void trace(const std::string& line) {
    if (h_.trace) h_.trace(line);
  }

  void emit(const std::string& event, const std::string& payload);
  void show(bool raise, const std::string& activation);
  void hide() {
    if (window_) gtk_widget_hide(window_);
  }
  void minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void maximize() {
    if (window_) gtk_window_maximize(GTK_WINDOW(window_));
  }
  void place(const Area& a);
  WindowState state();
  std::future<std::optional<std::string>> openDialog(bool folder, const std::string& title,
                                                     const std::string& start,
                                                     const std::string& filterName,
                                                     const std::string& pattern);

 private:
  static void serve(WebKitURISchemeRequest* req, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* r,
                            gpointer self);
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                           gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onDraw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                         guint, gpointer self);
  static gboolean onDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason why,
                                gpointer self);

  void operation(const json& m, WebKitScriptMessageReply* reply, JSCContext* ctx);
  void answer(Dialog* d, std::optional<std::string> v);

  WindowOptions o_;
  WebWindow::Handlers h_;
  // Null until build() and again after close(). Posted work can run after close(), so the methods
  // it calls test window_ or view_ before using them.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The last area known for the window in its ordinary state. It is kept while the window is
  // maximized, minimized or hidden, so that state() can still report the size to go back to.
  Area normal_;
  // These two follow the state events in onWindowState, not the requests made here, since the
  // window manager decides whether a request is carried out.
  bool maximized_ = false;
  bool minimized_ = false;
  bool drawn_ = false;
  int reloads_ = 0;
  // Paths from the latest drag data, held from onDragData until onDrop hands them over.
  std::vector<std::string> dragged_;
  // A list, because the dialog callbacks keep pointers to its elements, and these must stay valid
  // while other dialogs are added and removed.
  std::list<Dialog> dialogs_;
};

// Creates the view, then the window, and connects the signals before loading starts. The window is
// realized but not shown, so the page can load unseen until show() is called.
void Core::build() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The default web context is shared by the windows of the process, so marking the scheme as
  // secure and open to CORS requests is done for the first window only.
  static bool registered = false;
  if (!registered) {
    registered = true;
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  }
  // The scheme's callback gets a plain pointer: this object lives until the process ends its run
  // (close() keeps it; the handle owns it).
  webkit_web_context_register_uri_scheme(ctx, kScheme, serve, this, nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ostrel", G_CALLBACK(onMessage), this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the content manager, so the one from its creation is
  // dropped.
  g_object_unref(ucm);
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  // GdkRGBA wants parts from 0 to 1, so 51 becomes 0.2. The style rule below gives the window the
  // same colour, and the two match until the page has painted.
  GdkRGBA bg{o_.red / 255.0, o_.green / 255.0, o_.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &bg);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onPolicy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessEnded), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, o_.title.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_default_size(w, o_.width, o_.height);
  if (o_.minWidth > 0 || o_.minHeight > 0) {
    GdkGeometry g{};
    g.min_width = o_.minWidth;
    g.min_height = o_.minHeight;
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (!o_.resizable) {
    // GTK sizes a window that cannot be resized by its size request and not by its default size,
    // so without this line it would shrink to what its content asks for.
    gtk_widget_set_size_request(window_, o_.width, o_.height);
    gtk_window_set_resizable(w, FALSE);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  char rule[96];
  // With colour parts up to 255 the rule has at most 46 characters, well within the buffer. A
  // longer rule text needs a larger one, as g_snprintf cuts what does not fit.
  g_snprintf(rule, sizeof rule, "window { background-color: rgb(%u,%u,%u); }", o_.red, o_.green,
             o_.blue);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  normal_ = {0, 0, o_.width, o_.height};

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  // Connected to run after the view's own drawing, so that onDraw reports a frame that has been
  // painted.
  g_signal_connect_after(view_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  if (o_.acceptFiles) {
    // onDrop relies on the paths onDragData has stored, so the two belong together and are left
    // out when the window takes no files.
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragData), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(onDrop), this);
  }
  gtk_widget_realize(window_);
  gtk_widget_show(GTK_WIDGET(view_));

  std::string uri = std::string(kOrigin) + o_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

// Open dialogs are answered first, so that a thread waiting in Handle::dialog wakes up. The
// pointers are cleared before the widget is destroyed, so signals raised on the way find no
// window. A second call changes nothing: the dialogs are already answered and window_ is null.
void Core::close() {
  for (auto& d : dialogs_) answer(&d, std::nullopt);
  if (window_) {
    GtkWidget* w = window_;
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }
}

void Core::serve(WebKitURISchemeRequest* req, gpointer p) {
  auto* self = static_cast<Core*>(p);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  std::optional<WebResource> r;
  if (ours(uri) && self->o_.resource) {
    // The path arrives with its leading slash, while the handler is asked without one:
    // "/index.html" becomes "index.html".
    std::string path = webkit_uri_scheme_request_get_path(req);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    r = self->o_.resource(path);
  }
  if (!r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  // The stream neither copies the bytes nor frees them, so the storage behind r->data has to live
  // until WebKit has read the response, which can be after this method returns.
  GInputStream* in = g_memory_input_stream_new_from_data(
      r->data.data(), static_cast<gssize>(r->data.size()), nullptr);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(r->data.size()));
  std::string type(r->type);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(hs, "Content-Type", type.c_str());
  soup_message_headers_append(hs, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, hs);  // takes hs
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
}

// Keeps the view on its own pages. Own addresses load in place. Everything else is refused,
// including any request for a new window, and a web link is passed to openURI instead. Responses
// are left to WebKit's default handling, and must leave before the cast below, since their
// decision is not a navigation decision.
gboolean Core::onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                        gpointer) {
  if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours(uri)) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  // Only a link the user followed goes to the browser; a page cannot open one by itself.
  if (webLink(uri) && webkit_navigation_action_is_user_gesture(a)) (void)openURI(uri);
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// An object with "op" goes to operation(); otherwise a string in "call" names a function of the
// application, and "args" goes along as JSON text, an empty array when absent. If both are there,
// "op" wins. TRUE tells WebKit that the reply is taken care of, now or later.
gboolean Core::onMessage(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* r,
                         gpointer p) {
  auto* self = static_cast<Core*>(p);
  // The message channel belongs to the view and not to one page, so the address shown is checked
  // for each message before anything is done for it.
  if (!self->view_ || !ours(webkit_web_view_get_uri(self->view_))) {
    webkit_script_message_reply_return_error_message(r, "refused");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_json(msg, 0);
  // The last argument turns exceptions off: unreadable text gives a discarded value, which is not
  // an object and ends in the same error reply as a bare number or string.
  json m = json::parse(text ? text : "", nullptr, false);
  if (!m.is_object()) {
    webkit_script_message_reply_return_error_message(r, "malformed message");
    return TRUE;
  }
  if (m.contains("op")) {
    self->operation(m, r, jsc_value_get_context(msg));
    return TRUE;
  }
  auto c = m.find("call");
  if (c == m.end() || !c->is_string() || !self->h_.call) {
    webkit_script_message_reply_return_error_message(r, "malformed message");
    return TRUE;
  }
  json args = m.value("args", json::array());
  // The reply and the script context are only borrowed during this signal, while the application
  // may answer much later. The references taken here are dropped by the posted work below, so the
  // handler has to call back exactly once: a second call would drop them again, and without one
  // the page's promise stays open.
  webkit_script_message_reply_ref(r);
  JSCContext* ctx = jsc_value_get_context(msg);
  g_object_ref(ctx);
  auto core = self->shared_from_this();
  self->h_.call(c->get<std::string>(), args.dump(-1, ' ', false, json::error_handler_t::replace),
                [core, r, ctx](bool ok, std::string value) {
                  // The application may answer on any thread, but script values and the reply
                  // belong to the main one, so the answer is posted there.
                  post([r, ctx, ok, value = std::move(value)] {
                    if (ok) {
                      JSCValue* v = jsc_value_new_from_json(ctx, value.c_str());
                      if (!v) v = jsc_value_new_null(ctx);
                      webkit_script_message_reply_return_value(r, v);
                      g_object_unref(v);
                    } else {
                      webkit_script_message_reply_return_error_message(r, value.c_str());
                    }
                    webkit_script_message_reply_unref(r);
                    g_object_unref(ctx);
                  });
                });
  return TRUE;
}

// Runs one request of the page on the window. A branch that reaches the end is answered with null
// by done(); one that replies itself or replies later must return first, or the same reply would
// be used twice.
void Core::operation(const json& m, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  std::string op = m.value("op", std::string());
  GtkWindow* w = window_ ? GTK_WINDOW(window_) : nullptr;
  auto done = [reply, ctx] {
    JSCValue* v = jsc_value_new_null(ctx);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  if (!w) {
    webkit_script_message_reply_return_error_message(reply, "no window");
    return;
  }
  // A drag starts where the pointer is now, with the button the page saw pressed.
  auto pointerAt = [&](int* x, int* y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    *x = *y = 0;
    if (dev) gdk_device_get_position(dev, nullptr, x, y);
  };
  if (op == "ready") {
    trace("ready");
    if (h_.ready) h_.ready();
  } else if (op == "beginMove") {
    int x, y;
    pointerAt(&x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
  } else if (op == "beginResize") {
    // A window of fixed size starts no resize, yet the page gets the same null answer as after a
    // real one.
    if (!o_.resizable) return done();
    int x, y;
    pointerAt(&x, &y);
    gtk_window_begin_resize_drag(w, edgeOf(m.value("edge", std::string())), 1, x, y,
                                 gtk_get_current_event_time());
  } else if (op == "minimize") {
    gtk_window_iconify(w);
  } else if (op == "toggleMaximize") {
    if (!o_.resizable) return done();
    // The flag is not changed here; onWindowState does that once the change is reported.
    if (maximized_) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  } else if (op == "setTitle") {
    gtk_window_set_title(w, m.value("title", std::string()).c_str());
  } else if (op == "clipboardWrite") {
    std::string text = m.value("text", std::string());
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
  } else if (op == "clipboardRead") {
    // GTK delivers the text through a callback that may run after this method has returned, so the
    // reply and context need references of their own. Pending carries them, and the callback drops
    // them and deletes it. A clipboard without text is answered with an empty string.
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* ctx;
    };
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer p) {
          auto* q = static_cast<Pending*>(p);
          JSCValue* v = jsc_value_new_string(q->ctx, text ? text : "");
          webkit_script_message_reply_return_value(q->reply, v);
          g_object_unref(v);
          g_object_unref(q->ctx);
          webkit_script_message_reply_unref(q->reply);
          delete q;
        },
        new Pending{reply, ctx});
    return;
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown operation");
    return;
  }
  done();
}

// Calls the page's event function with the name and the parsed payload, which must therefore be
// JSON text. Both travel as arguments and not as part of the script, so quotes in them need no
// escaping. After close() the event is dropped.
void Core::emit(const std::string& event, const std::string& payload) {
  if (!view_) return;
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert(&d, "name", "s", event.c_str());
  g_variant_dict_insert(&d, "payload", "s", payload.c_str());
  GVariant* args = g_variant_dict_end(&d);
  // "live" events leave no trace line and so need no callback. For the others the tag holds the
  // event's name and a reference that keeps this Core alive until the script has finished; the
  // callback deletes it.
  bool traced = event != "live";
  auto* tag = traced ? new std::pair<std::shared_ptr<Core>, std::string>(shared_from_this(), event)
                     : nullptr;
  webkit_web_view_call_async_javascript_function(
      view_,
      "if (typeof window.__ostrelEvent !== 'function') return false;"
      "window.__ostrelEvent(name, JSON.parse(payload)); return true;",
      -1, args, nullptr, nullptr, nullptr,
      traced ? +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* t = static_cast<std::pair<std::shared_ptr<Core>, std::string>*>(p);
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(src), res, &e);
        // Only a true result counts as delivered. A page that has not defined the function returns
        // false, and a script error leaves no value.
        bool ok = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        if (e) g_error_free(e);
        t->first->trace("event " + t->second + (ok ? " delivered" : " undelivered"));
        delete t;
      }
             : GAsyncReadyCallback(nullptr),
      tag);
}

// The activation token is set before the window is shown, so that it applies to this appearance.
// Without `raise` the window becomes visible but does not ask to come to the front.
void Core::show(bool raise, const std::string& activation) {
  if (!window_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_deiconify(w);
  if (!activation.empty()) gtk_window_set_startup_id(w, activation.c_str());
  gtk_widget_show(window_);
  if (raise) gtk_window_present_with_time(w, gtk_get_current_event_time());
}

// A window of fixed size is moved but not resized, and it is moved only where positions are known.
// The area is remembered in any case: after placing a hidden window at 100, 50 with 800 by 600,
// state() reports these numbers until the window is shown.
void Core::place(const Area& a) {
  if (!window_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  if (o_.resizable) gtk_window_resize(w, a.w, a.h);
  if (positionsKnown()) gtk_window_move(w, a.x, a.y);
  normal_ = a;
}

// Also refreshes normal_, but only from a visible window in its ordinary state; measuring a
// maximized one would lose the size to return to. Where positions are not known, x and y are
// reported as 0.
WindowState Core::state() {
  WindowState s;
  s.normal = normal_;
  s.maximized = maximized_;
  s.minimized = minimized_;
  s.visible = window_ && gtk_widget_get_visible(window_);
  if (window_ && s.visible && !maximized_ && !minimized_) {
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_get_size(w, &s.normal.w, &s.normal.h);
    if (positionsKnown()) {
      gtk_window_get_position(w, &s.normal.x, &s.normal.y);
    } else {
      s.normal.x = s.normal.y = 0;
    }
    normal_ = s.normal;
  }
  return s;
}

gboolean Core::onDelete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<Core*>(p);
  // A true answer from the handler means the window stays, and TRUE then stops GTK from destroying
  // it.
  return self->h_.closing && self->h_.closing() ? TRUE : FALSE;
}

// A page whose process crashed or was ended for its memory comes back in a new one, so the
// window never stays blank; a page that keeps crashing is given up after a few tries.
void Core::onWebProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason why,
                             gpointer p) {
  auto* self = static_cast<Core*>(p);
  // An end the program asked for is no crash, and after close() there is no view left to reload.
  if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->view_) return;
  constexpr int kReloads = 5;
  self->trace("page process ended");
  // The count is not reset by a successful load: over the life of this Core the first five ends
  // reload the page and the sixth does not.
  if (++self->reloads_ > kReloads) return;
  webkit_web_view_reload(view);
}

// Traces the first frame drawn while the window is visible, once, with the clock time in
// milliseconds (the microseconds of GLib divided by 1000).
gboolean Core::onDraw(GtkWidget*, cairo_t*, gpointer p) {
  auto* self = static_cast<Core*>(p);
  if (!self->drawn_ && self->h_.trace && self->window_ && gtk_widget_get_visible(self->window_)) {
    self->drawn_ = true;
    self->trace("frame " + std::to_string(g_get_real_time() / 1000));
  }
  return FALSE;
}

gboolean Core::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<Core*>(p);
  // Called for its side effect: state() stores the new size and position in normal_, so they are
  // at hand when the window is later maximized or hidden.
  if (!self->maximized_ && !self->minimized_) (void)self->state();
  return FALSE;
}

gboolean Core::onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* self = static_cast<Core*>(p);
  self->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void Core::onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer p) {
  auto* self = static_cast<Core*>(p);
  self->dragged_.clear();
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (char** u = uris; u && *u; ++u) {
    if (!g_str_has_prefix(*u, "file:")) continue;
    g_autofree char* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) self->dragged_.emplace_back(path);
  }
}

gboolean Core::onDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer p) {
  auto* self = static_cast<Core*>(p);
  if (!self->dragged_.empty()) {
    self->trace("files " + std::to_string(self->dragged_.size()));
    if (self->h_.files) self->h_.files(std::move(self->dragged_));
    // Needed after the move, which leaves the content unspecified, and also when there is no
    // handler, so that the next drop does not report these paths again.
    self->dragged_.clear();
  }
  return FALSE;  // text and links go on to the page
}

// Shows a dialog without blocking and returns the future of its answer. The local `answer` hides
// the method of that name, hence this->answer below. Once the window is gone the future is ready
// at once with nullopt.
std::future<std::optional<std::string>> Core::openDialog(bool folder, const std::string& title,
                                                         const std::string& start,
                                                         const std::string& filterName,
                                                         const std::string& pattern) {
  dialogs_.emplace_back();
  Dialog* d = &dialogs_.back();
  auto answer = d->answer.get_future();
  if (!window_) {
    this->answer(d, std::nullopt);
    return answer;
  }
  d->chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window_),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d->chooser);
  if (!start.empty()) gtk_file_chooser_set_current_folder(fc, start.c_str());
  if (!pattern.empty()) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filterName.c_str());
    gtk_file_filter_add_pattern(f, pattern.c_str());
    gtk_file_chooser_add_filter(fc, f);  // takes f
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d->chooser), TRUE);
  // Lives as long as the signal connection, whose destroy function deletes it, and keeps Core
  // alive so that the Dialog pointer stays valid when the user responds.
  struct Ctx {
    std::shared_ptr<Core> core;
    Dialog* d;
  };
  g_signal_connect_data(
      d->chooser, "response", G_CALLBACK(+[](GtkNativeDialog* n, gint resp, gpointer p) {
        auto* c = static_cast<Ctx*>(p);
        std::optional<std::string> v;
        // Any other response, such as cancelling or closing the dialog, leaves v empty.
        if (resp == GTK_RESPONSE_ACCEPT) {
          g_autofree char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(n));
          if (f) v = f;
        }
        c->core->answer(c->d, v);
      }),
      new Ctx{shared_from_this(), d}, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); },
      GConnectFlags(0));
  trace("dialog " + title);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->chooser));
  return answer;
}

// The one way a dialog ends, for the user's response and for close(). The value is set first, so
// the waiting thread can go on before the widget is gone. The chooser pointer moves into the
// posted work, which destroys it once.
void Core::answer(Dialog* d, std::optional<std::string> v) {
  if (d->answered) return;
  d->answered = true;
  d->answer.set_value(std::move(v));
  trace("dialog closed");
  GtkFileChooserNative* c = d->chooser;
  d->chooser = nullptr;
  // The dialog goes once its own signal has returned; the record with it.
  post([self = shared_from_this(), d, c] {
    if (c) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(c));
      g_object_unref(c);
    }
    // Compares addresses because the record has no other identity; this frees the promise too,
    // while the caller's future keeps the shared result.
    self->dialogs_.remove_if([d](const Dialog& x) { return &x == d; });
  });
}

// The handle: forwards to the main thread.
class Handle : public WebWindow {
 public:
  explicit Handle(std::shared_ptr<Core> c) : core_(std::move(c)) {}
  ~Handle() override { core_->close(); }

  void emit(const std::string& event, const std::string& payload) override {
    post([c = core_, event, payload] { c->emit(event, payload); });
  }
  void show() override {
    post([c = core_] { c->show(false, ""); });
  }
  void present(const std::string& activation) override {
    post([c = core_, activation] { c->show(true, activation); });
  }
  void hide() override {
    post([c = core_] { c->hide(); });
  }
  void minimize() override {
    post([c = core_] { c->minimize(); });
  }
  void maximize() override {
    post([c = core_] { c->maximize(); });
  }
  void place(const Area& a) override {
    post([c = core_, a] { c->place(a); });
  }
  WindowState state() override {
    // The promise is shared with the posted work, because that may still run after the wait below
    // has given up and the caller's frame is gone.
    auto p = std::make_shared<std::promise<WindowState>>();
    auto f = p->get_future();
    post([c = core_, p] { p->set_value(c->state()); });
    // A main loop that is stuck or has ended gives a default WindowState after two seconds. A
    // caller therefore cannot tell that case from a real state with the same values.
    if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return {};
    return f.get();
  }
  // Reads Core without posting, so it is for the main thread only, where it needs no waiting.
  WindowState stateNow() override { return core_->state(); }

  base::Result<std::string> selectFolder(const std::string& title,
                                         const std::string& start) override {
    auto v = dialog(true, title, start, "", "");
    // A cancelled dialog comes back as an empty path, while pickFile returns nullopt for it;
    // neither reports an error.
    return v ? *v : std::string();
  }
  base::Result<std::optional<std::string>> pickFile(const std::string& title,
                                                    const std::string& filterName,
                                                    const std::string& pattern) override {
    return dialog(false, title, "", filterName, pattern);
  }
  void close() override { core_->close(); }

 private:
  // Blocks its caller until the dialog is answered, and so must not be called on the main thread,
  // whose loop has to run the dialog. The outer future says that the dialog was opened, the inner
  // one holds the user's answer.
  std::optional<std::string> dialog(bool folder, const std::string& title, const std::string& start,
                                    const std::string& filterName, const std::string& pattern) {
    auto p = std::make_shared<std::promise<std::future<std::optional<std::string>>>>();
    auto opened = p->get_future();
    post([c = core_, p, folder, title, start, filterName, pattern] {
      p->set_value(c->openDialog(folder, title, start, filterName, pattern));
    });
    // The loop may end before it takes the request: then there is no answer to wait for.
    while (opened.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      // Looked at every 200 milliseconds. Once the dialog is open there is no time limit; the user
      // or close() ends the wait.
      if (closed()) return std::nullopt;
    }
    return opened.get().get();
  }
  bool closed() const;

  std::shared_ptr<Core> core_;
};

}  // namespace

bool Handle::closed() const {
  return loopEnded();
}

// Builds the window on the calling thread, which must be the main one. Core is made as a shared
// object because its later callbacks call shared_from_this(). The window stays hidden until show()
// or present().
std::unique_ptr<WebWindow> WebWindow::create(WindowOptions o, Handlers h) {
  auto core = std::make_shared<Core>(std::move(o), std::move(h));
  core->build();
  return std::make_unique<Handle>(std::move(core));
}

}  // namespace platform
