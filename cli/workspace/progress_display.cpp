/*
 * Writes progress frames to a stream and remembers the last one, so that the next can skip
 * unchanged text or cover a longer one with blanks. Draw flattens and fits the texts, picks the
 * terminal or the one-line form, and falls back to one line when a write fails. Finish closes the
 * output. The methods share the mode, lines and lengths without a lock, so one thread should make
 * the calls.
 */
#include "cli/workspace/progress_display.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "cli/args/arg_text.h"
#include "cli/console/console.h"
#include "foundation/text/tags.h"

namespace vscm {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, one character

// UTF-8 continuation bytes have the form 10xxxxxx: "é" is C3 A9, and only A9 matches, so it counts
// once.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters, not bytes: the status texts may hold any file name.
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// The byte length of the first `characters` characters.
size_t PrefixBytes(std::string_view text, size_t characters) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    // Stops at the first byte of the character after the wanted ones, so a cut never splits one:
    // "aéb" with 2 gives 3 bytes.
    if (!IsContinuationByte(text[at]) && seen++ == characters) break;
  }
  return at;
}

// Blanks that cover what a longer earlier text left on screen.
std::string PaddingTo(size_t length, size_t previous) {
  // Compared first because both are unsigned and a negative difference would wrap to a huge count.
  return std::string(previous > length ? previous - length : 0, ' ');
}

// A line break inside a text would upset the redraw, which moves up exactly one row.
std::string Flattened(const std::optional<std::string>& text) {
  return Utils::ReplaceEOLWithSpaces(text.value_or(""));
}

// A stream normally records a failure silently; the exception is what leads Draw to its fallback.
void Check(const std::ostream& out) {
  if (!out) throw std::runtime_error("console write failed");
}

}  // namespace

ProgressDisplay::Surface ProgressDisplay::CurrentSurface() {
  Surface surface;
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && ArgText::EqualsIgnoreCase(term, "dumb");
  surface.terminal = !Console::IsErrorRedirected() && !dumb;
  surface.width = Console::WindowWidth(0);
  return surface;
}

std::string ProgressDisplay::FormatBytes(uint64_t count) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double x = static_cast<double>(count);
  size_t unit = 0;
  // 1536 gives "1.500 KB". The bound on unit keeps the index inside kUnits, so 1024 TB stays
  // "1024.000 TB".
  while (x >= 1024 && unit < 4) {
    x /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3f %s", x, kUnits[unit]);
  return text;
}

std::string ProgressDisplay::Fit(std::string_view line, int width) {
  // With width 10, 9 characters pass unchanged, while 10 become 8 plus the ellipsis. An unknown or
  // tiny width returns the line whole.
  if (width <= 4 || CharacterCount(line) <= static_cast<size_t>(width - 1)) {
    return std::string(line);
  }
  std::string cut(line.substr(0, PrefixBytes(line, static_cast<size_t>(width - 2))));
  cut += kEllipsis;
  return cut;
}

bool ProgressDisplay::Draw(const WorkspaceStatusDetails* details) {
  return Draw(details, fixed_.value_or(CurrentSurface()), Console::Err());
}

bool ProgressDisplay::Draw(const WorkspaceStatusDetails* details, const Surface& surface,
                           std::ostream& out) {
  if (details == nullptr || ArgText::IsBlank(details->Status.value_or(""))) return false;
  const std::string status = Flattened(details->Status);
  const std::string info = Flattened(details->AdditionalInfo);
  std::string traffic;
  if (details->BytesReceived != 0 || details->BytesSent != 0) {
    traffic = FormatBytes(details->BytesReceived) + " received / " +
              FormatBytes(details->BytesSent) + " sent";
  }
  std::string line2 = traffic;
  if (!info.empty()) line2 = traffic.empty() ? info : traffic + "  " + info;
  const std::string line1 = Fit(status, surface.width);
  line2 = Fit(line2, surface.width);

  const Mode mode = surface.terminal ? Mode::kTerminal : Mode::kOneLine;
  // The mode is compared too, since a change of form needs a new drawing even for the same text.
  if (mode_ == mode && line1 == line1_ && line2 == line2_) return false;
  const std::string text = line2.empty() ? line1 : line1 + "  " + line2;
  try {
    if (mode == Mode::kTerminal) {
      DrawTerminal(line1, line2, out);
    } else {
      DrawOneLine(text, out);
    }
  } catch (const std::exception&) {
    // The display goes on as one line when the console refuses the terminal form.
    out.clear();
    try {
      // The lines were fitted singly; joined they may be too wide, so the text is cut again.
      DrawOneLine(Fit(text, surface.width), out);
    } catch (const std::exception&) {
      out.clear();
    }
  }
  line1_ = line1;
  line2_ = line2;
  return true;
}

void ProgressDisplay::DrawTerminal(const std::string& line1, const std::string& line2,
                                   std::ostream& out) {
  const size_t length1 = CharacterCount(line1);
  const size_t length2 = CharacterCount(line2);
  // The first frame has no rows to go back to. It ends without a line break, leaving the cursor on
  // line two, where later frames expect it.
  if (mode_ != Mode::kTerminal) {
    out << line1 << '\n' << line2;
  } else if (line1 != line1_) {
    // Goes up to line one and rewrites both lines, even if only the first changed, so the cursor
    // ends on line two again. A text shrinking from 12 to 9 characters gets 3 blanks.
    out << "\x1b[1A\r" << line1 << PaddingTo(length1, line1_length_) << '\n'
        << '\r' << line2 << PaddingTo(length2, line2_length_);
  } else if (line2 != line2_) {
    out << '\r' << line2 << PaddingTo(length2, line2_length_);
  }
  out.flush();
  Check(out);
  mode_ = Mode::kTerminal;
  line1_length_ = length1;
  line2_length_ = length2;
}

void ProgressDisplay::DrawOneLine(const std::string& text, std::ostream& out) {
  const size_t length = CharacterCount(text);
  // A length left by the terminal form belongs to another layout, so it asks for no padding.
  const size_t previous = mode_ == Mode::kOneLine ? line2_length_ : 0;
  // Set before the write, so drawn() holds even if that fails and Finish still adds its line
  // break.
  mode_ = Mode::kOneLine;
  line2_length_ = length;
  out << '\r' << text << PaddingTo(length, previous);
  out.flush();
  Check(out);
}

void ProgressDisplay::Finish() { Finish(Console::Err()); }

void ProgressDisplay::Finish(std::ostream& out) {
  if (!drawn()) return;
  // Clearing the error lets the second attempt write; after two failures it gives up quietly.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out << '\n';
    out.flush();
    if (out) return;
    out.clear();
  }
}

}  // namespace vscm
