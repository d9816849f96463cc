// Helpers of the tests of what the workspace commands send and print, without a workspace: a
// command line parsed as the program parses it, the parameter record a call carries, and the
// console output of a printer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/internal/workspace_calls.h"
#include "cli/args/parsed_args.h"
#include "cli/console/console.h"
#include "foundation/json/json_text.h"

namespace vscm::testing_util {

inline ParsedArgs Args(const std::vector<std::string>& words) { return ParsedArgs::Parse(words); }

// The parameter record of a call that was not refused.
template <class Params>
Params ParamsOf(const Result<workspace_calls::WorkspaceCall>& call) {
  EXPECT_TRUE(call.ok()) << call.status().message();
  if (!call.ok()) return Params();
  std::optional<Params> params = Utils::DeserializeFromJsonString<Params>(call->params);
  EXPECT_TRUE(params.has_value()) << call->params;
  return params.value_or(Params());
}

// A command line that the command refuses with `line` before anything is loaded.
struct Refusal {
  std::vector<std::string> args;
  std::string line;
};
template <class Prepare>
void ExpectRefusals(const std::vector<Refusal>& refusals, const Prepare& prepare) {
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const Result<workspace_calls::WorkspaceCall> call = prepare(r.args);
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.status().message(), r.line);
  }
}

// An absolute path as the commands make it from a relative one.
inline std::string FromCurrentDirectory(const std::string& relative) {
  return (std::filesystem::current_path() / relative).lexically_normal().string();
}

// Standard output and error of whatever runs while it lives.
class CapturedConsole {
 public:
  CapturedConsole() : redirect_(out_, err_) {}
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  Console::ScopedRedirect redirect_;
};

}  // namespace vscm::testing_util
