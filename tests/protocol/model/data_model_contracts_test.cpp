/*
 * Checks which records can be found by type name at run time, and how such a record is read and
 * written without its type being named in the code. The registry turns a name into a `TypeInfo`,
 * the JSON reader builds the record from that, and a cast gives the typed object back. A last test
 * fixes the member order of `RepositoryLinkDesc`.
 */
#include "protocol/model/data_model_contracts.h"

#include <gtest/gtest.h>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"

namespace vscm {
namespace {

TEST(DataModelContractsTest, TravellingRecordsResolveByTypeName) {
  for (const char* name :
       {"VorlenSCM.UserDatabase", "VorlenSCM.User", "VorlenSCM.UserGroup", "VorlenSCM.ServerRules",
        "VorlenSCM.RepositoryRules", "VorlenSCM.BranchRules", "VorlenSCM.DirectoryRules",
        "VorlenSCM.FileRules", "VorlenSCM.FileServerDatabase", "VorlenSCM.FileServerInfo",
        "VorlenSCM.FileServerRepositoryBindings", "VorlenSCM.RepositoryMap",
        "VorlenSCM.OIDCConfiguration", "VorlenSCM.ProgressionTracker",
        "VorlenSCM.RepositoryLinkDesc"}) {
    // The lookup accepts the name with an assembly part after the comma, while `full_name()` gives
    // it back without that part.
    const TypeInfo* type = AotTypeRegistry::Resolve(std::string(name) + ", VorlenSCM");
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->full_name(), name);
  }
  // Stored records that never travel on their own are not in the vocabulary.
  for (const char* name :
       {"VorlenSCM.ServerConfiguration", "VorlenSCM.ServerIdContainer", "VorlenSCM.RepositoryDesc",
        "VorlenSCM.BranchDesc", "VorlenSCM.RepositoryMap+Entry", "VorlenSCM.serverrules"}) {
    // These names carry no assembly part, but that is not why they fail: `VorlenSCM.ServerRules`
    // resolves below in the same short form. The last entry differs from it only in case.
    EXPECT_EQ(AotTypeRegistry::Resolve(name), nullptr) << name;
  }

  // A record named only at run time reads with all its members.
  const TypeInfo* rules = AotTypeRegistry::Resolve("VorlenSCM.ServerRules");
  auto read = Utils::DeserializeJson(R"({"AccessPerGroup":{"-1":4}})", *rules);
  ASSERT_TRUE(read.ok()) << read.status().message();
  auto* typed = dynamic_cast<ServerRules*>(read->get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(*typed->AccessPerGroup.Find(-1), AccessLevel::SuperUser);
  // Written through its base type, the record still puts out its own members. Repositories was
  // absent from the text read and comes out as an empty map.
  EXPECT_EQ(Utils::SerializeObjectToJsonString(static_cast<const Record&>(*typed)),
            R"({"AccessPerGroup":{"-1":4},"Repositories":{}})");
}

TEST(DataModelContractsTest, RepositoryLinkDescWritesItsMembersInOrder) {
  RepositoryLinkDesc link;
  EXPECT_EQ(Utils::SerializeObjectToJsonString(link), "{}");
  // The value is 2^63 + 1, written as 9223372036854775809. A signed 64-bit number would turn
  // negative, and a double would lose the final 1.
  link.UID = 0x8000000000000001ull;  // the top bit set: still a plain unsigned number
  link.Repository = "Game";
  link.Branch = "main";
  link.WorkspacePath = "/";
  link.MostRecentCLID = 1042;
  const std::string text =
      R"({"UID":9223372036854775809,"Repository":"Game","Branch":"main","WorkspacePath":"/",)"
      R"("MostRecentCLID":1042})";
  EXPECT_EQ(Utils::SerializeObjectToJsonString(link), text);
  auto back = Utils::DeserializeFromJsonString<RepositoryLinkDesc>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Utils::SerializeObjectToJsonString(*back), text);
}

}  // namespace
}  // namespace vscm
