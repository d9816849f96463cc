// Eight bytes at a time for scanners that copy runs of ordinary bytes: a word is loaded whole,
// and a mask marks (by its high bit) each byte the scanner stops at.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vscm::byte_words {

static_assert(std::endian::native == std::endian::little, "the first byte is the low one");

inline constexpr size_t kWord = 8;
inline constexpr uint64_t kOnes = 0x0101010101010101;
inline constexpr uint64_t kHighBits = 0x8080808080808080;
inline constexpr uint64_t kLowBits = ~kHighBits;

inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, kWord);
  return w;
}

inline void Store(char* p, uint64_t w) { std::memcpy(p, &w, kWord); }

// The marks below stay inside their bytes: seven-bit sums never carry into the next one.

// Bytes equal to c.
constexpr uint64_t Equal(uint64_t w, unsigned char c) {
  const uint64_t x = w ^ (kOnes * c);
  return ~(((x & kLowBits) + kLowBits) | x) & kHighBits;
}

// Bytes below n, for n up to 0x80.
constexpr uint64_t Below(uint64_t w, unsigned char n) {
  return ~(((w & kLowBits) + kOnes * (0x80 - n)) | w) & kHighBits;
}

// Bytes from 0x80 up: those of multi-byte UTF-8 sequences.
constexpr uint64_t NotAscii(uint64_t w) { return w & kHighBits; }

// The index of the first marked byte in a mask that is not zero.
constexpr size_t FirstMarked(uint64_t mask) {
  return static_cast<size_t>(std::countr_zero(mask)) / 8;
}

// Copies `s` to `out` and hands each byte that `stops(word)` marks (or, in the last bytes,
// that `ordinary(byte)` refuses; the two must agree) to `escape(i, out)`, which writes what
// stands for the bytes from s[i] on, moves `out` past it and returns how many bytes it took, or
// 0 to end the copy there. Returns where the copy ended. `out` must have room for what is
// written and kWord bytes more: words are stored whole before they are looked at. The marks of
// a word serve all its escapes, so that finding the next one waits for no load.
template <class Stops, class Ordinary, class Escape>
size_t Transcribe(std::string_view s, char*& out, Stops stops, Ordinary ordinary, Escape escape) {
  const size_t n = s.size();
  size_t i = 0;
  while (i + kWord <= n) {
    const size_t word = i;
    const uint64_t w = Load(s.data() + word);
    uint64_t marked = stops(w);
    size_t at = 0;  // where the word's plain bytes resume
    while (true) {
      Store(out, w >> (8 * at));
      const size_t next = marked != 0 ? FirstMarked(marked) : kWord;
      out += next - at;
      i = word + next;
      if (next == kWord) break;
      const size_t taken = escape(i, out);
      if (taken == 0) return i;
      i += taken;
      if (i >= word + kWord) break;
      at = i - word;
      marked &= ~uint64_t{0} << (8 * at);
    }
  }
  while (i < n) {
    if (ordinary(static_cast<unsigned char>(s[i]))) {
      *out++ = s[i++];
      continue;
    }
    const size_t taken = escape(i, out);
    if (taken == 0) return i;
    i += taken;
  }
  return i;
}

}  // namespace vscm::byte_words
