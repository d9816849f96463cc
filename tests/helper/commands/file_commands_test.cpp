// The file commands through ProcessRequestJson, JSON in and JSON out, on the fixture workspace
// loaded from a real server: what each command hands the engine and what it answers.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "foundation/crypto/uid.h"
#include "helper/core/helper_paths.h"
#include "tests/helper/core/helper_test_util.h"

namespace vscm::testing_util {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class FileCommandsTest : public HelperServerFixture {
 protected:
  // Loads the workspace (refreshed from the server) and brings the model up to date with the
  // disk.
  void LoadAndReconcile() {
    ASSERT_TRUE(Load(LoadJson("alice-secret", R"(, "RefreshAfterLoad": true)")));
    auto reconcile = std::make_shared<RequestReconcileDirectory>();
    reconcile->Path = root_.string();
    reconcile->Recursive = true;
    (void)helper().QueueAndWait(reconcile);
  }
  // The answer to the command as a JSON object.
  json::object Run(const std::string& command, const std::string& params) {
    const std::string text = helper().ProcessRequestJson(command, params);
    json::error_code ec;
    json::value value = json::parse(text, ec);
    EXPECT_FALSE(ec) << text;
    EXPECT_TRUE(value.is_object()) << text;
    return value.is_object() ? value.as_object() : json::object();
  }
  static uint64_t CodeOf(const json::object& answer) {
    const json::value* code = answer.if_contains("Code");
    return code ? code->to_number<uint64_t>() : 0;
  }
  uint64_t Wuid(const std::string& relative) const {
    return HelperPaths::FileWUID(root_.string(), Path(relative));
  }
};

TEST_F(FileCommandsTest, MarkForAddAnswersTheFileStatesAndThePendingOperations) {
  WriteFile(root_ / "art" / "new.txt", "fresh");
  LoadAndReconcile();
  const std::string file = Path("art/new.txt");
  json::object answer =
      Run("MarkForAdd", R"({"CLID": " 0 ", "Files": )" + List({file, file}) + "}");
  ASSERT_EQ(CodeOf(answer), 0u) << json::serialize(answer);
  // One state per file, keyed by its WUID as decimal text: on disk, extra and marked for add.
  const json::object& states = answer.at("FileStatesPerWUID").as_object();
  ASSERT_EQ(states.size(), 1u);
  const std::string key = std::to_string(Wuid("art/new.txt"));
  ASSERT_TRUE(states.contains(key)) << json::serialize(states);
  EXPECT_EQ(states.at(key).to_number<int32_t>() & (16 | 32), 16 | 32);
  // The link's pending operations name the add, with the 64-bit ids repeated as text.
  const json::array& links = answer.at("RepositoryFileOps").as_array();
  ASSERT_EQ(links.size(), 1u);
  const json::array& ops = links[0].at("Ops").as_array();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].at("Op").as_string(), "add");
  EXPECT_EQ(ops[0].at("RUID_AsString").as_string(),
            std::to_string(ops[0].at("RUID").to_number<uint64_t>()));
}

// The command line prints none of the pending operations: its answers leave them out, while
// the engine records them all the same and an editor's answer lists them.
TEST_F(FileCommandsTest, AnAnswerListsThePendingOperationsOnlyForAnEditor) {
  WriteFile(root_ / "first.txt", "1");
  WriteFile(root_ / "second.txt", "2");
  LoadAndReconcile();
  helper().SetAnswersListPendingOperations(false);
  json::object plain = Run("MarkForAdd", R"({"Files": )" + List({Path("first.txt")}) + "}");
  ASSERT_EQ(CodeOf(plain), 0u) << json::serialize(plain);
  EXPECT_EQ(
      plain.at("FileStatesPerWUID").at(std::to_string(Wuid("first.txt"))).to_number<int32_t>() & 32,
      32);
  const json::value* none = plain.if_contains("RepositoryFileOps");
  EXPECT_TRUE(!none || none->as_array().empty()) << json::serialize(plain);

  helper().SetAnswersListPendingOperations(true);
  json::object listed = Run("MarkForAdd", R"({"Files": )" + List({Path("second.txt")}) + "}");
  ASSERT_EQ(CodeOf(listed), 0u) << json::serialize(listed);
  std::set<std::string> added;
  for (const auto& op : listed.at("RepositoryFileOps").as_array()[0].at("Ops").as_array()) {
    added.insert(std::string(op.at("F").as_string()));
  }
  EXPECT_EQ(added, (std::set<std::string>{"/first.txt", "/second.txt"}));
}

