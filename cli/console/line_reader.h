// LineReader: the lines of a file descriptor (the hosts' standard input), read in large chunks
// and split in memory. A line longer than the bound is skipped to its end without being kept and
// comes back as too long, so one oversized message neither fills the memory nor costs the lines
// after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace vscm {

class LineReader {
 public:
  // The longest line the hosts take: room for a payload naming many thousands of files.
  static constexpr size_t kMaxLineBytes = size_t{64} << 20;

  enum class Kind {
    kLine,     // `text` holds the line without its line end
    kTooLong,  // a line above the bound, skipped
    kEnd,      // end of input, or an input error
    kStopped,  // the stop flag became true while waiting
  };
  struct Line {
    Kind kind = Kind::kEnd;
    std::string text;
  };

  // Borrows `fd`, which stays open.
  explicit LineReader(int fd, size_t max_line_bytes = kMaxLineBytes);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line. A last line without a line end still counts; "\r\n" ends a line as "\n"
  // does. With `stop`, waits in short slices so that the flag is seen.
  Line Next(const std::atomic<bool>* stop = nullptr);
  // The next byte, what is buffered first (a terminal read key by key): kLine with the byte in
  // `*c`, or kEnd or kStopped.
  Kind NextByte(const std::atomic<bool>* stop, char* c);

  size_t max_line_bytes() const { return max_; }
  // The refusal of a line above the bound, naming the bound.
  static std::string TooLongText(size_t max_line_bytes = kMaxLineBytes);

 private:
  // Appends what the descriptor has; kLine when bytes came.
  Kind Fill(const std::atomic<bool>* stop);
  void Consume(size_t end);

  int fd_;
  size_t max_;
  std::string buffer_;
  size_t begin_ = 0;       // the first byte not handed out
  size_t scanned_ = 0;     // buffer_ up to here holds no line end after begin_
  bool skipping_ = false;  // inside a line above the bound
  std::unique_ptr<char[]> chunk_;
};

}  // namespace vscm
