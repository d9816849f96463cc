#include "workspace/history/digest_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/process_resources_test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VSCM_DIGEST_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VSCM_DIGEST_TEST_ASAN 1
#endif
#ifdef VSCM_DIGEST_TEST_ASAN
// The sanitizer runtime's allocator interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vscm {
namespace {

// The largest single allocation, and the most heap in use, while a watch is open; the
// sanitizer's allocator reports every allocation (hooks cannot be removed, so one is installed
// for the process and stays idle otherwise).
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};
std::atomic<size_t> peak_in_use{0};

void RaiseTo(std::atomic<size_t>& most, size_t value) {
  size_t seen = most.load(std::memory_order_relaxed);
  while (value > seen && !most.compare_exchange_weak(seen, value)) {
  }
}

#ifdef VSCM_DIGEST_TEST_ASAN
void OnMalloc(const volatile void*, size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  RaiseTo(largest, size);
  RaiseTo(peak_in_use, __sanitizer_get_current_allocated_bytes());
}
void OnFree(const volatile void*) {}
#endif

bool WatchAllocations() {
#ifdef VSCM_DIGEST_TEST_ASAN
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
#else
  return false;
#endif
}

template <class T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the layout is little-endian, as are our targets
  out.append(bytes, sizeof(T));
}

// A digest of `size` bytes whose header is sound, with one changelist whose operation count
// claims every byte that is left; the bytes are zero, far too few for that many operations.
std::string DamagedDigest(uint64_t size) {
  std::string bytes;
  Put<uint64_t>(bytes, size);
  Put<int32_t>(bytes, kDigestVersion);
  Put<int32_t>(bytes, 0);  // strings
  Put<int32_t>(bytes, 0);  // levels
  Put<int32_t>(bytes, 1);  // changelists
  Put<uint64_t>(bytes, 1001);
  for (int i = 0; i < 4; ++i) Put<int32_t>(bytes, 0);
  Put<uint64_t>(bytes, 0);
  bytes.push_back('\0');  // D
  Put<int32_t>(bytes, static_cast<int32_t>(size - bytes.size() - 4));
  bytes.resize(size, '\0');
  return bytes;
}

// A damaged digest must be refused before it makes the decoder reserve much more than its own
// size: each count is bounded by what the bytes after it can hold.
TEST(DigestFormatTest, ACountBeyondWhatTheBytesCanHoldIsRefusedBeforeReserving) {
  if (!WatchAllocations()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  constexpr size_t kSize = 64 * 1024;
  const std::string bytes = DamagedDigest(kSize);
  largest = 0;
  watching = true;
  auto image = DecodeDigest(bytes);
  watching = false;
  EXPECT_FALSE(image.ok());
  EXPECT_LT(largest.load(), 4 * kSize);
}

// A digest of `size` bytes whose string count claims every byte after it: zero bytes read as
// that many empty strings, 32 bytes each in memory, and only then does the digest end early.
std::string DamagedStringTable(uint64_t size) {
  std::string bytes;
  Put<uint64_t>(bytes, size);
  Put<int32_t>(bytes, kDigestVersion);
  Put<int32_t>(bytes, static_cast<int32_t>(size - bytes.size() - 4));
  bytes.resize(size, '\0');
  return bytes;
}

// Neither a damaged string count nor a damaged operation count of a 32 MiB digest makes the
// decoder hold more than a small part of the digest's own size before it refuses it.
TEST(DigestFormatTest, ADamagedDigestIsRefusedBeforeItsListsTakeMemory) {
  if (!WatchAllocations()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  constexpr size_t kSize = 32 * 1024 * 1024;
  struct Case {
    const char* damage;
    std::string (*make)(uint64_t);
  };
  for (const Case& c :
       {Case{"string count", &DamagedStringTable}, Case{"operation count", &DamagedDigest}}) {
    SCOPED_TRACE(c.damage);
    const std::string bytes = c.make(kSize);
    const auto before = static_cast<size_t>(testing::HeapInUse());
    peak_in_use = before;
    watching = true;
    auto image = DecodeDigest(bytes);
    watching = false;
    EXPECT_FALSE(image.ok());
    EXPECT_LT(peak_in_use.load() - before, kSize / 16);
  }
}

// Lists of the shortest elements of each kind, each followed only by the counts of the empty
// lists after it, so that its count sits at the bound or next to it, still decode.
TEST(DigestFormatTest, ListsOfTheShortestElementsStillDecode) {
  DigestOperation deleted;  // the shortest operation
  deleted.R = 2;
  deleted.Verb = kDigestVerbDelete;
  DigestImage strings;
  strings.Strings.assign(300, "");
  DigestImage children;
  children.Levels.assign(1, {DigestGroup{0, std::vector<int32_t>(50, 0)}});
  DigestImage groups;
  groups.Levels.assign(2, std::vector<DigestGroup>(30));
  DigestImage change_lists;
  change_lists.ChangeLists.resize(25);
  DigestImage operations;
  operations.ChangeLists.emplace_back().Operations.assign(40, deleted);
  for (DigestImage* image : {&strings, &children, &groups, &change_lists, &operations}) {
    const std::string bytes = EncodeDigest(*image);
    auto decoded = DecodeDigest(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.status().message();
    image->TotalLength = bytes.size();
    EXPECT_EQ(*decoded, *image);
  }
}

}  // namespace
}  // namespace vscm
