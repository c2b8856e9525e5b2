/*
 * Puts the engine's manager behind a table of named methods that take a JSON array and answer with
 * JSON. The constructor fills unset options, creates the manager and the bridge handler over it,
 * and has bind() fill the table. call() and callText() look a method up, check its argument count
 * and run it, turning exceptions into errors. Manager callbacks flow the other way, to the host's
 * page and to the hooks. start() runs the manager and then the bridge; close() ends them in
 * reverse. mu_ guards the host and the bridge error, serverMu_ the server and the closed flag.
 */
#include "shell/app.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "engine/base64.h"
#include "engine/config.h"
#include "engine/datadir.h"
#include "engine/fsutil.h"
#include "engine/http/proxytest.h"
#include "engine/torrent/metadata.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/uilog.h"

#ifndef OSTREL_BUILD_TIME
#define OSTREL_BUILD_TIME ""
#endif
#ifndef OSTREL_SHARE_DIR
// Must be a string literal, because the constructor joins it to "/extensions" at compile time.
#define OSTREL_SHARE_DIR "/usr/local/share/ostreldm"
#endif

namespace shell {
namespace {

namespace fs = std::filesystem;
using engine::json;

// The largest file ReadTorrent reads: far above any torrent file, far below what would exhaust
// memory.
constexpr uintmax_t kMaxTorrentFile = 64u << 20;

// A positional argument of the wrong type; turned into the call's error at the boundary.
struct BadArg {
  // Counted from 0; guarded() adds one for the message.
  size_t index;
  // Points to a string literal at each throw here, so it stays valid while the exception travels.
  const char* want;
};

// Throws when i is out of range, which method() rules out beforehand by comparing the array's size
// with the arity.
const json& at(const json& args, size_t i) {
  return args.at(i);
}

std::string text(const json& args, size_t i) {
  if (!at(args, i).is_string()) throw BadArg{i, "текст"};
  return at(args, i).get<std::string>();
}

// Takes whole numbers only: 1.5 and also 1.0 are refused, since JSON keeps both as floating point.
int64_t integer(const json& args, size_t i) {
  const json& v = at(args, i);
  if (!v.is_number_integer()) throw BadArg{i, "целое число"};
  // A value above INT64_MAX is stored unsigned and would turn negative in the conversion:
  // 9223372036854775808 is refused, 9223372036854775807 passes.
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
    throw BadArg{i, "целое число"};
  }
  return v.get<int64_t>();
}

bool boolean(const json& args, size_t i) {
  if (!at(args, i).is_boolean()) throw BadArg{i, "да или нет"};
  return at(args, i).get<bool>();
}

// One element that is not text refuses the whole list, so a method never acts on part of it. An
// empty array is valid and gives an empty list.
std::vector<std::string> texts(const json& args, size_t i) {
  const json& v = at(args, i);
  if (!v.is_array()) throw BadArg{i, "список текстов"};
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) throw BadArg{i, "список текстов"};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Reads an object argument through T's from_json; a field of the wrong type makes the library
// throw, which becomes a BadArg naming the argument instead of an internal error.
template <class T>
T record(const json& args, size_t i) {
  if (!at(args, i).is_object()) throw BadArg{i, "объект"};
  try {
    return at(args, i).get<T>();
  } catch (const json::exception&) {
    throw BadArg{i, "объект с полями верных типов"};
  }
}

// Unlike record(), reads over a Config that already holds the defaults, so whatever from_json
// leaves untouched keeps its default value, not the value now in use.
engine::Config config(const json& args, size_t i) {
  engine::Config c = engine::defaultConfig();
  if (!at(args, i).is_object()) throw BadArg{i, "объект"};
  try {
    from_json(at(args, i), c);
  } catch (const json::exception&) {
    throw BadArg{i, "объект с полями верных типов"};
  }
  return c;
}

// Turns a Status into a call's result: the error as it is, or JSON null for success.
engine::Result<json> none(const engine::Status& st) {
  if (!st) return std::unexpected(st.error());
  return json(nullptr);
}

// The error-code overload does not throw; a path that is missing or cannot be examined counts as
// no folder.
bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 text are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Launcher desktopLauncher() {
  return Launcher{.open = platform::openPath,
                  .select = platform::showInFolder,
                  .openURL = platform::openURI,
                  .start = platform::startProcess};
}

App::App(AppOptions o) : opts_(std::move(o)) {
  Launcher d = desktopLauncher();
  // Each action is filled in separately, so a caller can replace one and keep the desktop's
  // others.
  if (!opts_.launcher.open) opts_.launcher.open = d.open;
  if (!opts_.launcher.select) opts_.launcher.select = d.select;
  if (!opts_.launcher.openURL) opts_.launcher.openURL = d.openURL;
  if (!opts_.launcher.start) opts_.launcher.start = d.start;
  if (!opts_.browsers) opts_.browsers = systemBrowserSearch();
  // Must come before the extensions folder is chosen, which is looked for beside the executable:
  // /opt/x/ostreldm gives /opt/x/extensions if that is a folder, else the shared one.
  if (opts_.exe.empty()) opts_.exe = platform::executablePath();
  if (opts_.extensions.empty()) {
    std::string beside = (fs::path(opts_.exe).parent_path() / "extensions").string();
    opts_.extensions =
        !opts_.exe.empty() && isDir(beside) ? beside : std::string(OSTREL_SHARE_DIR "/extensions");
  }
  if (opts_.logFile.empty()) opts_.logFile = platform::uiLogFile();
  if (opts_.autostartFile.empty()) opts_.autostartFile = platform::autostartFile();
  // A host is always set, which lets the methods use host() without a null check; setHost() keeps
  // the same rule.
  host_ = opts_.host ? opts_.host : std::make_shared<NoWindowHost>();
  dataDir_ = opts_.manager.dataDir.empty() ? engine::defaultDataDir() : opts_.manager.dataDir;

  if (!opts_.manager.categoryFolders) {
    opts_.manager.categoryFolders = [](const std::string& lang, const std::string& category) {
      return categoryFolderNames(resolveLang(lang), category);
    };
  }
  m_ = engine::Manager::New(opts_.manager);
  // Created after the manager, since it is handed a reference to it.
  handler_ = std::make_shared<BridgeHandler>(*m_, newToken(), opts_.probeWait);
  // The passed settings are ignored; emitConfig() reads the manager's current ones, so pages hear
  // of changes made through the bridge just as of those from SetConfig.
  handler_->configChanged = [this](const engine::Config&) { emitConfig(); };
  // Live and finished reports go to the page first and then to the hook. Failures and notices
  // below go to their hooks alone.
  m_->OnLive = [this](const engine::Live& l) {
    emit("live", json(l));
    if (onLive) onLive(l);
  };
  m_->OnFinished = [this](const engine::View& v) {
    emit("finished", json(v));
    if (onFinished) onFinished(v);
  };
  m_->OnFailed = [this](const engine::View& v) {
    if (onFailed) onFailed(v);
  };
  m_->OnNotice = [this](const engine::Notice& n) {
    if (onNotice) onNotice(n);
  };
  bind();
}

// Harmless after an explicit close(), which is remembered in closed_; the status is dropped
// because a destructor cannot return it.
App::~App() {
  (void)close();
}

void App::setHost(std::shared_ptr<Host> h) {
  std::lock_guard lk(mu_);
  host_ = h ? std::move(h) : std::make_shared<NoWindowHost>();
}

// Returns its own shared pointer, so the host outlives a call in progress, such as a blocking
// dialog, even if setHost() replaces it meanwhile. The lock is released before the host is used.
std::shared_ptr<Host> App::host() const {
  std::lock_guard lk(mu_);
  return host_;
}

void App::emit(const std::string& event, const json& payload) {
  host()->emit(event, payload);
}

void App::emitConfig() {
  emit("config", json(m_->CurrentConfig()));
}

// The manager runs even when the bridge cannot be served: the error is returned, and a translated
// text stays in bridgeErr_ for Info.
engine::Status App::start() {
  m_->Start();
  if (!opts_.bridge) return {};
  int64_t port = m_->CurrentConfig().BridgePort;
  auto served = bridge::Serve(static_cast<int>(port), handler_, kVersion);
  if (!served) {
    // Built before mu_ is taken, because txt() asks the manager for the language and the lock
    // should cover the assignment only.
    std::string busy = txt("bridge.busy", {{"port", std::to_string(port)}});
    std::lock_guard lk(mu_);
    bridgeErr_ = std::move(busy);
    return std::unexpected(served.error());
  }
  std::lock_guard lk(serverMu_);
  server_ = std::move(*served);
  return {};
}

void App::stopBridge() {
  std::unique_ptr<bridge::Server> s;
  {
    std::lock_guard lk(serverMu_);
    // Only the pointer moves under the lock; the server is destroyed after its release, so its
    // shutdown does not hold up others who need serverMu_. A second call finds null and does
    // nothing.
    s = std::move(server_);
  }
  s.reset();
}

engine::Status App::close() {
  // The bridge goes first, while the manager its handler refers to is still open. It also takes
  // serverMu_ itself, so it has to run outside the block below.
  stopBridge();
  {
    std::lock_guard lk(serverMu_);
    // Later callers get success at once, possibly while the first is still inside m_->Close().
    if (closed_) return {};
    closed_ = true;
  }
  return m_->Close();
}

std::string App::bridgeErr() {
  std::lock_guard lk(mu_);
  return bridgeErr_;
}

// Read from the settings each time, so a change of language shows in the next text without a
// restart.
std::string App::lang() {
  return resolveLang(m_->CurrentConfig().Lang);
}

std::string App::txt(std::string_view key, const TextVars& vars) {
  // The shell:: prefix picks the free function; the bare name would find this member.
  return shell::txt(lang(), key, vars);
}

std::string App::humanBytes(int64_t n) {
  return shell::humanBytes(lang(), n);
}

void App::log(const std::string& message) {
  platform::appendLog(opts_.logFile, message);
}

bool App::has(std::string_view name) const {
  return methods_.find(name) != methods_.end();
}

std::vector<std::string> App::methods() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : methods_) out.push_back(name);
  return out;
}

