// Console: the front end's thin layer over the standard streams. Output and error writers can be
// replaced by in-memory writers (tool calls of the MCP server) and restored; input reads are
// bounded by a stop flag so that a thread reading the console can always be joined.
#pragma once

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

#include "cli/console/line_reader.h"

namespace vscm {

class Console {
 public:
  // The current writers; the standard streams unless replaced.
  static std::ostream& Out();
  static std::ostream& Err();
  // Writes `line` and a line break to Out() or Err() and flushes.
  static void OutLine(std::string_view line);
  static void ErrLine(std::string_view line);

  // Standard input (or error) is not a terminal.
  static bool IsInputRedirected();
  static bool IsErrorRedirected();
  // Columns of the terminal behind standard error; `fallback` when there is none.
  static int WindowWidth(int fallback = 80);

  // One line of standard input without its line end. None at end of input, on an input error,
  // or when `stop` becomes true while waiting; an empty line for a line above the bound.
  static std::optional<std::string> ReadLine(const std::atomic<bool>* stop = nullptr);
  // The same for the hosts, which answer a line above LineReader::kMaxLineBytes with a refusal.
  static LineReader::Line ReadInputLine(const std::atomic<bool>* stop = nullptr);
  // One line typed key by key without echo until Enter: printable characters are echoed (as
  // "*" when `mask`), backspace removes the last one, control characters are ignored. Falls back
  // to ReadLine when standard input is not a terminal.
  static std::optional<std::string> ReadUserInput(bool mask,
                                                  const std::atomic<bool>* stop = nullptr);

  // Makes the calling thread the only reader of standard input for its lifetime (the MCP
  // server's reader): on every other thread reads find no input and input counts as
  // redirected, so no prompt of a command can take the protocol's bytes.
  class ScopedInputOwner {
   public:
    ScopedInputOwner();
    ~ScopedInputOwner();
    ScopedInputOwner(const ScopedInputOwner&) = delete;
    ScopedInputOwner& operator=(const ScopedInputOwner&) = delete;
  };

  // Replaces the writers for its lifetime (the caller owns the streams), then restores them.
  class ScopedRedirect {
   public:
    ScopedRedirect(std::ostream& out, std::ostream& err);
    ~ScopedRedirect();
    ScopedRedirect(const ScopedRedirect&) = delete;
    ScopedRedirect& operator=(const ScopedRedirect&) = delete;

   private:
    std::ostream* old_out_;
    std::ostream* old_err_;
  };
};

}  // namespace vscm
