#include "workspace/history/digest_format.h"

#include <cstring>

namespace vscm {
namespace {

class DigestEncoder {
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
// string and no list element, so a damaged digest is refused before anything is allocated for
// it, and a walk that keeps then meets only counts that the bytes really hold.
template <bool kKeep>
class DigestDecoder {
 public:
  static constexpr bool kReading = true;
  explicit DigestDecoder(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == in_.size(); }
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
  void Fail() { ok_ = false; }

  std::string_view in_;
  size_t at_ = 0;
  bool ok_ = true;
};

template <class Io>
void VisitMove(Io& io, DigestMove& m) {
  io.Text(m.Branch);
  io.Text(m.File);
  io.Fixed(m.UID);
  io.Fixed(m.Revision);
}

template <class Io>
void VisitOperation(Io& io, DigestOperation& o) {
  io.Fixed(o.R);
  if (o.R > 1) {
    io.Fixed(o.Verb);
  } else if constexpr (Io::kReading) {
    o.Verb = kDigestVerbAdd;
  }
  io.Fixed(o.Form);
  if (o.Form == 0) {
    io.Text(o.F);
  } else if (o.NamesDirectory()) {
    io.Fixed(o.DirectoryKey);
    io.Text(o.Name);
  } else {
    io.Fixed(o.RUID);
  }
  io.Fixed(o.FS);
  if (o.EffectiveVerb() != kDigestVerbDelete) {
    io.Fixed(o.MD5High);
    io.Fixed(o.MD5Low);
  }
  io.Fixed(o.MoveFlags);
  if (o.MoveFlags & DigestOperation::kHasMoveSource) VisitMove(io, o.MS);
  if (o.MoveFlags & DigestOperation::kHasMoveDestination) VisitMove(io, o.MD);
}

// The fewest bytes each kind of list element takes: an empty string is its one length byte; a
// group is its parent key and child count; a changelist its fixed fields, an empty D and an
// operation count; an operation is shortest as a delete (no MD5): R, verb, form, an empty F,
// FS and its move flags.
inline constexpr size_t kLeastString = 1;
inline constexpr size_t kLeastLevel = 4;
inline constexpr size_t kLeastGroup = 8 + 4;
inline constexpr size_t kLeastChild = 4;
inline constexpr size_t kLeastChangeList = 8 + 4 * 4 + 8 + 1 + 4;
inline constexpr size_t kLeastOperation = 4 + 1 + 1 + 1 + 8 + 1;

// The layout, once, for both directions. Reading stops at the header when it is refused.
template <class Io>
void VisitDigest(Io& io, DigestImage& d) {
  io.Fixed(d.TotalLength);
  io.Fixed(d.Version);
  if (Io::kReading && d.Version != kDigestVersion) return;
  io.List(d.Strings, kLeastString, [&](std::string& s) { io.Text(s); });
  io.List(d.Levels, kLeastLevel, [&](std::vector<DigestGroup>& level) {
    io.List(level, kLeastGroup, [&](DigestGroup& g) {
      io.Fixed(g.ParentKey);
      io.List(g.Children, kLeastChild, [&](int32_t& child) { io.Fixed(child); });
    });
  });
  io.List(d.ChangeLists, kLeastChangeList, [&](DigestChangeList& c) {
    io.Fixed(c.Id);
    io.Fixed(c.R);
    io.Fixed(c.B);
    io.Fixed(c.U);
    io.Fixed(c.W);
    io.Fixed(c.T);
    io.Text(c.D);
    io.List(c.Operations, kLeastOperation, [&](DigestOperation& o) { VisitOperation(io, o); });
  });
}

}  // namespace

std::string EncodeDigest(const DigestImage& image) {
  DigestEncoder encoder;
  // The visitor takes a mutable image for the decoder's sake; the encoder only reads it.
  VisitDigest(encoder, const_cast<DigestImage&>(image));
  std::string& bytes = encoder.Bytes();
  const uint64_t length = bytes.size();
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(length >> (8 * i));
  return std::move(bytes);
}

Result<DigestImage> DecodeDigest(std::string_view bytes) {
  if (bytes.empty()) return Status(ResultCode::InvalidParameters, "The digest is empty.");
  // Checked whole before anything is kept: a damaged digest costs no allocation but its bytes.
  DigestDecoder<false> checker(bytes);
  DigestImage image;
  VisitDigest(checker, image);
  if (image.TotalLength != bytes.size()) {
    return Status(ResultCode::InvalidParameters, "The digest's length does not match its file.");
  }
  if (image.Version != kDigestVersion) {
    return Status(ResultCode::InvalidParameters,
                  "The digest has version " + std::to_string(image.Version) + ".");
  }
  if (!checker.ok() || !checker.AtEnd()) {
    return Status(ResultCode::InvalidParameters, "The digest is damaged.");
  }
  DigestDecoder<true> decoder(bytes);
  VisitDigest(decoder, image);
  VSCM_CHECK(decoder.ok());  // the same walk over the same bytes
  return image;
}

}  // namespace vscm
