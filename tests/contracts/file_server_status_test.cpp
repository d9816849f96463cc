// The file server's "fs.json" and its contract set: golden text, what a damaged file does, and
// the attachment forms the set serves for every role.
#include "contracts/file_server_status.h"

#include <gtest/gtest.h>

#include "foundation/json/contract_set.h"
#include "protocol/model/change_list.h"
#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kFsJson;

TEST(FileServerStatusTest, GoldenStatusFile) {
  ExpectRoundTrip<FileServerStatus>(kFsJson);
  const auto status = ReadJson<FileServerStatus>(kFsJson);
  const auto* game = status.Servers.Find("Studio")->Repositories.Find("Game");
  EXPECT_EQ(game->Access, FileServerAccess::Primary);
  EXPECT_EQ(game->Branches.size(), 2u);  // keys keep their case
  FileServerStatus fresh;
  fresh.Name = "FS-DEFAULT";
  EXPECT_EQ(WriteJson(fresh), R"({"Name":"FS-DEFAULT","Servers":{},"FSEndpointBindings":{}})");
}

TEST(FileServerStatusTest, ReadingRules) {
  // Member names in any case; unknown members are dropped; missing maps stay empty.
  const auto s = ReadJson<FileServerStatus>(
      R"({"NAME":"x","servers":{"S":{"repositories":{"R":{"access":1}}}},"Extra":[1,{}]})");
  EXPECT_EQ(s.Name, "x");
  EXPECT_EQ(s.Servers.Find("S")->Repositories.Find("R")->Access, FileServerAccess::Backup);
  EXPECT_EQ(WriteJson(s), R"({"Name":"x","Servers":{"S":{"Repositories":{"R":{"Access":1,)"
                          R"("Branches":{}}}}},"FSEndpointBindings":{}})");
  const char* bad[] = {
      R"({"Servers":{"S":{"Repositories":{"R":{"Access":"Primary"}}}}})",
      R"({"Servers":{"S":{"Repositories":{"R":{"Branches":{"b":{"CLID":"42"}}}}}}})",
      R"({"Servers":{"S":{"Repositories":{"R":{"Branches":{"b":{"CLID":-1}}}}}}})",
      R"({"Servers":{"S":{"Name":"S")",
      R"({"FSEndpointBindings":{"a":1}})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ExpectReadFails<FileServerStatus>(text);
  }
}

TEST(FileServerStatusTest, FileServerSetServesTheAttachmentForms) {
  const JsonContractLookup list = AotJsonMetadata::GetTypeInfo(typeid(ChangeListAttachmentList));
  const JsonContractLookup map = AotJsonMetadata::GetTypeInfo(typeid(ChangeListAttachmentMetadata));
  EXPECT_EQ(list.set, &VorlenFileServerJsonContext::Default());
  EXPECT_EQ(map.set, &VorlenFileServerJsonContext::Default());
  EXPECT_EQ(AotJsonMetadata::GetTypeInfo(typeid(FileServerStatus)).set,
            &VorlenFileServerJsonContext::Default());
  // Same forms as the shared set: MD5 quoted, zero members left out, null lists kept.
  ExpectRoundTrip<ChangeListAttachmentMetadata>(
      R"({"3f2504e0-4f89-11d3-9a0c-0305e82c3301":[{"Key":"a.txt","MD5":"255"}],"b":[],"c":null})");
  EXPECT_EQ(WriteJson(ReadJson<ChangeListAttachmentList>(R"([{"Size":0,"User":null,"md5":255}])")),
            R"([{"MD5":"255"}])");
}

}  // namespace
}  // namespace vscm::testing
