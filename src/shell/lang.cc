#include "shell/lang.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace shell {
namespace {

struct Entry {
  std::string_view key;
  std::array<std::string_view, 6> text;  // in the order of kLangs
};

// clang-format off
constexpr Entry kDict[] = {
  {"tray.open", {"Открыть Ostrel Download Manager", "Open Ostrel Download Manager",
                 "Abrir Ostrel Download Manager", "Ostrel Download Manager öffnen",
                 "Ouvrir Ostrel Download Manager", "Apri Ostrel Download Manager"}},
  {"tray.add", {"Добавить ссылку…", "Add link…", "Añadir enlace…", "Link hinzufügen…",
                "Ajouter un lien…", "Aggiungi link…"}},
  {"tray.resumeAll", {"Возобновить все", "Resume all", "Reanudar todo", "Alle fortsetzen",
                      "Tout reprendre", "Riprendi tutto"}},
  {"tray.pauseAll", {"Приостановить все", "Pause all", "Pausar todo", "Alle anhalten",
                     "Tout suspendre", "Metti tutto in pausa"}},
  {"tray.intercept", {"Перехватывать загрузки браузера", "Catch browser downloads",
                      "Capturar descargas del navegador", "Browser-Downloads abfangen",
                      "Intercepter les téléchargements du navigateur",
                      "Intercetta i download del browser"}},
  {"tray.quit", {"Выход", "Exit", "Salir", "Beenden", "Quitter", "Esci"}},
  {"tip.active", {"Активных: %d · ↓ %s", "Active: %d · ↓ %s", "Activas: %d · ↓ %s",
                  "Aktiv: %d · ↓ %s", "Actifs : %d · ↓ %s", "Attivi: %d · ↓ %s"}},
  {"notify.done", {"Загрузка завершена", "Download complete", "Descarga completada",
                   "Download abgeschlossen", "Téléchargement terminé", "Download completato"}},
  {"notify.seeding", {"Торрент скачан, идёт раздача", "Torrent downloaded, seeding",
                      "Torrent descargado, compartiendo", "Torrent geladen, wird geteilt",
                      "Torrent téléchargé, en partage", "Torrent scaricato, in condivisione"}},
  {"notify.failed", {"Ошибка загрузки", "Download failed", "Error de descarga",
                     "Download fehlgeschlagen", "Échec du téléchargement",
                     "Download non riuscito"}},
  {"notify.addFailed", {"Не удалось добавить", "Could not add", "No se pudo añadir",
                        "Hinzufügen fehlgeschlagen", "Impossible d'ajouter",
                        "Impossibile aggiungere"}},
  {"notify.update", {"Доступна новая версия %s", "New version %s is available",
                     "Nueva versión %s disponible", "Neue Version %s verfügbar",
                     "Nouvelle version %s disponible", "Nuova versione %s disponibile"}},
  {"notify.updateText", {"Нажмите, чтобы открыть программу и установить обновление",
                         "Click to open the program and install the update",
                         "Haga clic para abrir el programa e instalar la actualización",
                         "Klicken Sie, um das Programm zu öffnen und das Update zu installieren",
                         "Cliquez pour ouvrir le programme et installer la mise à jour",
                         "Fare clic per aprire il programma e installare l'aggiornamento"}},
  {"dlg.openTorrent", {"Открыть торрент-файл", "Open torrent file", "Abrir archivo torrent",
                       "Torrent-Datei öffnen", "Ouvrir un fichier torrent", "Apri file torrent"}},
  {"dlg.torrentFilter", {"Торрент-файлы (*.torrent)", "Torrent files (*.torrent)",
                         "Archivos torrent (*.torrent)", "Torrent-Dateien (*.torrent)",
                         "Fichiers torrent (*.torrent)", "File torrent (*.torrent)"}},
  {"title.win", {"Ostrel — загрузка", "Ostrel — download", "Ostrel — descarga",
                 "Ostrel — Download", "Ostrel — téléchargement", "Ostrel — download"}},
  {"title.ask", {"Новая загрузка — Ostrel Download Manager",
                 "New download — Ostrel Download Manager",
                 "Nueva descarga — Ostrel Download Manager",
                 "Neuer Download — Ostrel Download Manager",
                 "Nouveau téléchargement — Ostrel Download Manager",
                 "Nuovo download — Ostrel Download Manager"}},
  {"bridge.busy", {"порт %d занят: расширения браузеров не смогут передавать ссылки",
                   "port %d is busy: browser extensions cannot pass links",
                   "el puerto %d está ocupado: las extensiones del navegador no podrán enviar enlaces",
                   "Port %d ist belegt: Browser-Erweiterungen können keine Links übergeben",
                   "le port %d est occupé : les extensions du navigateur ne pourront pas transmettre de liens",
                   "la porta %d è occupata: le estensioni del browser non potranno inviare link"}},
  {"browser.notFound", {"браузер не найден", "browser not found", "navegador no encontrado",
                        "Browser nicht gefunden", "navigateur introuvable",
                        "browser non trovato"}},
  {"units", {"Б КБ МБ ГБ ТБ", "B KB MB GB TB", "B KB MB GB TB", "B KB MB GB TB",
             "o Ko Mo Go To", "B KB MB GB TB"}},
  {"rate", {"%s/с", "%s/s", "%s/s", "%s/s", "%s/s", "%s/s"}},
};
// clang-format on

constexpr size_t kEnglish = 1;

size_t langIndex(std::string_view code) {
  for (size_t i = 0; i < std::size(kLangs); ++i) {
    if (code == kLangs[i]) return i;
  }
  return kEnglish;
}

std::string fill(std::string_view format, const std::vector<TextArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if ((verb == 'd' || verb == 's') && next < args.size()) {
      const TextArg& a = args[next++];
      out += std::holds_alternative<int64_t>(a) ? std::to_string(std::get<int64_t>(a))
                                                : std::get<std::string>(a);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool knownLang(std::string_view code) {
  return std::find(std::begin(kLangs), std::end(kLangs), code) != std::end(kLangs);
}

std::string systemLang() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string value(v);
    value = value.substr(0, value.find(':'));
    if (value.empty() || value == "C" || value == "POSIX" || value.starts_with("C.")) continue;
    std::string code = value.substr(0, 2);
    for (char& ch : code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return code.size() == 2 && knownLang(code) ? code : "en";
  }
  return "en";
}

std::string resolveLang(std::string_view candidate) {
  return knownLang(candidate) ? std::string(candidate) : systemLang();
}

std::string txt(std::string_view lang, std::string_view key, const std::vector<TextArg>& args) {
  for (const Entry& e : kDict) {
    if (e.key != key) continue;
    std::string_view text = e.text[langIndex(lang)];
    if (text.empty()) text = e.text[kEnglish];
    return args.empty() ? std::string(text) : fill(text, args);
  }
  return {};
}

std::string humanBytes(std::string_view lang, int64_t n) {
  std::vector<std::string> units;
  std::istringstream in(txt(lang, "units"));
  for (std::string u; in >> u;) units.push_back(u);
  double v = static_cast<double>(n);
  size_t i = 0;
  while (v >= 1024 && i + 1 < units.size()) {
    v /= 1024;
    ++i;
  }
  if (i == 0) return std::to_string(n) + " " + units[0];
  char buf[64];
  if (v < 100) {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[i].c_str());
  } else {
    std::snprintf(buf, sizeof buf, "%.0f %s", std::round(v), units[i].c_str());
  }
  return buf;
}

}  // namespace shell