// The returned pointer refers into methods_, which bind() fills during construction, so it must
// not outlive the App.
engine::Result<const App::Method*> App::method(std::string_view name, const json& args) const {
  auto it = methods_.find(name);
  std::string n(name);
  if (it == methods_.end())
    return base::failAs("err.badCall", {{"name", n}}, "неизвестный метод: " + n);
  size_t given = args.is_array() ? args.size() : 0;
  // Anything but an array is refused, even for a method without arguments: those need [] and not
  // null.
  if (!args.is_array() || given != it->second.arity) {
    return base::failAs("err.badArgs", {{"name", n}},
                        n + ": ожидается аргументов: " + std::to_string(it->second.arity) +
                            ", получено: " + std::to_string(given));
  }
  return &it->second;
}

namespace {

// Runs fn, turning what it throws into the call's error.
template <class T, class F>
engine::Result<T> guarded(std::string_view name, F&& fn) {
  try {
    return fn();
  } catch (const BadArg& b) {
    // For Move with a text as its offset, index 1 gives "Move: аргумент 2: ожидается целое число".
    return base::failAs(
        "err.badArgs", {{"name", std::string(name)}},
        std::string(name) + ": аргумент " + std::to_string(b.index + 1) + ": ожидается " + b.want);
  } catch (...) {
    // Takes everything else, including the JSON library's exceptions, so nothing thrown by a
    // method reaches the caller.
    return std::unexpected(engine::internalError(std::current_exception()));
  }
}

}  // namespace

