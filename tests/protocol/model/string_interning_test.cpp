// The member converters of the shared model: interned names (one instance per distinct name
// and kind, across threads), the verb table, and the 128-bit MD5 converter's two input forms.
#include "protocol/model/string_interning.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "foundation/crypto/md5_digest.h"
#include "protocol/model/change_list.h"
#include "protocol/model/uint128_json_converter.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

// The decimal form of the number that WritesQuotedDecimal builds from its two 64-bit halves.
constexpr const char* kMd5OfAbcText = "234358582816814405665735047225102276310";

// Returns a JSON array of `count` changelists that share repository, branch, workspace and verbs,
// while the users cycle through user0, user1 and user2. Ids run from 1000, and a count of 0 gives
// "[]".
std::string ManyChangeLists(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"R":"Game","B":"main","U":"user)" + std::to_string(i % 3) +
            R"(","W":"ws","O":[{"Op":"edit","F":"/a"},{"Op":"add","F":"/b"}],"Id":)" +
            std::to_string(1000 + i) + "}";
  }
  return text + "]";
}

TEST(StringInterningTest, EqualNamesShareOneInstanceAcrossThousandsOfChangeLists) {
  // The pool is shared by the tests of this process, so only its growth can be checked, not its
  // size.
  const size_t users_before = UserStrings::Pool().size();
  const auto lists = ReadJson<std::vector<ChangeList>>(ManyChangeLists(5000));
  ASSERT_EQ(lists.size(), 5000u);

  // The sets hold addresses, so their sizes count distinct instances. Equal texts kept in two
  // places would count twice.
  std::set<const std::string*> repos, branches, users, verbs;
  for (const ChangeList& cl : lists) {
    repos.insert(cl.R.instance());
    branches.insert(cl.B.instance());
    users.insert(cl.U.instance());
    for (const auto& op : *cl.O) verbs.insert(op.Op.instance());
  }
  EXPECT_EQ(repos.size(), 1u);
  EXPECT_EQ(branches.size(), 1u);
  EXPECT_EQ(users.size(), 3u);
  // Reading must give the verb table's own instances, not merely one shared copy of each text.
  EXPECT_EQ(verbs, (std::set<const std::string*>{OpStringConverter::Verb("edit").instance(),
                                                 OpStringConverter::Verb("add").instance()}));
  // At most three and not exactly three: an earlier test may already have put these users in the
  // pool.
  EXPECT_LE(UserStrings::Pool().size(), users_before + 3);
  // The same text read as another kind comes from that kind's own pool.
  EXPECT_NE(RepositoryStrings::Intern("main").instance(), lists[0].B.instance());
  EXPECT_EQ(BranchStrings::Intern("main").instance(), lists[0].B.instance());
}

TEST(StringInterningTest, ThreadsReadingAtOnceGetTheSameInstance) {
  const std::string text = ManyChangeLists(200);
  // The vector has its full size before the first thread starts. Each thread then writes only its
  // own element, so no lock is needed.
  std::vector<const std::string*> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      auto lists = Utils::DeserializeFromJsonString<std::vector<ChangeList>>(text);
      // A failed read leaves null, which the comparison after the joins reports as a mismatch.
      seen[t] = lists ? lists->back().W.instance() : nullptr;
    });
  }
  // The joins must come before `seen` is read, and before `text` and `seen` go out of scope.
  for (auto& th : threads) th.join();
  for (const std::string* p : seen) EXPECT_EQ(p, WorkspaceStrings::Intern("ws").instance());
}

TEST(StringInterningTest, NullAndEmptyNames) {
  const size_t before = UserStrings::Pool().size();
  const auto cl = ReadJson<ChangeList>(R"({"R":"","U":null})");
  // An empty name is a value of its own and is written back as "", while a null name has no value
  // and is left out.
  EXPECT_TRUE(cl.R.has_value());
  EXPECT_EQ(cl.R, "");
  EXPECT_FALSE(cl.U.has_value());
  EXPECT_EQ(UserStrings::Pool().size(), before);  // null adds nothing
  EXPECT_EQ(WriteJson(cl), R"({"R":"","O":[]})");
  // A SharedString without a value differs from the empty text but equals another one without a
  // value.
  EXPECT_FALSE(SharedString() == "");
  EXPECT_EQ(SharedString(), SharedString());
}

