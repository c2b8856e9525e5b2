#pragma once
// Every code an error of the program can carry (Error::key), with the names of its arguments.
// A code is the key of the error's text in the interface dictionary (frontend/src/i18n), whose
// six tables must each hold it with exactly these placeholders; "text" takes, where a code wraps
// another error, that error's translated text, or a library's or the system's text as it came.

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>
#include <string_view>

namespace base {

struct ErrorCode {
  std::string_view key;
  std::array<std::string_view, 3> args;  // unused places are empty
};

// clang-format off
inline constexpr ErrorCode kErrorCodes[] = {
  {"err.autostartPath", {}},         // недопустимый путь программы
  {"err.badArgs", {"name"}},          // a bound method called with the wrong arguments
  {"err.badCall", {"name"}},          // no bound method of that name
  {"err.badMagnet", {}},              // неверная magnet-ссылка
  {"err.badName", {"name"}},          // недопустимое имя «…»
  {"err.badRange", {}},               // сервер вернул не тот участок файла
  {"err.badTorrent", {}},             // повреждённый торрент-файл
  {"err.badUrl", {}},                 // неверная ссылка
  {"err.bt", {"text"}},               // не удалось запустить BitTorrent: …
  {"err.btClosed", {}},               // клиент BitTorrent закрыт
  {"err.btStore", {"text"}},          // база торрентов: …
  {"err.closed", {}},                 // соединение закрыто сервером раньше времени
  {"err.configLocked", {"path"}},     // файл настроек не читается и не будет перезаписан: …
  {"err.copyDiffers", {"name"}},      // копия «…» не совпадает с оригиналом
  {"err.create", {"text"}},           // не удалось создать файл: …
  {"err.dns", {"host"}},              // не удалось найти сервер …
  {"err.dupTorrent", {"name"}},       // этот торрент уже есть в списке: …
  {"err.emptyUrl", {}},               // пустая ссылка
  {"err.exists", {"name"}},           // в папке уже есть «…»
  {"err.fileChanged", {}},            // файл на сервере изменился во время загрузки
  {"err.fileMissing", {}},            // файл не найден: возможно, его переместили или удалили
  {"err.folderDialog", {"text"}},     // не удалось открыть выбор папки: …
  {"err.httpOnly", {}},               // открываются только ссылки http и https
  {"err.incomplete", {}},             // файл скачан не полностью
  {"err.internal", {"text"}},         // внутренняя ошибка: …
  {"err.link", {"text"}},             // не удалось создать ссылку: …
  {"err.loginPage", {}},              // сервер вернул веб-страницу вместо файла — …
  {"err.mkdir", {"text"}},            // не удалось создать папку: …
  {"err.move", {"text"}},             // не удалось перенести: … / не удалось переместить: …
  {"err.moving", {"name"}},           // …: уже перемещается
  {"err.network", {"text"}},          // ошибка сети: …
  {"err.noBrowser", {}},              // браузер не найден
  {"err.noConfigDir", {}},            // нет папки настроек
  {"err.noFolder", {}},               // не указана папка
  {"err.noResume", {}},               // сервер больше не поддерживает докачку
  {"err.noTorrentFile", {"text"}},    // не найден торрент-файл: …
  {"err.noWindow", {}},               // нет окна
  {"err.notDone", {}},                // файл ещё не скачан
  {"err.notFound", {}},               // загрузка не найдена
  {"err.notOwnFile", {}},             // не удалось открыть файл: это не обычный файл или …
  {"err.notRegular", {"name"}},       // «…» — не обычный файл
  {"err.notStopped", {}},             // загрузка не остановилась, файлы не тронуты
  {"err.notTorrent", {}},             // это не торрент-файл
  {"err.nul", {}},                    // ссылка/путь содержит символ NUL
  {"err.offline", {}},                // нет подключения к сети
  {"err.open", {"text"}},             // не удалось открыть файл: …
  {"err.openDir", {"text"}},          // не удалось открыть папку: …
  {"err.proxy", {"text"}},            // прокси не работает: …
  {"err.proxyEmpty", {}},             // укажите тип, адрес и порт прокси
  {"err.proxyKind", {"name"}},        // неизвестный тип прокси "…"
  {"err.proxyStatus", {"text"}},      // прокси вернул … / прокси ответил …
  {"err.proxyTunnel", {"text"}},      // веб-запросы идут, но туннель для торрентов не открывается: …
  {"err.read", {"text"}},             // ошибка чтения: …
  {"err.redirects", {}},              // слишком много перенаправлений
  {"err.rename", {"text"}},           // не удалось переименовать файл: …
  {"err.scheme", {}},                 // поддерживаются ссылки http, https и magnet
  {"err.stall", {"seconds"}},         // нет данных от сервера …
  {"err.status", {"code", "text"}},   // сервер ответил <code> <text>
  {"err.stopFirst", {}},              // сначала остановите загрузку
  {"err.stranded", {"text", "names", "folder"}},  // …; «…» остался в «…»
  {"err.tabOnly", {"name"}},          // … недоступно во вкладке браузера
  {"err.timeout", {}},                // сервер не отвечает
  {"err.torrentGone", {}},            // торрент удалён из клиента
  {"err.unknownAction", {}},          // неизвестное действие
  {"err.unsupported", {}},            // этот вид загрузок не поддерживается
  {"err.write", {"text"}},            // ошибка записи на диск: …
};
// clang-format on

static_assert(std::is_sorted(std::begin(kErrorCodes), std::end(kErrorCodes),
                             [](const ErrorCode& a, const ErrorCode& b) { return a.key < b.key; }),
              "kErrorCodes is kept in the order of its keys");

// The entry of `key`, or nullptr.
constexpr const ErrorCode* findErrorCode(std::string_view key) {
  auto it = std::lower_bound(std::begin(kErrorCodes), std::end(kErrorCodes), key,
                             [](const ErrorCode& c, std::string_view k) { return c.key < k; });
  return it != std::end(kErrorCodes) && it->key == key ? it : nullptr;
}

// Debug builds stop at a code that is not in the table or is given other arguments than it
// lists; "text" may be left to a wrapped cause.
template <class Args>
void checkCode([[maybe_unused]] std::string_view key, [[maybe_unused]] const Args& args,
               [[maybe_unused]] bool wraps) {
#ifndef NDEBUG
  const ErrorCode* c = findErrorCode(key);
  assert(c && "an error code missing from kErrorCodes");
  size_t want = 0;
  for (std::string_view a : c->args) {
    if (a.empty()) continue;
    bool given = std::any_of(args.begin(), args.end(), [&](const auto& g) { return g.name == a; });
    assert((given || (wraps && a == "text")) && "an error code without one of its arguments");
    want += given ? 1 : 0;
  }
  assert(args.size() == want && "an error code given an argument it does not list");
#endif
}

}  // namespace base
