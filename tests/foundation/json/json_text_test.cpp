// Re-indenting compact JSON: a value indented on its own at the depth it sits at in a larger
// document reads exactly as that part of the whole document re-indented.
#include "foundation/json/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vscm {
namespace {

TEST(JsonTextTest, AValueIndentedAtItsDepthMatchesTheWholeDocument) {
  const char* values[] = {
      R"({"a":1,"b":[true,null,{}],"c":{"d":[]}})",
      // Structural characters and escapes inside strings are copied as they are.
      R"({"k{":"v,[x]:y","q":"say \"hi\", {ok}","e":"back\\slash"})",
      R"([[1,2],[3,[4,{"x":"]"}]]])",
      "42",
      R"("plain text")",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const std::string whole = std::string("[") + value + "," + value + "]";
    std::string out = "[\n  ";
    Utils::AppendIndentedJson(out, value, 1);
    out += ",\n  ";
    Utils::AppendIndentedJson(out, value, 1);
    out += "\n]";
    EXPECT_EQ(out, Utils::IndentJson(whole));
  }
  EXPECT_EQ(Utils::IndentJson(R"({"a":{"b":[1]}})"),
            "{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}");
  // Text that closes more than it opens stays at the left margin instead of failing.
  EXPECT_EQ(Utils::IndentJson("1]"), "1\n]");
}

}  // namespace
}  // namespace vscm
