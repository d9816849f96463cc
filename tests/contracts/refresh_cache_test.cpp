// The workspace refresh cache: its exact, case-sensitive reading in the workspace engine's set
// and the bare 128-bit MD5 form.
#include "contracts/refresh_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/json/contract_set.h"
#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

using golden::kRefreshCache;

TEST(RefreshCacheTest, GoldenEntriesReadBackAndWriteAgain) {
  ExpectRoundTrip<RefreshCache>(kRefreshCache);
  const auto cache = ReadJson<RefreshCache>(kRefreshCache);
  EXPECT_EQ(AotJsonMetadata::GetTypeInfo(typeid(RefreshCache)).set,
            &WorkspaceJsonContext::Default());
  ASSERT_NE(FindRefreshCacheEntry(cache, 100), nullptr);
  EXPECT_TRUE(FindRefreshCacheEntry(cache, 100)->MD5 ==
              (UInt128{0xB04FD23C98500190ull} << 64 | UInt128{0x727FE1287D3F96D6ull}));
  EXPECT_EQ(FindRefreshCacheEntry(cache, 8)->LWT, 0);
  EXPECT_EQ(FindRefreshCacheEntry(cache, 9), nullptr);  // a null entry counts as none
  EXPECT_EQ(FindRefreshCacheEntry(cache, 10), nullptr);
  EXPECT_FALSE(Utils::DeserializeFromJsonString<RefreshCache>("null").has_value());
}

TEST(RefreshCacheTest, ExactReading) {
  // Lower-case names are other members, skipped: the record holds zeros.
  const auto lower = ReadJson<RefreshCache>(R"({"1":{"lwt":5,"fs":3,"md5":7}})");
  EXPECT_EQ(*lower.Find(1), RefreshCacheFileData());
  // A repeated key or member keeps the later value.
  const auto twice = ReadJson<RefreshCache>(R"({"1":{"LWT":1,"LWT":2},"1":{"FS":4}})");
  EXPECT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice.Find(1)->value().FS, 4);
  EXPECT_EQ(twice.Find(1)->value().LWT, 0);
  const char* bad[] = {
      R"({"1":{"MD5":"5"}})",                                      // quoted MD5
      R"({"1":{"MD5":340282366920938463463374607431768211456}})",  // 2^128
      R"({"1":{"MD5":1.5}})",
      R"({"1":{"LWT":1e3}})",
      R"({"1":{"FS":"3"}})",
      R"({"-1":{}})",
      R"({"abc":{}})",
      R"({"":{}})",
      R"({"18446744073709551616":{}})",
      R"({"1":[]})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ExpectReadFails<RefreshCache>(text);
  }
}

TEST(RefreshCacheTest, LastWriteTimeInTicks) {
  testing_util::TempDir dir;
  const auto file = dir / "a.bin";
  testing_util::WriteFile(file, "abc");
  // 2001-09-09T01:46:40.123456789Z: the nanoseconds below a tick are dropped.
  const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(LastWriteTimeTicks(file), 631'355'968'001'234'567);
  EXPECT_EQ(LastWriteTimeTicks(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace vscm::testing
