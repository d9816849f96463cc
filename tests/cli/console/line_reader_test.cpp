// The hosts' line reader over a real pipe: lines split in memory whatever the reads hand over,
// line ends, a line above the bound skipped without stopping the lines after it, the bytes
// behind a line kept for the next reader, and the stop flag.
#include "cli/console/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace vscm {
namespace {

constexpr size_t kBound = size_t{1} << 20;  // above one read of the reader, so lines span reads

// A pipe whose writing end a thread fills with `input` and then closes.
class FedPipe {
 public:
  explicit FedPipe(std::string input) : input_(std::move(input)) {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    writer_ = std::thread([this] {
      for (size_t at = 0; at < input_.size();) {
        const ssize_t n = ::write(fds_[1], input_.data() + at, input_.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fds_[1]);
    });
  }
  ~FedPipe() {
    writer_.join();
    ::close(fds_[0]);
  }
  int fd() const { return fds_[0]; }

 private:
  std::string input_;
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// The lines as text, a too-long line as "<too long>", up to the end.
std::vector<std::string> ReadAll(LineReader& reader) {
  std::vector<std::string> got;
  for (;;) {
    LineReader::Line line = reader.Next();
    if (line.kind == LineReader::Kind::kEnd) return got;
    got.push_back(line.kind == LineReader::Kind::kTooLong ? "<too long>" : line.text);
  }
}

TEST(LineReaderTest, SplitsLinesAndSkipsThoseAboveTheBound) {
  const std::string at_bound(kBound, 'a');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"line ends", "one\r\ntwo\n\nthree", {"one", "two", "", "three"}},
      {"a line at the bound and one above it",
       at_bound + "\n" + at_bound + "b\nafter\n",
       {at_bound, "<too long>", "after"}},
      // The bound is met before the line end arrives: nothing of it is kept meanwhile.
      {"a line of several bounds",
       std::string(5 * kBound / 2, 'c') + "\n" + "after\n",
       {"<too long>", "after"}},
      {"a last line above the bound without its end", "x\n" + at_bound + "d", {"x", "<too long>"}},
      {"many short lines", std::string(200000, '\n'), std::vector<std::string>(200000, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FedPipe pipe(c.input);
    LineReader reader(pipe.fd(), kBound);
    const std::vector<std::string> got = ReadAll(reader);
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].size(), c.lines[i].size()) << i;
      EXPECT_TRUE(got[i] == c.lines[i]) << i;
    }
  }
}

TEST(LineReaderTest, TheBytesBehindALineStayForTheNextRead) {
  FedPipe pipe("first\nyes");
  LineReader reader(pipe.fd());
  EXPECT_EQ(reader.Next().text, "first");
  std::string keys;
  char c = 0;
  while (reader.NextByte(nullptr, &c) == LineReader::Kind::kLine) keys += c;
  EXPECT_EQ(keys, "yes");
  EXPECT_EQ(reader.Next().kind, LineReader::Kind::kEnd);
}

TEST(LineReaderTest, AStopFlagEndsTheWait) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  LineReader reader(fds[0]);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  EXPECT_EQ(reader.Next(&stop).kind, LineReader::Kind::kStopped);  // the writer stays open
  stopper.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LineReaderTest, TheRefusalNamesTheBound) {
  EXPECT_EQ(LineReader::TooLongText(), "Line too long: the limit is 67108864 bytes (64 MiB).");
}

}  // namespace
}  // namespace vscm
