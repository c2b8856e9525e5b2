/*
 * Checks the text and path rules of hand-overs without a socket or a server thread. Messages,
 * replies and outcomes are decoded from raw lines, or encoded and decoded again and then compared
 * field by field. The last two tests cover how arguments become paths: resolvedArgs takes the
 * folder from the message's own cwd, launchArgs takes it as a parameter.
 */
#include "shell/handover.h"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

TEST(HandOverTest, readsWellFormedMessagesAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // "" when the message is taken
  };
  const Case cases[] = {
      {"complete", R"({"v":1,"cwd":"/home/u","args":["http://a/f"],"open":"x","wait":true})", ""},
      {"optional keys left out, unknown ones ignored", R"({"v":1,"cwd":"/","args":[],"k":0})", ""},
      {"not JSON", R"({"v":1,"cwd":"/","args":[)", "not a JSON object"},
      {"not an object", R"([1,"/",[]])", "not a JSON object"},
      {"no version", R"({"cwd":"/","args":[]})", "v: missing or of the wrong type"},
      {"version as text", R"({"v":"1","cwd":"/","args":[]})", "v: missing or of the wrong type"},
      {"a later version", R"({"v":2,"cwd":"/","args":[]})", "unknown version 2"},
      {"no cwd", R"({"v":1,"args":[]})", "cwd: missing or of the wrong type"},
      {"relative cwd", R"({"v":1,"cwd":"home/u","args":[]})", "cwd is not an absolute path"},
      {"NUL in cwd", R"({"v":1,"cwd":"/a\u0000b","args":[]})", "a NUL byte in cwd"},
      {"args not a list", R"({"v":1,"cwd":"/","args":"http://a/f"})",
       "args: missing or of the wrong type"},
      {"an argument not text", R"({"v":1,"cwd":"/","args":["a",1]})",
       "args: missing or of the wrong type"},
      {"NUL in an argument", R"({"v":1,"cwd":"/","args":["x\u0000.torrent"]})",
       "a NUL byte in args"},
      {"open not text", R"({"v":1,"cwd":"/","args":[],"open":1})",
       "open: missing or of the wrong type"},
      {"wait not a boolean", R"({"v":1,"cwd":"/","args":[],"wait":1})",
       "wait: missing or of the wrong type"},
      {"over the size limit",
       R"({"v":1,"cwd":"/","args":[")" + std::string(kHandOverLimit, 'a') + R"("]})",
       "message longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = decodeHandOver(c.line);
    if (c.error.empty()) {
      EXPECT_TRUE(h) << h.error().message;
    } else {
      // An assertion, not an expectation: h.error() may be read only when h holds no value.
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().message, c.error);
    }
  }
}

TEST(HandOverTest, messagesSurviveTheirEncoding) {
  // The values hold what an encoding could damage: a letter outside ASCII, double quotes and a
  // line break.
  HandOver h{.cwd = "/home/ü",
             .args = {"http://a/f?x=\"1\"", "line\nbreak.torrent"},
             .open = "k1",
             .wait = true,
             .activation = "openbox-12-host-ostreldm_TIME42"};
  std::string line = encodeHandOver(h);
  // A message ends at its newline on the socket, so the one inside the second argument has to be
  // escaped or the receiver would see half a message.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = decodeHandOver(line);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->open, h.open);
  EXPECT_TRUE(back->wait);
  EXPECT_EQ(back->activation, h.activation);
  // An optional key may be left out, but once present it must have the right type.
  EXPECT_FALSE(decodeHandOver(R"({"v":1,"cwd":"/","args":[],"activation":5})"));

  HandOverReply r{.added = 2,
                  .refused = 1,
                  .notes = {"ostreldm: x: bad"},
                  .address = "http://127.0.0.1:52418/#token=ab"};
  auto reply = decodeReply(encodeReply(r));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->address, r.address);
  EXPECT_EQ(reply->added, 2);
  EXPECT_EQ(reply->refused, 1);
  EXPECT_EQ(reply->notes, r.notes);
  EXPECT_TRUE(reply->error.empty());
  // A refusal carries just the error; the other fields keep their defaults and must still decode.
  auto refused = decodeReply(encodeReply({.error = "unknown version 2"}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, "unknown version 2");
  // Counts below zero are refused even though the JSON type is right.
  EXPECT_FALSE(decodeReply(R"({"v":1,"added":-1,"refused":0,"notes":[]})"));

  // Both ends go through the same pair of functions, so the flag has to survive as well as the
  // text.
  for (bool done : {true, false}) {
    auto o = decodeOutcome(encodeOutcome({.done = done, .text = "f.bin: сервер ответил 404"}));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->done, done);
    EXPECT_EQ(o->text, "f.bin: сервер ответил 404");
  }
  // A line that names both ends at once says nothing definite and is refused.
  EXPECT_FALSE(decodeOutcome(R"({"done":"a","failed":"b"})"));
  EXPECT_FALSE(decodeOutcome("done: a"));
}

TEST(HandOverTest, relativeTorrentFilesAreFoundInTheSendersFolder) {
  struct Case {
    std::string arg;
    std::string want;
  };
  // Only names ending in .torrent that are not links get the folder put in front, and ".." is
  // joined as it stands, not resolved. The magnet link also ends in .torrent, yet stays as it is.
  const Case cases[] = {
      {"a.torrent", "/home/u/a.torrent"},
      {"\"sub/B.TORRENT\"", "/home/u/sub/B.TORRENT"},
      {"../c.torrent", "/home/u/../c.torrent"},
      {"/abs/d.torrent", "/abs/d.torrent"},
      {"http://host/e.torrent", "http://host/e.torrent"},
      {"magnet:?xt=urn:btih:0&dn=f.torrent", "magnet:?xt=urn:btih:0&dn=f.torrent"},
      {"notes.txt", "notes.txt"},
  };
  // All arguments travel in one message, so the comparison by index also checks that order and
  // number are kept.
  HandOver h{.cwd = "/home/u"};
  for (const auto& c : cases) h.args.push_back(c.arg);
  auto got = resolvedArgs(h);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].arg;
}

TEST(HandOverTest, aLaunchSendsFileAddressesAsPathsAndRelativeTorrentsAsAbsolute) {
  struct Case {
    std::string arg;
    std::string want;
  };
  // Percent escapes are decoded once and only in file addresses: "100%25" becomes "100%", while
  // "%20" in the https link stays. The incomplete escape "%2" is kept as written. An empty host
  // and localhost both mean this machine; an address with another host is passed on unchanged.
  const Case cases[] = {
      {"file:///home/u/My%20Film.torrent", "/home/u/My Film.torrent"},
      {"FILE://localhost/tmp/a%C3%BC.torrent", "/tmp/aü.torrent"},
      {"file:///x/100%25.torrent", "/x/100%.torrent"},
      {"file:///x/bad%2", "/x/bad%2"},
      // A NUL would cut the path short: the address stays as it came, and is refused later.
      {"file:///x/a%00b.torrent", "file:///x/a%00b.torrent"},
      {"file://otherhost/a.torrent", "file://otherhost/a.torrent"},
      {"rel/c.torrent", "/work/rel/c.torrent"},
      {"https://a.test/f%20g", "https://a.test/f%20g"},
  };
  std::vector<std::string> args;
  for (const auto& c : cases) args.push_back(c.arg);
  auto got = launchArgs(args, "/work");
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].arg;
}

}  // namespace
}  // namespace shell
