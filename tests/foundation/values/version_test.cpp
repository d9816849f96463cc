/*
 * Checks the version type: the program's own number, reading a version from text or module data,
 * whether a client may talk to a server, and the JSON form. The parsing and compatibility rules
 * are laid out as tables, one row for each case.
 */
#include "foundation/values/version.h"

#include <gtest/gtest.h>

#include "foundation/json/json_text.h"

namespace vscm {
namespace {

using Module = Version::ModuleVersion;

TEST(VersionTest, ProgramVersionIsBeta087) {
  EXPECT_EQ(Version().ToString(), "Beta.0.8.7");
  EXPECT_EQ(Version::Current().ToString(), "Beta.0.8.7");
  EXPECT_EQ(Version::ProgramData().InformationalVersion.rfind("0.8.7-", 0), 0u);
}

TEST(VersionTest, ParseSemVerPrefix) {
  struct Case {
    const char* text;
    Module fallback;
    Version::Triple want;
  } cases[] = {
      {"0.8.7-20261218+abc123", {9, 9, 9, 9}, {0, 8, 7}},
      {"1.2", {4, 5, 6, 7}, {4, 5, 6}},
      {"1.2.3.4", {9, 9, 9, 9}, {1, 2, 3}},
      {"1.x.3", {4, 5, 6, 0}, {4, 5, 6}},
      {"", {2, 5, -1, -1}, {2, 5, 0}},
      {"   ", {2, 5, 1, -1}, {2, 5, 1}},
      {" 1 . 2 . 3 ", {0, 0, 0, 0}, {1, 2, 3}},
      {"1.2.3+build.7", {0, 0, 0, 0}, {1, 2, 3}},
      {"1.2.99999999999", {7, 7, 7, 7}, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Version::ParseSemVerPrefix(c.text, c.fallback), c.want);
  }
}

TEST(VersionTest, LoadFromAssembly) {
  Version::ModuleInfo info;
  info.Metadata = {{"Other", "x"}, {"vorlen.releasename", "Release"}, {"Vorlen.ReleaseName", "Z"}};
  // -1 marks a part that is not set: it is left out of the text form, "2.5", but read as patch 0.
  info.AssemblyVersion = Module{2, 5, -1, -1};
  Version::VersionData d = Version::LoadFromAssembly(info);
  EXPECT_EQ(d.ReleaseName, "Release");  // first entry whose key matches ignoring case
  EXPECT_EQ(d.InformationalVersion, "2.5");
  EXPECT_EQ(d.Major, 2);
  EXPECT_EQ(d.Minor, 5);
  EXPECT_EQ(d.Patch, 0);

  // A key without a value gives no release name, so the default "Beta" stands.
  info.Metadata = {{"Vorlen.ReleaseName", std::nullopt}};
  info.AssemblyVersion.reset();
  info.InformationalVersion = "3.1.4-rc1";
  d = Version::LoadFromAssembly(info);
  EXPECT_EQ(d.ReleaseName, "Beta");
  EXPECT_EQ(Version(d, Version::InternalCtor{}).ToString(), "Beta.3.1.4");
}

TEST(VersionTest, CompatibilityTable) {
  struct Case {
    Version client, server;
    bool want;
  } cases[] = {
      {{"Beta", 0, 8, 7}, {"Beta", 0, 8, 7}, true},
      {{"Beta", 0, 8, 8}, {"Beta", 0, 8, 7}, false},  // newer beta client
      {{"Beta", 0, 8, 6}, {"Beta", 0, 8, 7}, true},
      {{"Beta", 0, 9, 0}, {"Beta", 0, 8, 7}, false},
      {{"Release", 1, 3, 0}, {"Release", 1, 2, 5}, true},
      {{"Release", 1, 1, 0}, {"Release", 1, 2, 0}, false},
      {{"Release", 0, 8, 7}, {"Release", 0, 9, 0}, false},  // 0.9.0 rule before the minor rule
      {{"Release", 0, 9, 1}, {"Release", 0, 9, 0}, true},
      {{"Release", 2, 0, 0}, {"Release", 1, 0, 0}, false},  // majors differ
      {{"Beta", 0, 8, 7}, {"beta", 0, 8, 7}, false},        // names compare case-sensitively
      {{std::nullopt, 1, 2, 0}, {std::nullopt, 1, 2, 0}, true},
      {{std::nullopt, 1, 2, 0}, {"Beta", 1, 2, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client.ToString() + " vs " + c.server.ToString());
    // The client comes first in a row and the order matters: a release client at 1.3.0 may use a
    // 1.2.5 server, but one at 1.1.0 may not use 1.2.0.
    EXPECT_EQ(Version::IsClientCompatibleWithServer(&c.client, &c.server), c.want);
  }
  const Version v;
  EXPECT_FALSE(Version::IsClientCompatibleWithServer(nullptr, &v));
  EXPECT_FALSE(Version::IsClientCompatibleWithServer(&v, nullptr));
  // A missing version does not even reach 0.0.0.
  EXPECT_FALSE(Version::IsVersionAtLeast(nullptr, 0, 0, 0));
  EXPECT_TRUE(Version::IsVersionAtLeast(&v, 0, 8, 7));
  EXPECT_FALSE(Version::IsVersionAtLeast(&v, 0, 8, 8));
}

TEST(VersionTest, Json) {
  // A release name that is not set is left out of the JSON, not written as null.
  EXPECT_EQ(*Utils::SerializeObjectToJsonString(Version(std::nullopt, 0, 0, 0)),
            R"({"Major":0,"Minor":0,"Patch":0})");
  EXPECT_EQ(*Utils::SerializeObjectToJsonString(Version("Beta", 1, 2, 3)),
            R"({"ReleaseName":"Beta","Major":1,"Minor":2,"Patch":3})");
  // A member the JSON leaves out keeps the reader's own value.
  auto read = Utils::DeserializeFromJsonString<Version>(R"({"major":5,"Minor":6})");
  ASSERT_TRUE(read.has_value());
  // "major" is matched ignoring case; Beta and patch 7 come from the program's own version, 0.8.7.
  EXPECT_EQ(read->ToString(), "Beta.5.6.7");
}

}  // namespace
}  // namespace vscm
