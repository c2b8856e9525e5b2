/*
 * Checks language selection, dictionary lookup, error texts and size formatting against literal
 * expected strings. Most tests walk a table of cases and name the current row in a trace, so a
 * failure points to its input. The language tests change the process environment through EnvGuard,
 * while the others pass the language explicitly and do not depend on the machine's locale. The
 * expected strings repeat the dictionary's wording, so rewording a quoted text means changing it
 * here too.
 */
#include "shell/lang.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/envguard.h"

namespace shell {
namespace {

using engine::testing::EnvGuard;

// Sets all four variables that systemLang() reads, so neither the machine's own locale nor an
// earlier call can decide the result. nullopt stands for a variable that is not set.
void setLocale(EnvGuard& env, std::optional<std::string> language, std::optional<std::string> all,
               std::optional<std::string> messages, std::optional<std::string> lang) {
  env.set("LANGUAGE", std::move(language));
  env.set("LC_ALL", std::move(all));
  env.set("LC_MESSAGES", std::move(messages));
  env.set("LANG", std::move(lang));
}

TEST(LangTest, systemLanguageIsTheFirstUsableLocaleVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> language, all, messages, lang;
    const char* want;
  };
  // Rows with two variables give them different languages, so the answer shows which one was used.
  // In the "C is skipped" row both "C" and "C.UTF-8" are passed over before LANG decides. "d" is
  // usable but too short for a code, hence "en".
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en"},
      {"LANG alone", std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8", "de"},
      {"LANGUAGE list: its first entry", "fr:en", std::nullopt, std::nullopt, "de_DE.UTF-8", "fr"},
      {"LC_ALL before LANG", std::nullopt, "it_IT.UTF-8", std::nullopt, "ru_RU.UTF-8", "it"},
      {"LC_MESSAGES before LANG", std::nullopt, std::nullopt, "es_ES", "ru_RU.UTF-8", "es"},
      {"C is skipped", std::nullopt, "C", "C.UTF-8", "ru_RU.UTF-8", "ru"},
      {"a Portuguese system falls back to English", std::nullopt, std::nullopt, std::nullopt,
       "pt_BR.UTF-8", "en"},
      {"upper case is lowered", std::nullopt, std::nullopt, std::nullopt, "DE_AT", "de"},
      {"one letter", std::nullopt, std::nullopt, std::nullopt, "d", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    setLocale(env, c.language, c.all, c.messages, c.lang);
    EXPECT_EQ(systemLang(), c.want);
  }
}

TEST(LangTest, aSettingNamingADictionaryLanguageWinsOverTheSystem) {
  EnvGuard env;
  // Portuguese is a usable locale but not a dictionary language, so the fallbacks below end at
  // "en".
  setLocale(env, std::nullopt, std::nullopt, std::nullopt, "pt_BR.UTF-8");
  EXPECT_EQ(resolveLang("de"), "de");
  EXPECT_EQ(resolveLang(""), "en");
  EXPECT_EQ(resolveLang("xx"), "en");
  // With a Russian system the same unknown setting gives "ru", which proves that the fallback
  // reads the environment and is not a fixed "en".
  setLocale(env, std::nullopt, std::nullopt, std::nullopt, "ru_RU.UTF-8");
  EXPECT_EQ(resolveLang("xx"), "ru");
  EXPECT_EQ(txt(resolveLang(""), "tray.quit"), "Выход");
}

TEST(LangTest, textsAreLookedUpAndFilled) {
  EXPECT_EQ(txt("en", "tray.quit"), "Exit");
  // 1536 * 1024 bytes divided twice by 1024 is 1.5, which selects the third French rate unit.
  EXPECT_EQ(txt("fr", "tip.active", {{"n", "3"}, {"rate", humanRate("fr", 1536 * 1024)}}),
            "Actifs : 3 · ↓ 1.5 Mo/s");
  EXPECT_EQ(txt("ru", "bridge.busy", {{"port", "52417"}}),
            "порт 52417 занят: расширения браузеров не смогут передавать ссылки");
  EXPECT_EQ(txt("de", "notify.update", {{"version", "1.1.0"}}), "Neue Version 1.1.0 verfügbar");
  // An unknown language code reads the English text, whereas an unknown key gives an empty string.
  EXPECT_EQ(txt("xx", "tray.add"), "Add link…");
  EXPECT_EQ(txt("en", "no.such.key"), "");
  // Without values a text is returned as it stands; a placeholder without one gives nothing.
  EXPECT_EQ(txt("en", "notify.update"), "New version {version} is available");
  // One value, even an unrelated one, is enough to turn filling on. {port} then vanishes and
  // leaves the spaces on both sides of it.
  EXPECT_EQ(txt("en", "bridge.busy", {{"other", "x"}}),
            "port  is busy: browser extensions cannot pass links");
  EXPECT_EQ(humanRate("ru", 1536 * 1024), "1.5 МБ/с");
}

TEST(LangTest, errorsAreShownByTheirCodeWithALibrarysTextAsItCame) {
  using base::Error;
  // Two coded errors, one inside the other: the expected text joins both translations with a
  // colon, and the inner one takes its seconds from the values.
  Error stall = Error::wrap("ошибка сети",
                            Error("нет данных от сервера 30s").as("err.stall", {{"seconds", "30"}}))
                    .as("err.network");
  // Here the library's message travels as the value "text", so it stays in its own language after
  // the translated prefix.
  Error curl = Error("ошибка сети: Failed to connect to 127.0.0.1 port 1")
                   .as("err.network", {{"text", "Failed to connect to 127.0.0.1 port 1"}});
  struct Case {
    const char* lang;
    // A reference, so the errors must be declared before the table and outlive it.
    const Error& e;
    const char* want;
  };
  // Without a code there is nothing to look up, and the message is shown unchanged even in
  // English.
  const Error plain("что-то из библиотеки");
  const Case cases[] = {
      {"en", stall, "network error: no data from the server for 30 s"},
      {"de", stall, "Netzwerkfehler: seit 30 s keine Daten vom Server"},
      {"ru", stall, "ошибка сети: нет данных от сервера 30 с"},
      {"en", curl, "network error: Failed to connect to 127.0.0.1 port 1"},
      {"en", plain, "что-то из библиотеки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.e.message);
    EXPECT_EQ(errorText(c.lang, c.e), c.want);
  }
}

TEST(LangTest, everyLanguageHasEveryKey) {
  // The list is kept by hand: a key missing from it is not checked in any language.
  const char* keys[] = {"tray.open",         "tray.add",         "tray.resumeAll",
                        "tray.pauseAll",     "tray.intercept",   "tray.quit",
                        "tip.active",        "notify.done",      "notify.seeding",
                        "notify.failed",     "notify.addFailed", "notify.update",
                        "notify.updateText", "dlg.openTorrent",  "dlg.torrentFilter",
                        "title.win",         "title.ask",        "bridge.busy",
                        "browser.notFound",  "units.bytes",      "units.rates"};
  for (const char* l : kLangs) {
    for (const char* k : keys) EXPECT_FALSE(txt(l, k).empty()) << l << " " << k;
  }
  EXPECT_EQ(txt("it", "title.win"), "Ostrel — download");
  EXPECT_EQ(txt("es", "dlg.torrentFilter"), "Archivos torrent (*.torrent)");
}

TEST(LangTest, humanBytesUsesTheLanguagesUnitsAsThePagesDo) {
  struct Case {
    const char* lang;
    int64_t n;
    const char* want;
  };
  // The rows sit at the edges of the format: 1023 stays a whole count and 1024 becomes "1.0 KB";
  // 102400 is exactly 100 KB and loses its decimal. 2048 << 40 is divided four times and stops at
  // the last unit with 2048 left. The int64_t operands keep the shifts from overflowing a 32-bit
  // int.
  const Case cases[] = {
      {"en", 0, "0 B"},
      {"en", 512, "512 B"},
      {"en", 1023, "1023 B"},
      {"en", 1024, "1.0 KB"},
      {"en", 1536, "1.5 KB"},
      {"de", 1536 * 1024, "1.5 MB"},
      {"it", int64_t{5} << 30, "5.0 GB"},
      {"fr", 1536, "1.5 Ko"},
      {"ru", 1536 * 1024, "1.5 МБ"},
      {"ru", 100, "100 Б"},
      {"en", 102400, "100 KB"},
      {"en", int64_t{120} << 30, "120 GB"},
      {"en", int64_t{2048} << 40, "2048 TB"},
      {"en", -1536, "-1.5 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.n));
    EXPECT_EQ(humanBytes(c.lang, c.n), c.want);
  }
}

}  // namespace
}  // namespace shell
