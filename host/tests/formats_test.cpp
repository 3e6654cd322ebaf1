// The table of formats: names, aliases and extensions in any case, and the
// rows every writer needs.
#include "jwhost/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace jwhost::test {
namespace {

TEST(Formats, NamesAliasesAndExtensionsInAnyCase) {
  struct Case {
    const char* text;
    const char* byName;  // null: not a format name
    const char* byPath;  // null: no format from this file name
  };
  const Case cases[] = {
      {"text", "text", nullptr},     {"TXT", "text", nullptr},        {"out.TXT", nullptr, "text"},
      {"a.Html", nullptr, "html"},   {"a.htm", nullptr, "html"},      {"ODT", "odt", nullptr},
      {"x.ODT", nullptr, "odt"},     {"x.jsonl", nullptr, "json"},    {"x.json", nullptr, "json"},
      {"t.trace", nullptr, "trace"}, {"x.rtf", nullptr, nullptr},     {"x", nullptr, nullptr},
      {".txt", nullptr, nullptr},    {"dir.txt/x", nullptr, nullptr}, {"rtf", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Format* n = FindFormat(c.text);
    const Format* p = FormatForPath(c.text);
    EXPECT_EQ(n ? std::string(n->name) : "", c.byName ? c.byName : "") << c.text;
    EXPECT_EQ(p ? std::string(p->name) : "", c.byPath ? c.byPath : "") << c.text;
  }
}

TEST(Formats, EveryRowIsComplete) {
  std::set<std::string> names;
  for (const Format& f : Formats()) {
    EXPECT_TRUE(names.insert(std::string(f.name)).second) << f.name;
    EXPECT_FALSE(f.extensions.empty()) << f.name;
    EXPECT_FALSE(f.mimeType.empty()) << f.name;
    EXPECT_FALSE(f.description.empty()) << f.name;
    EXPECT_TRUE((f.makeWriter == nullptr) != (f.convert == nullptr)) << f.name;
    EXPECT_EQ(FindFormat(f.name), &f);
    // -O names outputs with the first extension; reading it back gives the row.
    EXPECT_EQ(FormatForPath("doc" + f.Extension()), &f) << f.name;
  }
  EXPECT_EQ(&TextFormat(), FindFormat("text"));
}

}  // namespace
}  // namespace jwhost::test
