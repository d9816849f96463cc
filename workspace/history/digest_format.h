// The byte layout of a link's history digest "changelists/digest.bin": the image below, field
// by field, little-endian, strings as a 7-bit length then UTF-8 bytes. One description of the
// layout (VisitDigest in the .cpp) drives both the encoder and the decoder, so the two cannot
// drift apart.
//
//   TotalLength u64 (the file's length), Version i32 (7), strings (i32 count, strings),
//   levels (i32 count; per level i32 groups; per group u64 parent key, i32 count, i32 name
//   indexes), changelists (i32 count; per changelist u64 Id, i32 R B U W string indexes, u64 T,
//   string D, i32 operation count; per operation u32 R, u8 verb only when R > 1, u8 form, then
//   F (form 0) | u64 directory key + string name (form 1 on a first add) | u64 RUID, i64 FS,
//   u64 MD5 high + low unless the verb is delete, u8 move flags, then MS and MD when flagged as
//   string Branch, string File, u64 UID, i64 Revision).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"

namespace vscm {

inline constexpr int32_t kDigestVersion = 7;

// Verb codes; 0 is any other word. A revision-1 operation carries no code and is an add.
enum DigestVerb : uint8_t {
  kDigestVerbOther = 0,
  kDigestVerbAdd = 1,
  kDigestVerbDelete = 2,
  kDigestVerbEdit = 3,
  kDigestVerbMove = 4,
  kDigestVerbLock = 5,
  kDigestVerbUnlock = 6,
  kDigestVerbRevert = 7,
};

struct DigestMove {
  std::string Branch;
  std::string File;
  uint64_t UID = 0;
  int64_t Revision = 0;
  friend bool operator==(const DigestMove&, const DigestMove&) = default;
};

struct DigestOperation {
  static constexpr uint8_t kHasMoveSource = 1;
  static constexpr uint8_t kHasMoveDestination = 2;

  uint32_t R = 0;
  uint8_t Verb = kDigestVerbAdd;  // stored only when R > 1
  uint8_t Form = 0;               // 0: F; non-zero: DirectoryKey + Name on a first add, else RUID
  std::string F;
  uint64_t DirectoryKey = 0;
  std::string Name;
  uint64_t RUID = 0;
  int64_t FS = 0;
  uint64_t MD5High = 0;
  uint64_t MD5Low = 0;
  uint8_t MoveFlags = 0;
  DigestMove MS;
  DigestMove MD;

  // The verb as a reader sees it: an add below revision 2.
  uint8_t EffectiveVerb() const { return R > 1 ? Verb : uint8_t{kDigestVerbAdd}; }
  bool NamesDirectory() const { return Form != 0 && R == 1 && EffectiveVerb() == kDigestVerbAdd; }
  friend bool operator==(const DigestOperation&, const DigestOperation&) = default;
};

struct DigestChangeList {
  uint64_t Id = 0;
  int32_t R = 0, B = 0, U = 0, W = 0;  // string-table indexes
  uint64_t T = 0;
  std::string D;
  std::vector<DigestOperation> Operations;
  friend bool operator==(const DigestChangeList&, const DigestChangeList&) = default;
};

struct DigestGroup {
  uint64_t ParentKey = 0;         // repository UID of the parent directory; 0 for the link's root
  std::vector<int32_t> Children;  // string-table indexes of the child directories' names
  friend bool operator==(const DigestGroup&, const DigestGroup&) = default;
};

struct DigestImage {
  uint64_t TotalLength = 0;
  int32_t Version = kDigestVersion;
  std::vector<std::string> Strings;
  std::vector<std::vector<DigestGroup>> Levels;  // by depth below the link's root, from 1
  std::vector<DigestChangeList> ChangeLists;
  friend bool operator==(const DigestImage&, const DigestImage&) = default;
};

// The bytes of the image, TotalLength filled in with their count.
std::string EncodeDigest(const DigestImage& image);
// Refuses (InvalidParameters) bytes that are empty, whose TotalLength is not their length,
// whose version is not kDigestVersion, or that end early or run on past the last field; the
// bytes are checked whole first, so a refused digest allocates nothing for its lists.
Result<DigestImage> DecodeDigest(std::string_view bytes);

}  // namespace vscm
