#include "cli/console/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vscm {

namespace {

// A pipe hands over at most its buffer per read; a larger chunk costs nothing and takes more
// from a file.
constexpr size_t kChunkBytes = size_t{256} << 10;
// The slice in which a reader with a stop flag looks at it.
constexpr int kStopSliceMs = 100;

}  // namespace

LineReader::LineReader(int fd, size_t max_line_bytes)
    : fd_(fd), max_(max_line_bytes), chunk_(std::make_unique<char[]>(kChunkBytes)) {}

std::string LineReader::TooLongText(size_t max_line_bytes) {
  return "Line too long: the limit is " + std::to_string(max_line_bytes) + " bytes (" +
         std::to_string(max_line_bytes >> 20) + " MiB).";
}

void LineReader::Consume(size_t end) {
  begin_ = end;
  scanned_ = end;
  if (begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = scanned_ = 0;
  }
}

LineReader::Kind LineReader::Fill(const std::atomic<bool>* stop) {
  // Lines handed out are dropped before the buffer grows, so it holds one line and a chunk.
  if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
    buffer_.erase(0, begin_);
    scanned_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    if (stop != nullptr) {
      if (stop->load()) return Kind::kStopped;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kStopSliceMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      if (ready < 0) break;
    }
    const ssize_t n = ::read(fd_, chunk_.get(), kChunkBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer_.append(chunk_.get(), static_cast<size_t>(n));
    return Kind::kLine;
  }
  // Not remembered: a terminal gives more input after an end of file.
  return Kind::kEnd;
}

LineReader::Line LineReader::Next(const std::atomic<bool>* stop) {
  for (;;) {
    const char* data = buffer_.data();
    const void* found = scanned_ < buffer_.size()
                            ? std::memchr(data + scanned_, '\n', buffer_.size() - scanned_)
                            : nullptr;
    if (found != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(found) - data);
      const bool too_long = skipping_ || end - begin_ > max_;
      Line line;
      if (too_long) {
        line.kind = Kind::kTooLong;
      } else {
        line.kind = Kind::kLine;
        line.text.assign(data + begin_, end - begin_);
        if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      }
      skipping_ = false;
      Consume(end + 1);
      return line;
    }
    scanned_ = buffer_.size();
    if (skipping_ || buffer_.size() - begin_ > max_) {
      // Nothing of an oversized line is kept: only its end is looked for.
      skipping_ = true;
      buffer_.clear();
      begin_ = scanned_ = 0;
    }
    const Kind filled = Fill(stop);
    if (filled == Kind::kStopped) return Line{Kind::kStopped, {}};
    if (filled == Kind::kLine) continue;
    // The end of input ends the last line.
    if (skipping_) {
      skipping_ = false;
      return Line{Kind::kTooLong, {}};
    }
    if (begin_ == buffer_.size()) return Line{Kind::kEnd, {}};
    Line last{Kind::kLine, buffer_.substr(begin_)};
    if (last.text.back() == '\r') last.text.pop_back();
    Consume(buffer_.size());
    return last;
  }
}

LineReader::Kind LineReader::NextByte(const std::atomic<bool>* stop, char* c) {
  while (begin_ == buffer_.size()) {
    const Kind filled = Fill(stop);
    if (filled != Kind::kLine) return filled;
  }
  *c = buffer_[begin_];
  Consume(begin_ + 1);
  return Kind::kLine;
}

}  // namespace vscm
