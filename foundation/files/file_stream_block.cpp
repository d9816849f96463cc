/*
 * Decides whether a segment's two names are acceptable and lists the members of blocks and
 * segments, each under a string name, for the record contract.
 */
#include "foundation/files/file_stream_block.h"

#include "foundation/text/unicode_text.h"

namespace vscm {
namespace {

// The string rule of request validation: not blank, 1 to 4,096 UTF-16 code units, no control
// character.
bool IsValidSegmentName(const std::optional<std::string>& text) {
  if (!text) return false;
  size_t units = 0;
  bool blank = true;
  size_t pos = 0;
  while (pos < text->size()) {
    // Moves pos past the character it reads; the loop has no other step.
    const char32_t cp = Utils::DecodeUtf8(*text, pos);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (!Utils::IsWhiteSpace(cp)) blank = false;
    // Counts a surrogate pair as two, so 2,048 characters above U+FFFF already reach the limit.
    units += cp > 0xFFFF ? 2 : 1;
  }
  return !blank && units >= 1 && units <= 4096;
}

}  // namespace

// Looks at the names only; FileStreamCombiner::DispatchSegment checks I, C, DP and DS, since the
// byte range depends on the block's Data.
bool FileStreamBlock::Segment::Validate() const {
  return IsValidSegmentName(F) && IsValidSegmentName(FWR);
}

VSCM_DEFINE_CONTRACT(FileStreamBlock::Segment, "VorlenSCM.FileStreamBlock+Segment", "VorlenSCM") {
  c.Member("F", &Segment::F);
  c.Member("FWR", &Segment::FWR);
  c.Member("R", &Segment::R);
  c.Member("I", &Segment::I);
  c.Member("C", &Segment::C);
  c.Member("DP", &Segment::DP);
  c.Member("DS", &Segment::DS);
}

VSCM_DEFINE_CONTRACT(FileStreamBlock, "VorlenSCM.FileStreamBlock", "VorlenSCM") {
  c.Member("Data", &FileStreamBlock::Data);
  c.Member("DataUsed", &FileStreamBlock::DataUsed);
  c.Member("LastBlock", &FileStreamBlock::LastBlock);
  c.Member("BlockId", &FileStreamBlock::BlockId);
  c.Member("Segments", &FileStreamBlock::Segments);
}

}  // namespace vscm