// The status and changelist answers carry the pending operations only for an editor too.
TEST_F(FileCommandsTest, StatusAndChangelistAnswersListThePendingOperationsOnlyForAnEditor) {
  WriteFile(root_ / "first.txt", "1");
  LoadAndReconcile();
  ASSERT_EQ(CodeOf(Run("MarkForAdd", R"({"Files": )" + List({Path("first.txt")}) + "}")), 0u);
  const std::pair<const char*, const char*> commands[] = {
      {"UpdateChangelistsStatus", "{}"},
      {"CreateChangelist", R"({"Description": "more"})"},
      {"UpdateStatus", R"({"FileOpTS": "0", "CLID": "0"})"},
  };
  for (const auto& [command, params] : commands) {
    SCOPED_TRACE(command);
    for (const bool editor : {false, true}) {
      helper().SetAnswersListPendingOperations(editor);
      json::object answer = Run(command, params);
      ASSERT_EQ(CodeOf(answer), 0u) << json::serialize(answer);
      size_t listed = 0;
      if (const json::value* links = answer.if_contains("RepositoryFileOps")) {
        for (const auto& link : links->as_array()) listed += link.at("Ops").as_array().size();
      }
      EXPECT_EQ(listed, editor ? 1u : 0u) << json::serialize(answer);
    }
  }
}

TEST_F(FileCommandsTest, SaveMarksNewFilesAndAnswersTheirStates) {
  WriteFile(root_ / "notes.txt", "saved");
  LoadAndReconcile();
  json::object answer =
      Run("Save", R"({"Lock": true, "Files": )" + List({Path("notes.txt")}) + "}");
  ASSERT_EQ(CodeOf(answer), 0u) << json::serialize(answer);
  const std::string key = std::to_string(Wuid("notes.txt"));
  EXPECT_EQ(answer.at("FileStatesPerWUID").at(key).to_number<int32_t>() & 32, 32);

  // A file the workspace does not know: the engine's refusal is the answer, not a success.
  json::object unknown = Run("Save", R"({"Files": )" + List({Path("ghost.txt")}) + "}");
  EXPECT_EQ(CodeOf(unknown), static_cast<uint64_t>(ResultCode::InvalidFileOperation));
}

TEST_F(FileCommandsTest, TheRootDirectoryStandsForEveryFileAndNamesNoFileState) {
  WriteFile(root_ / "one.txt", "1");
  WriteFile(root_ / "sub" / "two.txt", "2");
  LoadAndReconcile();
  json::object answer =
      Run("MarkForAdd", R"({"Directories": )" + List({root_.string() + "/"}) + "}");
  ASSERT_EQ(CodeOf(answer), 0u) << json::serialize(answer);
  // The states cover the named files only, and none were named.
  const json::value* states = answer.if_contains("FileStatesPerWUID");
  EXPECT_TRUE(!states || states->as_object().empty()) << json::serialize(answer);
  const json::array& ops = answer.at("RepositoryFileOps").as_array()[0].at("Ops").as_array();
  std::set<std::string> added;
  for (const auto& op : ops) added.insert(std::string(op.at("F").as_string()));
  EXPECT_EQ(added, (std::set<std::string>{"/one.txt", "/sub/two.txt"}));
}

}  // namespace
}  // namespace vscm::testing_util
