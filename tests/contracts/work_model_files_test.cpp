// Every stored file of history and work in progress, as one table: each golden text, put on
// disk, loads through the persistence layer the way its owner reads it and saves again byte for
// byte; each text the file's owner refuses fails the whole load.
#include <gtest/gtest.h>

#include <functional>

#include "contracts/file_server_status.h"
#include "contracts/refresh_cache.h"
#include "contracts/user_data_files.h"
#include "foundation/files/file_persistence.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/ignore_rules.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/workspace_cl.h"
#include "protocol/model/workspace_desc.h"
#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Loads the file at `from` as its owner does and saves it at `to`; false when it did not load.
using Reload =
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

// The reload for files that have no load and save functions of their own in this table. The backup
// fallback is off, so the outcome depends on the text under test alone.
template <class T>
Reload As() {
  return [](const std::filesystem::path& from, const std::filesystem::path& to) {
    auto value = Utils::LoadAndDeserializeFromFile<T>(from, nullptr, /*fallback=*/false,
                                                      DamagedFilePolicy::kKeep);
    // Saving is reached only when the load gave a value. A refused text therefore leaves nothing
    // at the target, which the refusal test checks.
    return value && Utils::SerializeAndSaveToFile(*value, to, nullptr, /*safe=*/true).ok();
  };
}

struct FileCase {
  // A relative path, placed below "in/", "out/" or "bad/" by the tests, so the subfolders are part
  // of the case.
  const char* file;
  std::string_view golden;
  Reload reload;
  // Texts that must fail the whole load.
  std::vector<std::string_view> refused;
};

// The refusals are mostly well-formed JSON with one value of a wrong type or range, such as a
// RevisionCount of 2147483648, one more than a signed 32-bit integer holds. MD5 forms differ
// between files: the refresh cache and the merge sessions refuse a quoted "5", while attachment
// lists refuse the hexadecimal "0x1F".
std::vector<FileCase> Cases() {
  using namespace golden;  // NOLINT: the table names every golden text
  return {
      {"ChangeLists/1/12/1234.json",
       kChangeList,
       As<ChangeList>(),
       {R"({"O":[{"Op":"ADD"}]})", R"({"O":[{"Op":1}]})", R"({"U":5})", R"({"O":[{"MD5":"12ab"}]})",
        R"({"O":[{"MD5":null}]})", R"({"O":[{"MD5":-1}]})"}},
      {"FileOps/ops.json",
       kOpsJson,
       As<FileOperationArray>(),
       {R"([{"SID":"1"}])", R"([{"MD5":"1.5"}])", R"([{"RL":-1}])"}},
      {"Stashes/3f2504e0-4f89-11d3-9a0c-0305e82c3301.json",
       kStash,
       As<StashChangeList>(),
       {R"({"Hash":true})", R"({"Owners":["a"]})", R"({"Timestamp":1.5})"}},
      {"workspacecls/cls.json",
       kClsJson,
       [](const auto& from, const auto& to) {
         // Two checks are needed, because a missing file loads without failure but holds no value.
         // This loader also moves a damaged file aside under another name in the same folder.
         auto cls = LoadWorkspaceChangeLists(from);
         return cls.ok() && cls->has_value() && SaveWorkspaceChangeLists(**cls, to).ok();
       },
       {R"([{"Id":-1}])", R"([{"Id":"12"}])", R"([{"RevisionCount":2147483648}])",
        R"([{"Timestamp":null}])"}},
      {".vscmignore",
       kVscmIgnore,
       As<IgnoreRules>(),
       {R"({"RuleSetsByPath":[]})", R"({"RuleSetsByPath":{"":{"Files":[1]}}})"}},
      {"merge-sessions/sessions.json",
       kSessions,
       As<MergeResolutionSessionData>(),
       {R"({"Sessions":[{"Items":[{"ResolvedSourceMD5":"5"}]}]})",
        R"({"Sessions":[{"SessionId":"x"}]})", R"({"Sessions":[{"UpdatedUtc":5}]})"}},
      {"workspaces/alice-desk.json",
       kWorkspace,
       As<WorkspaceDesc>(),
       {R"({"MostRecentCLID":-1})", R"({"ShowIgnoredFiles":"true"})",
        R"({"HardResetRequested":null})"}},
      {"fs.json",
       kFsJson,
       [](const auto& from, const auto& to) {
         // Loads and saves as cls.json does. The last refusal below is cut short, so it fails as
         // JSON and not for a value.
         auto status = LoadFileServerStatus(from);
         return status.ok() && status->has_value() && SaveFileServerStatus(**status, to).ok();
       },
       {R"({"Servers":{"S":{"Repositories":{"R":{"Access":"Primary"}}}}})",
        R"({"Servers":{"S":{"Repositories":{"R":{"Branches":{"b":{"CLID":"4"}}}}}}})",
        R"({"Name":"FS","Servers":{)"}},
      {"alice-desk.reset.json",
       kRefreshCache,
       As<RefreshCache>(),
       {R"({"1":{"MD5":"5"}})", R"({"-1":{}})", R"({"word":{}})"}},
      {"ChangeListMetadata/1/2/1234.json",
       kAttachmentList,
       As<ChangeListAttachmentList>(),
       {R"([{"MD5":"0x1F"}])", R"([{"Size":"3"}])"}},
  };
}

TEST(WorkModelFilesTest, GoldenFilesReloadByteIdentical) {
  TempDir dir;
  for (const FileCase& c : Cases()) {
    SCOPED_TRACE(c.file);
    const auto from = dir / (std::string("in/") + c.file);
    const auto to = dir / (std::string("out/") + c.file);
    WriteFile(from, c.golden);
    // A failed assertion ends the whole test, so the rows after it are not tried.
    ASSERT_TRUE(c.reload(from, to));
    // Source and target are separate files, so this compares what the save wrote, not the input.
    // Comparing bytes also catches changes in member order or spacing that comparing values would
    // miss.
    EXPECT_EQ(ReadFile(to), c.golden);
  }
}

TEST(WorkModelFilesTest, RefusalsFailTheWholeLoad) {
  TempDir dir;
  for (const FileCase& c : Cases()) {
    for (std::string_view text : c.refused) {
      SCOPED_TRACE(std::string(c.file) + ": " + std::string(text));
      const auto from = dir / (std::string("bad/") + c.file);
      WriteFile(from, text);
      EXPECT_FALSE(c.reload(from, dir / "never.json"));
      // The target is shared by all the cases and is not removed in between. If one refused text
      // were saved, this check would fail for the later ones too, so look at the first failure.
      EXPECT_FALSE(std::filesystem::exists(dir / "never.json"));
      // Clears the input along with any damaged copy that a loader moved aside, so that each text
      // starts in an empty folder.
      std::filesystem::remove_all(dir / "bad");
    }
  }
}

}  // namespace
}  // namespace vscm::testing