TEST(StringInterningTest, VerbTable) {
  for (std::string_view verb : OpStringConverter::kVerbs) {
    EXPECT_EQ(OpStringConverter::Verb(verb), verb);
    // The second look-up uses a new std::string at another address, so the match has to be by
    // text.
    EXPECT_EQ(OpStringConverter::Verb(verb).instance(),
              OpStringConverter::Verb(std::string(verb)).instance());
  }
  // The table is exact about case, and an unknown verb gives a SharedString without a value.
  EXPECT_FALSE(OpStringConverter::Verb("Add"));
  // Code may store another text; only reading refuses it.
  const SharedString other = OpStringConverter::Intern("branch");
  EXPECT_EQ(other, "branch");
  EXPECT_EQ(other.instance(), OpStringConverter::Intern("branch").instance());
  // Interning a text that is in the table gives the table's instance. With a second copy,
  // comparing verbs by instance would fail for equal texts.
  EXPECT_EQ(OpStringConverter::Intern("move").instance(),
            OpStringConverter::Verb("move").instance());
}

// One input of the MD5 reader; `value` is looked at only when `ok` is true, `message` only when it
// is false.
struct Md5Case {
  const char* json;
  bool ok;
  UInt128 value;
  const char* message;
};

TEST(UInt128JsonConverterTest, ReadsStringsAndNumbers) {
  const UInt128 max = ~UInt128{0};
  // The limit is on the value, not the length: 49 digits that come to 5 are read, while the
  // largest value plus one, ending in 456, is refused. Blanks around the digits, a plus sign and
  // "-0" pass; -1, fractions and hex digits do not. The largest value as a bare number must be
  // taken from its digits, as a double could not hold it exactly.
  const Md5Case cases[] = {
      {R"({"MD5":5})", true, 5, ""},
      {R"({"MD5":"5"})", true, 5, ""},
      {R"({"MD5":" +5 "})", true, 5, ""},
      {R"({"MD5":"-0"})", true, 0, ""},
      {R"({"MD5":"0000000000000000000000000000000000000000000000005"})", true, 5, ""},
      {R"({"MD5":"340282366920938463463374607431768211455"})", true, max, ""},
      {R"({"MD5":340282366920938463463374607431768211455})", true, max, ""},
      {R"({"MD5":"340282366920938463463374607431768211456"})", false, 0,
       "Invalid UInt128 value '340282366920938463463374607431768211456'."},
      {R"({"MD5":"1.5"})", false, 0, "Invalid UInt128 value '1.5'."},
      {R"({"MD5":1.5})", false, 0, "Invalid UInt128 value '1.5'."},
      {R"({"MD5":-1})", false, 0, "Invalid UInt128 value '-1'."},
      {R"({"MD5":"0x1F"})", false, 0, "Invalid UInt128 value '0x1F'."},
      {R"({"MD5":"1F"})", false, 0, "Invalid UInt128 value '1F'."},
      {R"({"MD5":""})", false, 0, "Invalid UInt128 value ''."},
      {R"({"MD5":true})", false, 0, "Expected a UInt128 string or number, got True."},
      {R"({"MD5":null})", false, 0, "Expected a UInt128 string or number, got Null."},
      {R"({"MD5":{}})", false, 0, "Expected a UInt128 string or number, got StartObject."},
      {R"({"MD5":[]})", false, 0, "Expected a UInt128 string or number, got StartArray."},
  };
  for (const Md5Case& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.ok) {
      EXPECT_TRUE(ReadJson<ChangeListAttachment>(c.json).MD5 == c.value);
    } else {
      ExpectReadFails<ChangeListAttachment>(c.json, c.message);
    }
  }
}

TEST(UInt128JsonConverterTest, WritesQuotedDecimal) {
  // The MD5 of "abc" (90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72) in the 128-bit form.
  Md5Digest md5;
  ASSERT_TRUE(md5.Update("abc", 3));
  ChangeListAttachment a;
  a.MD5 = md5.Finish();
  // Each half takes eight digest bytes, lowest byte first: 90 01 50 98 3c d2 4f b0 becomes
  // 0xB04FD23C98500190, the upper half, and the remaining eight become the lower half.
  EXPECT_TRUE(a.MD5 == (UInt128{0xB04FD23C98500190ull} << 64 | UInt128{0x727FE1287D3F96D6ull}));
  EXPECT_EQ(WriteJson(a), std::string(R"({"MD5":")") + kMd5OfAbcText + "\"}");
  a.MD5 = Md5Digest().Finish();  // an empty file
  EXPECT_EQ(WriteJson(a), R"({"MD5":"6241152220913739963707715200668500201"})");
  a.MD5 = 0;
  EXPECT_EQ(WriteJson(a), "{}");  // a zero member is left out

  // Leaving out a zero is the work of the member's writer. The converter, called here directly,
  // writes whatever value it gets.
  std::string out;
  JsonWriter w(&out);
  UInt128JsonConverter::Write(w, 0);
  EXPECT_EQ(out, R"("0")");  // a stand-alone zero is written
}

}  // namespace
}  // namespace vscm::testing
