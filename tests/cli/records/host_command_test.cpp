// The front end's own contract set: the editor host's command envelope and the version record,
// registered after the workspace helper's set so that lookups find them first.
#include "cli/records/host_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/json/contract_set.h"
#include "foundation/values/version.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm {
namespace {

using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

// Passing std::nullopt leaves a member unset, while an empty string sets it. The golden table
// relies on that difference.
HostCommand Command(std::optional<std::string> command, std::optional<std::string> payload) {
  HostCommand c;
  c.Command = std::move(command);
  c.Payload = std::move(payload);
  return c;
}

TEST(HostCommandTest, TheSetAnswersForItsFourTypesAfterTheHelpers) {
  const ContractSet& set = VscmJsonContext::Default();
  EXPECT_EQ(set.size(), 4u);
  for (std::type_index type :
       {std::type_index(typeid(HostCommand)), std::type_index(typeid(Version)),
        std::type_index(typeid(int32_t)), std::type_index(typeid(std::string))}) {
    // Compares the address of the set that answers the lookup, so a different set supplying the
    // same type would fail here.
    EXPECT_EQ(AotJsonMetadata::GetTypeInfo(type).set, &set) << type.name();
  }
  const auto sets = AotJsonMetadata::RegisteredSets();
  // Stops the test on an empty list, because back() below needs at least one element.
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back(), &set);
  const auto helper = std::find(sets.begin(), sets.end(), &WorkspaceHelperJsonContext::Default());
  ASSERT_NE(helper, sets.end());
  // The helper's set must sit directly before the last one. With n sets it is at index n - 2, so a
  // set registered between the two, or after this one, breaks the test.
  EXPECT_EQ(helper + 1, sets.end() - 1);
}

TEST(HostCommandTest, GoldenTable) {
  struct Case {
    HostCommand command;
    const char* golden;
  };
  const Case cases[] = {
      {Command(std::nullopt, std::nullopt), "{}"},
      {Command("version", std::nullopt), R"({"Command":"version"})"},
      {Command(std::nullopt, "{}"), R"({"Payload":"{}"})"},
      {Command("", ""), R"({"Command":"","Payload":""})"},
      // The payload is one string: the inner record's quotation marks appear escaped.
      {Command("MarkForAdd", R"({"Files":["a.txt"]})"),
       R"({"Command":"MarkForAdd","Payload":"{\u0022Files\u0022:[\u0022a.txt\u0022]}"})"},
      {Command("x", "\"\\\n<\xC3\xA9&'+>`\t\x01\xF0\x9F\x98\x80"),
       R"({"Command":"x","Payload":"\u0022\\\n\u003C\u00E9\u0026\u0027\u002B\u003E\u0060\t)"
       R"(\u0001\uD83D\uDE00"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    EXPECT_EQ(WriteJson(c.command), c.golden);
    // Reads the golden text, not the text just written, so each direction is checked against the
    // same fixed form.
    const auto back = ReadJson<HostCommand>(c.golden);
    EXPECT_EQ(back.Command, c.command.Command);
    EXPECT_EQ(back.Payload, c.command.Payload);
  }
  // Zero numbers are still written; only the unset ReleaseName is dropped.
  EXPECT_EQ(WriteJson(Version(std::nullopt, 0, 0, 0)), R"({"Major":0,"Minor":0,"Patch":0})");
  EXPECT_EQ(WriteJson(Version("Beta", 0, 8, 7)),
            R"({"ReleaseName":"Beta","Major":0,"Minor":8,"Patch":7})");
  EXPECT_EQ(WriteJson(Version("rc", -1, 2147483647, 0)),
            R"({"ReleaseName":"rc","Major":-1,"Minor":2147483647,"Patch":0})");
}

TEST(HostCommandTest, ReadingAnInputLine) {
  const auto lower = ReadJson<HostCommand>(R"({"command":"version"})");
  EXPECT_EQ(lower.Command, "version");
  EXPECT_FALSE(lower.Payload.has_value());
  // Member names match in any case, a null payload reads as unset, and the unknown Request member
  // is skipped together with its array.
  const auto skipped =
      ReadJson<HostCommand>(R"({"COMMAND":"Sync","Payload":null,"Request":[1,2]})");
  EXPECT_EQ(skipped.Command, "Sync");
  EXPECT_FALSE(skipped.Payload.has_value());
  for (const char* bad : {R"({"Command":5})", R"({"Command":{}})", "[]", R"("text")", "5",
                          R"({"Command":"a"}{"Command":"b"})", R"({"Command":"a",})",
                          R"({"Command":"a"}//c)", R"({"Command":"a")"}) {
    SCOPED_TRACE(bad);
    ExpectReadFails<HostCommand>(bad);
  }
  // The line null gives no command at all, which the host treats as an unreadable line.
  EXPECT_FALSE(Utils::DeserializeFromJsonString<HostCommand>("null").has_value());
  // Unlike null, an empty object yields a command, with surrounding spaces allowed.
  EXPECT_TRUE(Utils::DeserializeFromJsonString<HostCommand>(" {} ").has_value());
}

TEST(HostCommandTest, AVersionReadFromTextStartsAsTheRunningProgram) {
  // Comparing with a default-constructed Version keeps the test valid when the program's version
  // number changes.
  const Version running;
  const auto empty = ReadJson<Version>("{}");
  EXPECT_EQ(empty.ReleaseName, running.ReleaseName);
  EXPECT_EQ(empty.Major, running.Major);
  EXPECT_EQ(empty.Minor, running.Minor);
  EXPECT_EQ(empty.Patch, running.Patch);
  const auto major = ReadJson<Version>(R"({"major":2})");
  EXPECT_EQ(major.Major, 2);
  EXPECT_EQ(major.Minor, running.Minor);
  EXPECT_EQ(major.Patch, running.Patch);
  EXPECT_EQ(major.ReleaseName, running.ReleaseName);
  // An explicit null clears the name, whereas a missing member keeps the default.
  EXPECT_FALSE(ReadJson<Version>(R"({"ReleaseName":null})").ReleaseName.has_value());
  ExpectReadFails<Version>(R"({"Major":"2"})");
  // One past the int32_t maximum of 2147483647 must fail, not wrap to a negative number.
  ExpectReadFails<Version>(R"({"Major":2147483648})");
  ExpectReadFails<Version>(R"({"Minor":1.5})");
}

}  // namespace
}  // namespace vscm
