/*
 * Checks the MD5 of a file as a 128-bit number, the match between incremental and whole-file
 * hashing, and the zero result for paths that cannot be read as a file.
 */
#include "foundation/crypto/md5_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing_util::TempDir;
using testing_util::WriteFile;

// Widens before shifting, since a 64-bit value cannot be shifted by 64.
UInt128 Halves(uint64_t high, uint64_t low) { return (static_cast<UInt128>(high) << 64) | low; }

TEST(CalculateMD5, GivesTheLittleEndianHalvesOfTheDigest) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  // d41d8cd98f00b204e9800998ecf8427e
  EXPECT_TRUE(Utils::CalculateMD5(dir / "empty") == Halves(0x04b2008fd98c1dd4, 0x7e42f8ec980980e9));
  WriteFile(dir / "abc", "abc");
  // 900150983cd24fb0d6963f7d28e17f72
  EXPECT_TRUE(Utils::CalculateMD5(dir / "abc") == Halves(0xb04fd23c98500190, 0x727fe1287d3f96d6));

  Md5Digest incremental;
  incremental.Update("a", 1);
  incremental.Update("bc", 2);
  EXPECT_TRUE(incremental.Finish() == Utils::CalculateMD5(dir / "abc"));
}

TEST(CalculateMD5, IsZeroForWhatCannotBeRead) {
  TempDir dir;
  EXPECT_TRUE(Utils::CalculateMD5(dir / "missing") == 0);
  EXPECT_TRUE(Utils::CalculateMD5(dir.path()) == 0);  // a directory
  // A plain blocking open of a FIFO waits for a writer, so a regression would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(Utils::CalculateMD5(dir / "fifo") == 0);  // returns at once, no writer needed
}

}  // namespace
}  // namespace vscm
