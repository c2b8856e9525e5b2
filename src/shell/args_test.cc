/*
 * Pins the command-line grammar with two tables of argument lists and one mixed launch line. The
 * first table checks the raw split, the second the port derived from it, and the last test the
 * remaining fields and the unknown names. Each table row runs under SCOPED_TRACE, so a failure
 * message names the row it came from.
 */
#include "shell/args.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

// The maps are compared whole, so an extra option fails a row as surely as a missing one. In the
// row with --x=1, --x=2 and --x, the result "1" is the value of the final bare form, not the first
// value surviving.
TEST(ParseArgsTest, splitsOptionsFromPositionalArgumentsAsTheGrammarSays) {
  using Flags = std::map<std::string, std::string>;
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    List argv;
    Flags flags;
    List args;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"a bare option has the value 1", {"--tray"}, {{"tray", "1"}}, {}},
      {"an empty value stays empty", {"--lang="}, {{"lang", ""}}, {}},
      {"the value is everything after the first =", {"--a=b=c"}, {{"a", "b=c"}}, {}},
      {"the last occurrence wins", {"--x=1", "--x=2", "--x"}, {{"x", "1"}}, {}},
      {"no name before = is stored with an empty name", {"--=v"}, {{"", "v"}}, {}},
      {"two dashes alone are an option with an empty name", {"--"}, {{"", "1"}}, {}},
      {"one dash is positional", {"-h", "-"}, {}, {"-h", "-"}},
      {"empty arguments are dropped", {"", "http://a/b", ""}, {}, {"http://a/b"}},
      {"positional order is kept around options",
       {"b.torrent", "--headless", "http://x/1", "--exit-when-done", "magnet:?xt=1"},
       {{"headless", "1"}, {"exit-when-done", "1"}},
       {"b.torrent", "http://x/1", "magnet:?xt=1"}},
      {"an option's value may hold spaces and dashes",
       {"--open=a b --c"},
       {{"open", "a b --c"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a = parseArgs(c.argv);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.args, c.args);
  }
}

// webPort has three outcomes here: a port, nullopt, or an error. web is true in every row that
// gives the option, even with an invalid port, so web alone does not show that the port is usable.
TEST(ReadCommandLineTest, tellsABareWebFromAPortAndAnInvalidOne) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool web;
    std::optional<int> port;  // when valid
    // Must not be null: the loop reads its first character to choose which checks to run.
    const char* error;        // "" when valid
  };
  const Case cases[] = {
      {"none", {"http://a/b"}, false, std::nullopt, ""},
      {"bare", {"--web"}, true, std::nullopt, ""},
      {"the value 1 is a port, not a bare option", {"--web=1"}, true, 1, ""},
      {"0 picks a free port", {"--web=0"}, true, 0, ""},
      {"the highest port", {"--web=65535"}, true, 65535, ""},
      {"a bare one after a port wins", {"--web=8080", "--web"}, true, std::nullopt, ""},
      {"a port after a bare one wins", {"--web", "--web=8080"}, true, 8080, ""},
      {"empty", {"--web="}, true, std::nullopt, "--web=: not a port number"},
      {"too high", {"--web=65536"}, true, std::nullopt, "--web=65536: not a port number"},
      {"negative", {"--web=-1"}, true, std::nullopt, "--web=-1: not a port number"},
      {"trailing text", {"--web=80x"}, true, std::nullopt, "--web=80x: not a port number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine cl = readCommandLine(c.argv);
    EXPECT_EQ(cl.web, c.web);
    if (*c.error) {
      // ASSERT rather than EXPECT, because the next line reads the error, which exists only when
      // there is no value. A failure here ends the test, skipping the later rows.
      ASSERT_FALSE(cl.webPort.has_value());
      EXPECT_EQ(cl.webPort.error().message, c.error);
    } else {
      ASSERT_TRUE(cl.webPort.has_value()) << cl.webPort.error().message;
      // Dereferencing the Result gives the inner optional, so a bare --web (nullopt) stays
      // distinct from --web=0.
      EXPECT_EQ(*cl.webPort, c.port);
    }
  }
}

TEST(ReadCommandLineTest, readsTheMainOptionsAndNamesTheUnknownOnes) {
  CommandLine cl = readCommandLine({"--headless", "--exit-when-done", "--open=settings", "--tray",
                                    "--win=7", "--colour=red", "--", "magnet:?xt=1"});
  EXPECT_TRUE(cl.headless);
  EXPECT_TRUE(cl.exitWhenDone);
  EXPECT_FALSE(cl.help || cl.version || cl.webNewToken || cl.web);
  EXPECT_EQ(cl.open, "settings");
  EXPECT_EQ(cl.args.flags.at("win"), "7");
  EXPECT_EQ(cl.args.args, std::vector<std::string>{"magnet:?xt=1"});
  // The names come in map order, so the empty name from "--" precedes "colour" although it was
  // given later. "tray" and "win" are known options and stay out.
  EXPECT_EQ(cl.unknown, (std::vector<std::string>{"", "colour"}));
}

}  // namespace
}  // namespace shell
