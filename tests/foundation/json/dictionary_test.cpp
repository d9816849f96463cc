/*
 * Pins the enumeration order of Dictionary, which follows slots and not key order or hash,
 * together with lookup, erasure and copying. Keys reads the order out so it can be compared as a
 * plain list.
 */
#include "foundation/json/dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vscm {
namespace {

std::vector<std::string> Keys(const Dictionary<std::string, int>& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST(DictionaryTest, EnumeratesInSlotOrder) {
  Dictionary<std::string, int> d;
  for (const char* k : {"c", "a", "b", "d"}) d.insert_or_assign(k, 1);
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"c", "a", "b", "d"}));
  d.insert_or_assign("a", 2);  // replaced in place
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(*d.Find("a"), 2);

  // New keys take the most recently freed slots first.
  EXPECT_TRUE(d.erase("a"));
  EXPECT_TRUE(d.erase("b"));
  EXPECT_FALSE(d.erase("b"));
  d.insert_or_assign("x", 3);
  d.insert_or_assign("y", 4);
  d.insert_or_assign("z", 5);
  // Slots began as c, a, b, d. Erasing a and then b frees slot 1 and then slot 2, so x takes slot
  // 2, y takes slot 1, and z, with no free slot left, is appended.
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"c", "y", "x", "d", "z"}));
  EXPECT_EQ(d.size(), 5u);
  EXPECT_EQ(d.Find("a"), nullptr);
  // Indexing an absent key inserts it with a zero value, whereas Find above gives null and adds
  // nothing.
  EXPECT_EQ(d["q"], 0);
  EXPECT_TRUE(d.contains("q"));

  Dictionary<std::string, int> copy = d;
  copy = d;
  EXPECT_EQ(copy, d);
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(Keys(copy), std::vector<std::string>{});
}

}  // namespace
}  // namespace vscm
