#include "shell/args.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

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

}  // namespace
}  // namespace shell