engine::Result<json> App::call(std::string_view name, const json& args) {
  auto m = method(name, args);
  if (!m) return std::unexpected(m.error());
  return guarded<json>(name, [&]() -> engine::Result<json> {
    // A method has `run`, which gives a JSON value, or `text`, which gives finished JSON text.
    // Here the text has to be parsed back; callText() prefers `text` and so avoids that work.
    if ((*m)->run) return (*m)->run(args);
    auto text = (*m)->text(args);
    if (!text) return std::unexpected(text.error());
    return json::parse(*text);
  });
}

engine::Result<std::string> App::callText(std::string_view name, const json& args) {
  auto m = method(name, args);
  if (!m) return std::unexpected(m.error());
  return guarded<std::string>(name, [&]() -> engine::Result<std::string> {
    if ((*m)->text) return (*m)->text(args);
    auto r = (*m)->run(args);
    if (!r) return std::unexpected(r.error());
    // Without the replace handler dump() throws on invalid UTF-8, which a Linux file name may
    // contain; a stray byte 0xFF becomes U+FFFD instead. The -1 keeps the text on one line.
    return r->dump(-1, ' ', false, json::error_handler_t::replace);
  });
}

engine::Result<json> App::readTorrent(const std::string& path) {
  struct stat st {};
  // Checked before reading, so that a folder, a pipe or a huge file is refused without being
  // opened. The limit is 64 × 1048576 = 67108864 bytes, and a file of exactly that size still
  // passes.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(engine::Error::sys(errno, path));
  if (!S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > kMaxTorrentFile) {
    return base::failAs("err.notTorrent", {}, "это не торрент-файл");
  }
  auto data = engine::readWholeFile(path);
  if (!data) return std::unexpected(engine::Error::wrap(path, data.error()));
  auto inspected = engine::InspectTorrent(*data);
  if (!inspected) return std::unexpected(inspected.error());
  json out;
  // The raw bytes are not valid JSON text, hence base64, the form InspectTorrent takes as its
  // argument.
  out["data"] = engine::base64Encode(*data);
  out["info"] = *inspected;
  return out;
}

