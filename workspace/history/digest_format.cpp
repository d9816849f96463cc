#include "workspace/history/digest_format.h"

#include <cstring>

#include "workspace/history/binary_coder.h"

namespace vscm {
namespace {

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
  BinaryEncoder encoder;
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
  BinaryDecoder<false> checker(bytes);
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
  BinaryDecoder<true> decoder(bytes);
  VisitDigest(decoder, image);
  VSCM_CHECK(decoder.ok());  // the same walk over the same bytes
  return image;
}

}  // namespace vscm
