// The progress display drawn into a string: what a terminal and a redirected standard error
// receive as a request's status changes, how long lines are cut, and the byte counts.
#include "cli/workspace/progress_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace vscm {
namespace {

WorkspaceStatusDetails Details(std::string status, std::string info = "", uint64_t received = 0,
                               uint64_t sent = 0) {
  WorkspaceStatusDetails d;
  d.Status = std::move(status);
  d.AdditionalInfo = std::move(info);
  d.BytesReceived = received;
  d.BytesSent = sent;
  return d;
}

TEST(ProgressDisplayTest, FormatBytesStepsUpToTerabytes) {
  const struct {
    uint64_t count;
    const char* text;
  } cases[] = {{0, "0.000 B"},
               {1023, "1023.000 B"},
               {1024, "1.000 KB"},
               {1536, "1.500 KB"},
               {1048576, "1.000 MB"},
               {uint64_t{1} << 50, "1024.000 TB"},
               {UINT64_MAX, "16777216.000 TB"}};
  for (const auto& c : cases) EXPECT_EQ(ProgressDisplay::FormatBytes(c.count), c.text) << c.count;
}

TEST(ProgressDisplayTest, LongLinesAreCutToOneColumnLessThanTheWidth) {
  const std::string long_line(300, 'x');
  const std::string cut = ProgressDisplay::Fit(long_line, 80);
  EXPECT_EQ(cut, std::string(78, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(ProgressDisplay::Fit(std::string(79, 'y'), 80), std::string(79, 'y'));
  // No width, or one too small to cut in, leaves the line alone.
  EXPECT_EQ(ProgressDisplay::Fit(long_line, 0), long_line);
  EXPECT_EQ(ProgressDisplay::Fit("abcdef", 4), "abcdef");
  // Characters count, not bytes: nine two-byte letters fit in ten columns.
  const std::string umlauts =
      "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
      "\xC3\xA4";
  EXPECT_EQ(ProgressDisplay::Fit(umlauts, 10), umlauts);
  EXPECT_EQ(ProgressDisplay::Fit(umlauts + "\xC3\xA4", 10), umlauts.substr(0, 16) + "\xE2\x80\xA6");
}

TEST(ProgressDisplayTest, TerminalRedrawsOnlyWhatChanged) {
  ProgressDisplay display;
  const ProgressDisplay::Surface terminal{true, 80};
  std::ostringstream out;
  auto draw = [&](const WorkspaceStatusDetails& d) {
    out.str("");
    const bool drew = display.Draw(&d, terminal, out);
    return std::make_pair(drew, out.str());
  };
  EXPECT_EQ(
      draw(Details("Syncing", "1/2 a.bin", 2048, 0)),
      std::make_pair(true, std::string("Syncing\n2.000 KB received / 0.000 B sent  1/2 a.bin")));
  // Nothing changed: nothing written.
  EXPECT_EQ(draw(Details("Syncing", "1/2 a.bin", 2048, 0)), std::make_pair(false, std::string()));
  // Only the second line: rewritten in place, padded over the longer old text.
  EXPECT_EQ(draw(Details("Syncing", "2/2 b")),
            std::make_pair(true, "\r2/2 b" + std::string(38, ' ')));
  // The first line: one line up, both rewritten.
  EXPECT_EQ(draw(Details("Done", "2/2 b")),
            std::make_pair(true, std::string("\x1b[1A\rDone   \n\r2/2 b")));
  // A status with line breaks stays on its line.
  EXPECT_EQ(draw(Details("Step\r\none\ntwo", "2/2 b")),
            std::make_pair(true, std::string("\x1b[1A\rStep one two\n\r2/2 b")));
  EXPECT_TRUE(display.drawn());
  out.str("");
  display.Finish(out);
  EXPECT_EQ(out.str(), "\n");
}

TEST(ProgressDisplayTest, OneLineFormRewritesOneLineAndPadsShorterTexts) {
  ProgressDisplay display;
  const ProgressDisplay::Surface redirected{false, 0};
  std::ostringstream out;
  const auto forty = Details(std::string(40, 's'));
  const auto ten = Details(std::string(10, 't'));
  const auto with_info = Details("Pulling", "a.bin");
  EXPECT_TRUE(display.Draw(&forty, redirected, out));
  EXPECT_TRUE(display.Draw(&ten, redirected, out));
  EXPECT_FALSE(display.Draw(&ten, redirected, out));
  EXPECT_TRUE(display.Draw(&with_info, redirected, out));
  display.Finish(out);
  EXPECT_EQ(out.str(), "\r" + std::string(40, 's') + "\r" + std::string(10, 't') +
                           std::string(30, ' ') + "\rPulling  a.bin\n");
}

TEST(ProgressDisplayTest, NoStatusDrawsNothingAndLeavesNoLineBreak) {
  ProgressDisplay display;
  std::ostringstream out;
  const auto blank = Details("  ", "info");
  EXPECT_FALSE(display.Draw(nullptr, {true, 80}, out));
  EXPECT_FALSE(display.Draw(&blank, {true, 80}, out));
  display.Finish(out);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(display.drawn());
}

// A console that refuses its first write: the display falls back to one line and goes on.
class RefusingOnceBuffer : public std::stringbuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (refuse_) {
      refuse_ = false;
      return 0;
    }
    return std::stringbuf::xsputn(s, n);
  }

 private:
  bool refuse_ = true;
};

TEST(ProgressDisplayTest, AFailedTerminalWriteFallsBackToOneLine) {
  RefusingOnceBuffer buffer;
  std::ostream out(&buffer);
  ProgressDisplay display;
  const auto d = Details(std::string(100, 'z'), "info");
  EXPECT_TRUE(display.Draw(&d, {true, 40}, out));
  EXPECT_TRUE(out.good());
  // The whole text cut to the width as one line.
  EXPECT_EQ(buffer.str(), "\r" + std::string(38, 'z') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace vscm