engine::Result<json> App::selectFolder(const std::string& title, const std::string& start) {
  log("SelectFolder called: " + title + " | " + start);
  // A start that is empty or no longer a folder is passed as "", so a stale path does not make the
  // call fail.
  auto chosen = host()->selectFolder(title, !start.empty() && isDir(start) ? start : "");
  if (!chosen) {
    log("SelectFolder: " + chosen.error().message);
    return std::unexpected(engine::Error::wrap("не удалось открыть выбор папки", chosen.error())
                               .as("err.folderDialog"));
  }
  return json(*chosen);
}

// Lists the folders directly inside `path` for a page that draws its own chooser, with the cleaned
// path and its parent so that the page can move up.
engine::Result<json> App::listFolders(const std::string& path, bool hidden) {
  // An empty path means the home folder, or "/" when there is none.
  std::string start = path.empty() ? platform::homeFolder() : path;
  if (start.empty()) start = "/";
  fs::path dir = fs::path(start).lexically_normal();
  // "не удалось открыть папку: <what>", by the code the pages translate.
  auto refuse = [](const std::string& what) {
    return base::failText("err.openDir", "не удалось открыть папку", what);
  };
  // A relative path would depend on the program's working directory, so it is refused.
  if (!dir.is_absolute()) return refuse(start);
  // Drops a trailing slash: "/home/a/" has no file name, so its parent "/home/a" is used. "/" has
  // no relative part and stays as it is.
  if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();
  const std::string shown = dir.string();
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (!fs::is_directory(st)) {
    // Something that exists here is not a folder, hence ENOTDIR; otherwise the status error tells
    // why, with ENOENT when none was given.
    int why = fs::exists(st) ? ENOTDIR : ec ? ec.value() : ENOENT;
    return refuse(shown + ": " + engine::osText(why));
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return refuse(shown + ": " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return refuse(shown + ": " + ec.message());
    std::string name = it->path().filename().string();
    if (!hidden && name.starts_with('.')) continue;
    // A link counts when it leads to a folder; a broken one, or one to a file, is left out.
    std::error_code kind;
    if (fs::is_directory(it->path(), kind)) names.push_back(std::move(name));
  }
  // Sorts without regard to case and settles ties by the exact bytes, so "Docs" comes before
  // "docs" and the order does not depend on the disk's.
  std::ranges::sort(names, [](const std::string& a, const std::string& b) {
    auto la = lower(a);
    auto lb = lower(b);
    return la != lb ? la < lb : a < b;
  });
  json out;
  out["path"] = shown;
  // Empty at the root, which tells the page there is nothing above; for "/home" it is "/".
  out["parent"] = dir.has_relative_path() ? dir.parent_path().string() : std::string();
  out["folders"] = std::move(names);
  return out;
}

json App::info() {
  // Starts as an object, so that with no browsers seen the page gets {} and not null.
  json seen = json::object();
  for (const auto& [browser, when] : handler_->seen()) seen[browser] = when;
  json j;
  j["version"] = kVersion;
  j["build"] = kBuild;
  j["buildTime"] = OSTREL_BUILD_TIME;
  j["dataDir"] = dataDir_;
  j["extensions"] = opts_.extensions;
  j["bridgeErr"] = bridgeErr();
  j["seen"] = std::move(seen);
  return j;
}

// Each entry is the argument count, `run` and optionally `text`. The lambdas keep `this` and a
// reference to the manager, so they are valid only as long as the App.
void App::bind() {
  auto& t = methods_;
  engine::Manager& m = *m_;
  auto done = [] { return engine::Result<json>(json(nullptr)); };

  t["Mode"] = {0, [](const json&) -> engine::Result<json> { return json{{"mode", "main"}}; }};
  t["Show"] = {0, [this, done](const json&) {
                 host()->show();
                 return done();
               }};
  t["Hide"] = {0, [this, done](const json&) {
                 host()->hide();
                 return done();
               }};
  t["Quit"] = {0, [this, done](const json&) {
                 host()->quit();
                 return done();
               }};

  // The engine's lock is held only while the rows are copied; their text is written after.
  t["List"] = {0, nullptr, [&m](const json&) -> engine::Result<std::string> {
                 return engine::toJSONText(m.List());
               }};
  t["History"] = {0, [&m](const json&) -> engine::Result<json> { return json(m.History()); }};
  // One download whole (its ranges or files and its history), for the row a page shows open;
  // null once it is gone.
  t["Detail"] = {1, [&m](const json& a) -> engine::Result<json> {
                   auto d = m.DetailOf(text(a, 0));
                   return d ? json(*d) : json(nullptr);
                 }};
  t["GetConfig"] = {0,
                    [&m](const json&) -> engine::Result<json> { return json(m.CurrentConfig()); }};
  // Every page learns of a change, not only the one that made it: two tabs, or the main window
  // and another page, stay alike.
  t["SetConfig"] = {1, [this, &m](const json& a) {
                      auto st = none(m.SetConfig(config(a, 0)));
                      // Sent only after success, and read back from the manager, so pages get the
                      // settings it really holds and not the ones submitted.
                      if (st) emitConfig();
                      return st;
                    }};
  t["Pause"] = {1, [&m, done](const json& a) {
                  m.Pause(texts(a, 0));
                  return done();
                }};
  t["Resume"] = {1, [&m, done](const json& a) {
                   m.Resume(texts(a, 0));
                   return done();
                 }};
  t["PauseAll"] = {0, [&m, done](const json&) {
                     m.PauseAll();
                     return done();
                   }};
  t["ResumeAll"] = {0, [&m, done](const json&) {
                      m.ResumeAll();
                      return done();
                    }};
  t["Move"] = {2, [&m, done](const json& a) {
                 // Arguments are read into variables first because C++ does not fix the order in
                 // which a call's arguments are evaluated; this way the first bad one is reported.
                 // The other methods with several arguments do the same.
                 auto id = text(a, 0);
                 auto offset = integer(a, 1);
                 m.Move(id, offset);
                 return done();
               }};
  t["SetURL"] = {2, [&m](const json& a) {
                   auto id = text(a, 0);
                   auto link = text(a, 1);
                   return none(m.SetURL(id, link));
                 }};
  t["Remove"] = {2, [&m, done](const json& a) {
                   auto ids = texts(a, 0);
                   auto files = boolean(a, 1);
                   m.Remove(ids, files);
                   return done();
                 }};
  t["SetFileWanted"] = {3, [&m, done](const json& a) {
                          auto id = text(a, 0);
                          auto index = integer(a, 1);
                          auto wanted = boolean(a, 2);
                          m.SetFileWanted(id, index, wanted);
                          return done();
                        }};
  t["Relocate"] = {2, [&m](const json& a) {
                     auto ids = texts(a, 0);
                     auto folder = text(a, 1);
                     return none(m.Relocate(ids, folder));
                   }};
  t["Add"] = {1, [this, &m](const json& a) -> engine::Result<json> {
                auto r = record<engine::AddRequest>(a, 0);
                // Copied now because the request is moved into Add() below; a download added as
                // paused must not trigger winStarted.
                bool paused = r.Paused;
                auto id = m.Add(std::move(r));
                if (!id) return std::unexpected(id.error());
                if (!paused && winStarted) winStarted(*id);
                return json(*id);
              }};
  t["TestProxy"] = {1, [](const json& a) -> engine::Result<json> {
                      // Tests the settings in the argument, not the stored ones, so a page can try
                      // a proxy before saving it.
                      auto answer = engine::http::TestProxy(config(a, 0));
                      if (!answer) return std::unexpected(answer.error());
                      return json(*answer);
                    }};
  t["InspectTorrent"] = {1, [](const json& a) -> engine::Result<json> {
                           auto bytes = engine::base64Decode(text(a, 0));
                           // Thrown so that undecodable text is reported like an argument of the
                           // wrong type.
                           if (!bytes) throw BadArg{0, "base64"};
                           auto info = engine::InspectTorrent(*bytes);
                           if (!info) return std::unexpected(info.error());
                           return json(*info);
                         }};
  t["ReadTorrent"] = {1, [this](const json& a) { return readTorrent(text(a, 0)); }};
  t["PickTorrent"] = {0, [this](const json&) -> engine::Result<json> {
                        auto picked = host()->pickFile(txt("dlg.openTorrent"),
                                                       txt("dlg.torrentFilter"), "*.torrent");
                        if (!picked) return std::unexpected(picked.error());
                        // Cancelling is not an error: the page gets null, while a chosen file is
                        // answered as by ReadTorrent.
                        if (!*picked) return json(nullptr);
                        return readTorrent(**picked);
                      }};

  t["OpenFile"] = {1, [this, &m](const json& a) -> engine::Result<json> {
                     auto file = m.Path(text(a, 0));
                     // An unknown id and an unfinished download give the same error.
                     if (!file || !file->finished)
                       return base::failAs("err.notDone", {}, "файл ещё не скачан");
                     if (!engine::pathExists(file->path)) {
                       return base::failAs("err.fileMissing", {},
                                           "файл не найден: возможно, его переместили или удалили");
                     }
                     return none(opts_.launcher.open(file->path));
                   }};
  t["OpenFolder"] = {1, [this, &m, done](const json& a) {
                       auto file = m.Path(text(a, 0));
                       if (!file) return done();
                       // An existing file is shown selected in its folder; otherwise just the
                       // folder is opened. An unknown id or a failed launch is still answered with
                       // null.
                       if (engine::pathExists(file->path)) {
                         (void)opts_.launcher.select(file->path);
                       } else {
                         (void)opts_.launcher.open(engine::dirOf(file->path));
                       }
                       return done();
                     }};
  t["OpenPath"] = {1, [this, done](const json& a) -> engine::Result<json> {
                     auto path = text(a, 0);
                     if (path.empty()) return done();
                     // File system calls stop at a NUL, so "a\0b" would create the folder "a";
                     // such a path skips the creation. A failure to create is ignored, and the
                     // answer is that of open().
                     if (path.find('\0') == std::string::npos) {
                       std::error_code ec;
                       fs::create_directories(path, ec);
                     }
                     return none(opts_.launcher.open(path));
                   }};
  t["OpenURL"] = {1, [this, done](const json& a) -> engine::Result<json> {
                    auto link = text(a, 0);
                    std::string l = lower(link);
                    // The length 3 is needed because the set begins with a NUL; without it the
                    // string would be empty and the search would find nothing.
                    if (!(l.starts_with("http://") || l.starts_with("https://")) ||
                        link.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
                      return base::failAs("err.httpOnly", {},
                                          "открываются только ссылки http и https");
                    }
                    (void)opts_.launcher.openURL(link);
                    return done();
                  }};
  t["SelectFolder"] = {2, [this](const json& a) {
                         auto title = text(a, 0);
                         auto start = text(a, 1);
                         return selectFolder(title, start);
                       }};
  t["ListFolders"] = {2, [this](const json& a) {
                        auto path = text(a, 0);
                        auto hidden = boolean(a, 1);
                        return listFolders(path, hidden);
                      }};
  t["OpenBrowserPage"] = {1, [this, done](const json& a) -> engine::Result<json> {
                            const Browser* b = findBrowserEntry(text(a, 0));
                            if (!b) return base::failAs("err.noBrowser", {}, "unknown browser");
                            // The constructor set opts_.browsers if the caller did not, so it can
                            // be dereferenced. Both failures here share one code and differ in
                            // their text.
                            std::string exe = findBrowser(*b, *opts_.browsers);
                            if (exe.empty())
                              return base::failAs("err.noBrowser", {}, txt("browser.notFound"));
                            auto started = opts_.launcher.start({exe, std::string(b->page)});
                            if (!started) return std::unexpected(started.error());
                            return done();
                          }};
  t["Info"] = {0, [this](const json&) -> engine::Result<json> { return info(); }};
  t["Log"] = {1, [this, done](const json& a) {
                log(text(a, 0));
                return done();
              }};
  t["Autostart"] = {0, [this](const json&) -> engine::Result<json> {
                      // Asks about the file on each call instead of keeping a flag, so a change
                      // made outside the program is seen too.
                      return json(platform::autostartEnabled(opts_.autostartFile));
                    }};
  t["SetAutostart"] = {
      1, [this](const json& a) {
        // Passes the executable settled in the constructor, which is the caller's if one was
        // given.
        return none(platform::setAutostart(opts_.autostartFile, boolean(a, 0), opts_.exe));
      }};
}

}  // namespace shell
