#include "engine/disposition.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(NameFromDispositionTest, readsTheStandardFormsAndFallsBackForBrokenOnes) {
  const Case cases[] = {
      {"", ""},
      {"attachment", ""},
      {"attachment; filename=plain.zip", "plain.zip"},
      {"INLINE; FileName=\"quoted name.zip\";", "quoted name.zip"},
      {"attachment; filename=\"a\\\"b.txt\"", "a\"b.txt"},  // escaped quote
      {"attachment; filename=\"C:\\dir\\f.txt\"", "C:\\dir\\f.txt"},
      {"attachment; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf", "отчёт.pdf"},
      {"attachment; filename=\"fallback.pdf\"; filename*=utf-8'ru'%D1%84.pdf", "ф.pdf"},
      {"attachment; filename*=iso-8859-1'en'%E9t%E9.txt", "été.txt"},
      {"attachment; filename*0=\"long \"; filename*1=name.txt", "long name.txt"},
      {"attachment; filename*0*=UTF-8''%D1%84; filename*1*=%D0%B0; filename*2=.txt", "фа.txt"},
      // Refused by the parser, read by hand:
      {"attachment; filename=my file.zip", "my file.zip"},
      {"attachment; filename=\"a.txt\"; filename=\"b.txt\"", "a.txt"},
      {"filename=\"no type.txt\"", "no type.txt"},
      {"attachment; filename*=UTF-8''%D1%84 x.txt", "ф x.txt"},
      {"attachment filename*=UTF-8''bad%zz; filename=good.txt", "good.txt"},
      {"attachment; filename=\"multi\r\nline.txt\"", "multi\r\nline.txt"},
      {"attachment; filename*=utf-8'ru'%D1%84 x.txt", "ф x.txt"},   // with a language
      {"attachment; filename*=UTF-8''%E9t%E9 x.txt", "été x.txt"},  // bytes that are not UTF-8
      {"attachment; filename*=UTF-8''%D1\xFF x.txt", "Ñÿ x.txt"},
      // Accepted by the parser: a broken extended value leaves the plain one.
      {"attachment; filename*=UTF-8''%zz; filename=plain.txt", "plain.txt"},
      {"attachment; filename=\"\"", ""},
      // Raw bytes in a quoted name: UTF-8 when they are, else ISO-8859-1 as browsers read them.
      {"attachment; filename=\"\xE9.txt\"", "é.txt"},
      {"attachment; filename=\"caf\xE9 \xBD.txt\"", "café ½.txt"},
      {"attachment; filename=\"\xC3\xA9.txt\"", "é.txt"},
      {"attachment; filename=\"a \xE9.txt\"; filename=\"b.txt\"", "a é.txt"},  // by hand
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(nameFromDisposition(c.in), c.want);
  }
}

}  // namespace
}  // namespace engine
