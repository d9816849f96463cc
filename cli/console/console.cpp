#include "cli/console/console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <thread>

namespace vscm {

namespace {

std::mutex& WritersMutex() {
  static std::mutex mu;
  return mu;
}
std::ostream* g_out = &std::cout;
// The thread that owns standard input; none when any thread may read it.
std::atomic<std::thread::id> g_input_owner{};

// Standard input belongs to another thread.
bool InputOwnedElsewhere() {
  const std::thread::id owner = g_input_owner.load();
  return owner != std::thread::id() && owner != std::this_thread::get_id();
}
std::ostream* g_err = &std::cerr;

enum class ReadByte { kByte, kEnd, kStopped };

// Standard input, buffered once for every reader of the process: a prompt after a host's lines
// (or a key read after a typed line) takes the bytes already read.
std::mutex& InputMutex() {
  static std::mutex mu;
  return mu;
}
LineReader& StandardInput() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

// One byte of standard input, waiting in short slices so that `stop` is seen.
ReadByte NextByte(const std::atomic<bool>* stop, char* c) {
  std::lock_guard lock(InputMutex());
  switch (StandardInput().NextByte(stop, c)) {
    case LineReader::Kind::kLine:
      return ReadByte::kByte;
    case LineReader::Kind::kStopped:
      return ReadByte::kStopped;
    default:
      return ReadByte::kEnd;
  }
}

// Terminal input without line editing and echo for its lifetime.
class RawTerminal {
 public:
  RawTerminal() {
    ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!ok_) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawTerminal() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool ok_ = false;
};

}  // namespace

std::ostream& Console::Out() {
  std::lock_guard lock(WritersMutex());
  return *g_out;
}
std::ostream& Console::Err() {
  std::lock_guard lock(WritersMutex());
  return *g_err;
}
void Console::OutLine(std::string_view line) { Out() << line << '\n' << std::flush; }
void Console::ErrLine(std::string_view line) { Err() << line << '\n' << std::flush; }

bool Console::IsInputRedirected() { return InputOwnedElsewhere() || ::isatty(STDIN_FILENO) == 0; }

Console::ScopedInputOwner::ScopedInputOwner() { g_input_owner = std::this_thread::get_id(); }
Console::ScopedInputOwner::~ScopedInputOwner() { g_input_owner = std::thread::id(); }
bool Console::IsErrorRedirected() { return ::isatty(STDERR_FILENO) == 0; }

int Console::WindowWidth(int fallback) {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return fallback;
}

LineReader::Line Console::ReadInputLine(const std::atomic<bool>* stop) {
  if (InputOwnedElsewhere()) return LineReader::Line{LineReader::Kind::kEnd, {}};
  std::lock_guard lock(InputMutex());
  return StandardInput().Next(stop);
}

std::optional<std::string> Console::ReadLine(const std::atomic<bool>* stop) {
  LineReader::Line line = ReadInputLine(stop);
  switch (line.kind) {
    case LineReader::Kind::kLine:
      return std::move(line.text);
    case LineReader::Kind::kTooLong:
      return std::string();  // no answer a prompt could use
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Console::ReadUserInput(bool mask, const std::atomic<bool>* stop) {
  if (InputOwnedElsewhere()) return std::nullopt;
  if (IsInputRedirected()) return ReadLine(stop);
  RawTerminal raw;
  std::string text;
  auto echo = [](std::string_view s) { Out() << s << std::flush; };
  for (;;) {
    char c = 0;
    const ReadByte got = NextByte(stop, &c);
    if (got != ReadByte::kByte) {
      echo("\n");
      return got == ReadByte::kStopped ? std::nullopt : std::optional<std::string>(text);
    }
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      echo("\n");
      return text;
    }
    if (byte == 0x7f || byte == 0x08) {
      if (text.empty()) continue;
      // Drop the whole last character: continuation bytes of UTF-8 first.
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
      }
      if (!text.empty()) text.pop_back();
      echo("\b \b");
      continue;
    }
    if (c == '\x1b') {
      // An escape sequence (arrow and function keys): skip it whole, up to its final byte.
      char next = 0;
      if (NextByte(stop, &next) != ReadByte::kByte) continue;
      if (next == '[' || next == 'O') {
        while (NextByte(stop, &next) == ReadByte::kByte &&
               !(static_cast<unsigned char>(next) >= 0x40 &&
                 static_cast<unsigned char>(next) <= 0x7e)) {
        }
      }
      continue;
    }
    if (byte < 0x20) continue;  // control characters are ignored
    text.push_back(c);
    if (!mask) {
      echo(std::string_view(&c, 1));
    } else if ((byte & 0xC0) != 0x80) {
      echo("*");  // one star per character, not per byte
    }
  }
}

Console::ScopedRedirect::ScopedRedirect(std::ostream& out, std::ostream& err) {
  std::lock_guard lock(WritersMutex());
  old_out_ = g_out;
  old_err_ = g_err;
  g_out = &out;
  g_err = &err;
}

Console::ScopedRedirect::~ScopedRedirect() {
  std::lock_guard lock(WritersMutex());
  g_out = old_out_;
  g_err = old_err_;
}

}  // namespace vscm
