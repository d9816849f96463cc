// Both line hosts, `vscm host-workspace` and `vscm mcp`, as real processes given a line above
// the input bound between two good ones: the long line is refused with a reply that names the
// bound, and the line after it is answered as usual.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/console/line_reader.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HostInputTest, ALineAboveTheBoundIsRefusedAndTheNextOneAnswered) {
  testing_util::TempDir dir;
  const std::string bound = LineReader::TooLongText();
  struct Case {
    const char* host;
    std::string good;             // a line the host answers
    std::string answer;           // its answer
    std::string long_line_start;  // a good line but for its size
    std::string refusal;
  };
  const Case cases[] = {
      {"host-workspace", R"({"Command":"hello"})", R"({"Msg":"Hello there!"})",
       R"({"Command":"hello","Payload":")", R"({"Code":2214592512,"Msg":")" + bound + R"("})"},
      {"mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})",
       R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":")" +
           bound + R"("}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string long_line = c.long_line_start;
    long_line.append(LineReader::kMaxLineBytes, 'x');
    long_line += c.host == std::string("mcp") ? "\"}}" : "\"}";
    const std::string input = c.good + "\n" + long_line + "\n" + c.good + "\n";
    const testing_util::ProgramRun run = testing_util::RunVscm(
        {c.host}, {{"VORLEN_SCM_APPDATA", (dir / "appdata").string()}}, input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(LinesOf(run.out), (std::vector<std::string>{c.answer, c.refusal, c.answer}));
  }
}

}  // namespace
}  // namespace vscm
