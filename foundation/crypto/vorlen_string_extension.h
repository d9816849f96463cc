// VorlenHashCode: the fixed legacy string hash behind every UID and every user and group id. Its
// values are stored in databases and exchanged between peers, so it must never change: it runs
// over the UTF-16 code units of the text, U+0000 and both halves of surrogate pairs included.
#pragma once

#include <cstdint>
#include <string_view>

namespace vscm {

// The running state of the hash, fed one UTF-16 code unit at a time; lets callers hash text as
// they transform it, without a copy.
class VorlenHasher {
 public:
  void Add(char16_t unit) {
    if (odd_) {
      h2_ = (h2_ * 33u) ^ unit;
    } else {
      h1_ = (h1_ * 33u) ^ unit;
    }
    odd_ = !odd_;
  }
  // Adds a code point as its one or two UTF-16 code units.
  void AddCodePoint(char32_t cp) {
    if (cp < 0x10000) {
      Add(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      Add(static_cast<char16_t>(0xD800 + (cp >> 10)));
      Add(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  int32_t Finish() const { return static_cast<int32_t>(h1_ + h2_ * 1566083941u); }

 private:
  static constexpr uint32_t kSeed = 352654597u;
  uint32_t h1_ = kSeed;
  uint32_t h2_ = kSeed;
  bool odd_ = false;
};

namespace VorlenStringExtension {

int32_t VorlenHashCode(std::u16string_view text);
// The hash of the UTF-16 form of UTF-8 text.
int32_t VorlenHashCode(std::string_view utf8);

}  // namespace VorlenStringExtension
}  // namespace vscm
