// ProgressDisplay: what a running workspace request is doing, drawn on standard error while the
// main thread waits for it. On a terminal it is two lines (the step, then the traffic and the
// current file) redrawn in place; otherwise one line rewritten after a carriage return. The
// display is never erased: Finish leaves its last state followed by a line break.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "helper/records/status_records.h"

namespace vscm {

class ProgressDisplay {
 public:
  // How and how wide to draw: terminal (two lines) or one line; width in columns, 0 unknown.
  struct Surface {
    bool terminal = false;
    int width = 0;
  };

  // The surface of standard error now: terminal unless redirected or TERM is "dumb".
  static Surface CurrentSurface();

  // Each drawing looks at the console's surface anew, unless `fixed` is given.
  explicit ProgressDisplay(std::optional<Surface> fixed = std::nullopt) : fixed_(fixed) {}

  // Draws `details` (null or a blank status draws nothing) on Console::Err(); answers whether
  // anything was written.
  bool Draw(const WorkspaceStatusDetails* details);
  bool Draw(const WorkspaceStatusDetails* details, const Surface& surface, std::ostream& out);
  // The closing line break when anything was drawn.
  void Finish();
  void Finish(std::ostream& out);

  bool drawn() const { return mode_ != Mode::kNone; }

  // "<x> B" to "<x> TB" with three decimals, x the count in the largest unit not above it.
  static std::string FormatBytes(uint64_t count);
  // `line` cut to width - 2 characters and "…" when it is longer than width - 1 (width > 4).
  static std::string Fit(std::string_view line, int width);

 private:
  enum class Mode { kNone, kTerminal, kOneLine };

  void DrawTerminal(const std::string& line1, const std::string& line2, std::ostream& out);
  void DrawOneLine(const std::string& text, std::ostream& out);

  std::optional<Surface> fixed_;
  Mode mode_ = Mode::kNone;
  std::string line1_;  // the last drawn lines
  std::string line2_;
  size_t line1_length_ = 0;  // their lengths in characters (the one-line text in line2_length_)
  size_t line2_length_ = 0;
};

}  // namespace vscm
