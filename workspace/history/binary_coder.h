// BinaryEncoder and BinaryDecoder: the two directions of a byte layout written once as a visitor
// (a template over the coder, calling Fixed, Text and List field by field), so that a writer
// and its reader cannot drift apart. Integers are little-endian; a text is a 7-bit length
// (least significant group first, high bit on every byte but the last) and its UTF-8 bytes; a
// list is an int32 count and its elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vscm {

class BinaryEncoder {
 public:
  static constexpr bool kReading = false;
  bool ok() const { return true; }
  template <class T>
  void Fixed(const T& value) {
    char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
    }
    out_.append(bytes, sizeof(T));
  }
  void Text(const std::string& text) {
    uint64_t n = text.size();
    while (n >= 0x80) {
      out_.push_back(static_cast<char>((n & 0x7F) | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<char>(n));
    out_ += text;
  }
  template <class T, class F>
  void List(const std::vector<T>& items, size_t /*least_bytes*/, F each) {
    Fixed(static_cast<int32_t>(items.size()));
    for (const T& item : items) each(const_cast<T&>(item));
  }
  std::string& Bytes() { return out_; }

 private:
  std::string out_;
};

// Reads the layout. The walk that does not keep (kKeep false) only checks it: it stores no
// string and no list element, so a damaged input is refused before anything is allocated for
// it, and a walk that keeps then meets only counts that the bytes really hold.
template <bool kKeep>
class BinaryDecoder {
 public:
  static constexpr bool kReading = true;
  explicit BinaryDecoder(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == in_.size(); }
  // Marks the input damaged, for a check the layout itself makes.
  void Fail() { ok_ = false; }
  template <class T>
  void Fixed(T& value) {
    if (!Need(sizeof(T))) {
      value = T{};
      return;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      v |= uint64_t{static_cast<uint8_t>(in_[at_ + i])} << (8 * i);
    }
    at_ += sizeof(T);
    value = static_cast<T>(v);
  }
  void Text(std::string& text) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      if (shift > 63 || !Need(1)) return Fail();
      const uint8_t b = static_cast<uint8_t>(in_[at_++]);
      n |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    if (!Need(n)) return;
    if constexpr (kKeep) text.assign(in_.data() + at_, n);
    at_ += n;
  }
  // least_bytes is the smallest encoding of one element: a count beyond what the bytes left
  // can hold is a damaged file.
  template <class T, class F>
  void List(std::vector<T>& items, size_t least_bytes, F each) {
    int32_t n = 0;
    Fixed(n);
    if (n < 0 || static_cast<uint64_t>(n) > (in_.size() - at_) / least_bytes) return Fail();
    if constexpr (kKeep) {
      items.resize(static_cast<size_t>(n));
      for (T& item : items) {
        if (!ok_) return;
        each(item);
      }
    } else {
      // One element read over and over; its own lists stay empty.
      T scratch{};
      for (int32_t i = 0; i < n && ok_; ++i) each(scratch);
    }
  }

 private:
  bool Need(uint64_t n) {
    if (ok_ && n <= in_.size() - at_) return true;
    Fail();
    return false;
  }

  std::string_view in_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace vscm
