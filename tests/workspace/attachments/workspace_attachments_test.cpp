// Attachments against a real server and file server: uploaded to a workspace changelist, a
// submitted changelist, a local and a remote stash, listed, downloaded to a folder and to a
// file path, and deleted; the checks that refuse a request before anything changes; and the
// start-up loaders' reading of record files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <type_traits>

#include "foundation/files/file_persistence.h"
#include "tests/workspace/stashes/stash_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

// Drives attachment requests through one workspace, desk_: a test builds a request with Make, runs
// it with desk_.Run, then checks the result code, the listing, the records held in memory and the
// files under dir_. Source puts input files under dir_/src, while Out names targets under dir_/out
// without creating them, so a missing out folder shows that nothing was written. An owner has to
// exist before an upload, which NewWorkspaceCL and MakeStash provide. Creating a changelist and
// reloading records go through OnWorker, and a reload shows what really reached the disk.
class WorkspaceAttachmentsTest : public StashFixture {
 protected:
  // A request for the owner `owner` (a changelist id or a stash GUID) with the members given.
  template <class R, class Owner>
  std::shared_ptr<R> Make(Owner owner, std::optional<std::string> key = std::nullopt,
                          std::optional<std::string> source = std::nullopt,
                          std::optional<std::string> destination = std::nullopt) {
    auto request = std::make_shared<R>();
    // The owner's type picks the member at compile time. The other branch is discarded, so a
    // changelist request needs no StashGUID and a stash request no CLID.
    if constexpr (std::is_integral_v<Owner>) {
      request->CLID = owner;
    } else {
      request->StashGUID = std::string(owner);
    }
    // An argument left out stays std::nullopt in the request. Uploads use this: without a key, the
    // key comes from the source's file name.
    request->Key = std::move(key);
    request->SourcePath = std::move(source);
    request->DestinationPath = std::move(destination);
    return request;
  }
  // A file to upload, outside every workspace.
  std::string Source(const std::string& name, const std::string& content) {
    WriteBytes(dir_ / "src" / name, content);
    // The path keeps the case of `name`, which later shows up in OriginalFilename.
    return (dir_ / "src" / name).string();
  }
  // A trailing slash in `relative` survives the join, so Out("logs/") still reads as a folder and
  // not as a file called logs.
  std::string Out(const std::string& relative) const { return (dir_ / "out" / relative).string(); }
  uint64_t NewWorkspaceCL() {
    uint64_t id = 0;
    desk_.OnWorker([&](Request&) {
      // The id has to be asked for on the worker, because elsewhere FindNewChangeListId answers 0.
      // The lambda writes to a local by reference, so OnWorker must have finished it before this
      // method returns.
      id = desk_.FindNewChangeListId();
      desk_.CreateWorkspaceCL(id, "with notes");
    });
    return id;
  }
  static ChangeListAttachmentList Listed(const std::shared_ptr<const VorlenResult>& result,
                                         uint64_t id) {
    // The cast gives null for a null result as well as for a result of another type, and both end
    // as an empty list. Tests therefore check the size before they index.
    auto listed = std::dynamic_pointer_cast<const RequestChangeListAttachmentsResult>(result);
    if (!listed || !listed->Attachments) return {};
    const auto* list = listed->Attachments->Find(id);
    // Two levels are tested: the owner may be absent from the map, or present without a list.
    return list && *list ? **list : ChangeListAttachmentList();
  }
  // Same unwrapping as Listed, but the map is keyed by the stash GUID.
  static ChangeListAttachmentList ListedForStash(const std::shared_ptr<const VorlenResult>& result,
                                                 const std::string& guid) {
    auto listed = std::dynamic_pointer_cast<const RequestStashAttachmentsResult>(result);
    if (!listed || !listed->Attachments) return {};
    const auto* list = listed->Attachments->Find(guid);
    return list && *list ? **list : ChangeListAttachmentList();
  }
  // A stash of one edited file, local or remote; its GUID as the workspace lists it.
  std::string MakeStash(bool local) {
    // The tree is submitted on the first call only, so MakeStash can be called repeatedly in one
    // test.
    if (!desk_.File("/a.txt")) SubmitTree(desk_, {{"/a.txt", "1"}});
    // An earlier stash may or may not have left the file in a changelist. It is marked for edit
    // only when it is in none, since the stash below needs a changelist to dereference.
    if (!ChangeListOf(desk_, "/a.txt")) {
      EXPECT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Uid("/a.txt")})), ResultCode::Ok);
    }
    // The text differs from the submitted "1", so there is a real edit to stash.
    Write(desk_, "/a.txt", local ? "local" : "remote");
    auto stashed = Stash(desk_, *ChangeListOf(desk_, "/a.txt"), local);
    EXPECT_EQ(CodeOf(stashed), ResultCode::Ok);
    if (local) return *stashed->NewStashChangeList->GUID;
    // For a remote stash the GUID is looked up in the workspace's list, which holds both kinds.
    // The first one that is not local is taken, so a test should have just one remote stash.
    for (const StashChangeList& s : desk_.GetAllLocalStashes()) {
      if (!s.IsLocal) return *s.GUID;
    }
    // An empty string means that no remote stash was listed; callers assert on it.
    return "";
  }
};

TEST_F(WorkspaceAttachmentsTest, AWorkspaceChangelistKeepsItsAttachmentsOnThisMachine) {
  const uint64_t id = NewWorkspaceCL();
  ASSERT_NE(id, 0u);
  const std::string notes = Source("Notes.TXT", "first notes");
  using Upload = RequestUploadWorkspaceChangeListAttachment;
  using Download = RequestDownloadWorkspaceChangeListAttachment;
  using Delete = RequestDeleteWorkspaceChangeListAttachment;
  ASSERT_EQ(CodeOf(desk_.Run(Make<Upload>(id, std::nullopt, notes))), ResultCode::Ok);
  ChangeListAttachmentList list =
      Listed(desk_.Run(Make<RequestListWorkspaceChangeListAttachments>(id)), id);
  ASSERT_EQ(list.size(), 1u);
  // The key is the file name in lower case, while OriginalFilename keeps the case of the source.
  EXPECT_EQ(list[0].Key, "notes.txt");
  EXPECT_EQ(list[0].OriginalFilename, "Notes.TXT");
  EXPECT_EQ(list[0].CLID, id);
  // "first notes" is 11 bytes long.
  EXPECT_EQ(list[0].Size, 11);
  EXPECT_EQ(list[0].User, kSubmitUser);
  EXPECT_NE(list[0].MD5, 0u);

  // The same name again replaces the file and its record.
  WriteBytes(notes, "second, longer notes");
  // Notes.TXT gives the key notes.txt again, so the list stays at one entry and its size goes from
  // 11 to 20.
  ASSERT_EQ(CodeOf(desk_.Run(Make<Upload>(id, std::nullopt, notes))), ResultCode::Ok);
  list = Listed(desk_.Run(Make<RequestListWorkspaceChangeListAttachments>(id)), id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Size, 20);

  // Only the first destination exists beforehand. The other two need the download to create the
  // missing parent folders.
  fs::create_directories(dir_ / "out" / "folder");
  const struct {
    const char* what;
    std::string destination;
    fs::path written;
  } downloads[] = {
      {"an existing folder", Out("folder"), dir_ / "out" / "folder" / "notes.txt"},
      {"a path ending in a separator", Out("made/here/"),
       dir_ / "out" / "made" / "here" / "notes.txt"},
      {"a file path", Out("deep/copy.bin"), dir_ / "out" / "deep" / "copy.bin"},
  };
  for (const auto& d : downloads) {
    SCOPED_TRACE(d.what);
    // The key is given as NOTES.txt although it is stored as notes.txt: lookup ignores case. In a
    // folder the file is named by the stored key, not by the request's spelling.
    EXPECT_EQ(CodeOf(desk_.Run(Make<Download>(id, "NOTES.txt", std::nullopt, d.destination))),
              ResultCode::Ok);
    EXPECT_EQ(ReadBytes(d.written), "second, longer notes");
  }

  // Written whole to its record file; a restart reads it back.
  const fs::path records = dir_ / "data" / "workspaces" / "desk" / "workspacecls" / "attachments" /
                           (std::to_string(id) + ".json");
  EXPECT_TRUE(fs::exists(records));
  // After the reload the count must still be 1, so loading neither loses the record nor adds it
  // twice.
  desk_.OnWorker([&](Request&) { desk_.LoadWorkspaceChangeListAttachments(); });
  EXPECT_EQ(desk_.Attachments().WorkspaceCLAttachments(id).size(), 1u);

  ASSERT_EQ(CodeOf(desk_.Run(Make<Delete>(id, "notes.txt"))), ResultCode::Ok);
  EXPECT_TRUE(Listed(desk_.Run(Make<RequestListWorkspaceChangeListAttachments>(id)), id).empty());
  // The delete has to remove the stored file as well as the record.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "workspaces" / "desk" / "metadata" /
                          "workspacecl-attachments" / std::to_string(id) / "notes.txt"));
  // With the record gone the key is unknown, so a second delete is refused instead of passing as a
  // success.
  EXPECT_EQ(CodeOf(desk_.Run(Make<Delete>(id, "notes.txt"))), ResultCode::InvalidParameters);
}

TEST_F(WorkspaceAttachmentsTest, RequestsThatNameNothingValidAreRefusedBeforeAnythingChanges) {
  const uint64_t id = NewWorkspaceCL();
  const std::string notes = Source("notes.txt", "n");
  // This file really exists, so its refusal is due to the colon and not to a missing source.
  const std::string colon = Source("a:b.txt", "c");
  using Upload = RequestUploadWorkspaceChangeListAttachment;
  struct Case {
    const char* what;
    std::shared_ptr<Request> request;
    ResultCode code;
  };
  const std::string guid = Guid::NewGuid().ToString();
  // An explicit key has to match the source's name: other.txt for notes.txt is refused, while
  // build.log for Build.LOG is accepted in the next test. id + 1 stands for a changelist the
  // workspace has not created.
  const Case cases[] = {
      {"the default changelist", Make<Upload>(uint64_t{0}, std::nullopt, notes),
       ResultCode::NoAttachmentsOnDefaultCL},
      {"a colon in the file name", Make<Upload>(id, std::nullopt, colon),
       ResultCode::InvalidParameters},
      {"a source that does not exist", Make<Upload>(id, std::nullopt, Out("none.txt")),
       ResultCode::InvalidParameters},
      {"an unknown workspace changelist", Make<Upload>(id + 1, std::nullopt, notes),
       ResultCode::InvalidParameters},
      {"a key of another file", Make<RequestUploadStashAttachment>(guid, "other.txt", notes),
       ResultCode::InvalidParameters},
      {"a stash GUID that is not a GUID",
       Make<RequestUploadStashAttachment>("../x", std::nullopt, notes),
       ResultCode::InvalidParameters},
      {"a download of a key never uploaded",
       Make<RequestDownloadWorkspaceChangeListAttachment>(id, "notes.txt", std::nullopt, Out("x")),
       ResultCode::InvalidParameters},
      {"a download key that is a path",
       Make<RequestDownloadWorkspaceChangeListAttachment>(id, "..", std::nullopt, Out("x")),
       ResultCode::InvalidParameters},
      {"a submitted changelist of id 0", Make<RequestListChangeListAttachments>(uint64_t{0}),
       ResultCode::InvalidParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(desk_.Run(c.request)), c.code);
  }
  // The cases share one workspace, so these checks after the loop cover all of them: no record, no
  // download folder and no stored file may be left by any refusal.
  EXPECT_TRUE(desk_.Attachments().WorkspaceCLAttachments(id).empty());
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "workspaces" / "desk" / "metadata"));
}

TEST_F(WorkspaceAttachmentsTest, ASubmittedChangelistsAttachmentsLiveOnTheServer) {
  SubmitTree(desk_, {{"/a.txt", "1"}});
  const uint64_t id = desk_.Description().MostRecentCLID;
  ASSERT_NE(id, 0u);
  // 300 * 1024 + 1 is 307201 bytes, one more than a whole number of KiB, so a lost tail would show
  // when the contents are compared.
  const std::string log = Source("Build.LOG", Pattern(300 * 1024 + 1, 4));
  ASSERT_EQ(CodeOf(desk_.Run(Make<RequestUploadChangeListAttachment>(id, "build.log", log))),
            ResultCode::Ok);
  // No copy may remain under CLMetaUploads once the upload has succeeded.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "workspaces" / "desk" / "CLMetaUploads" /
                          std::to_string(id) / "build.log"));
  const ChangeListAttachmentList list =
      Listed(desk_.Run(Make<RequestListChangeListAttachments>(id)), id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Key, "build.log");
  EXPECT_EQ(list[0].OriginalFilename, "Build.LOG");

  using Download = RequestDownloadChangeListAttachment;
  ASSERT_EQ(CodeOf(desk_.Run(Make<Download>(id, "build.log", std::nullopt, Out("logs/")))),
            ResultCode::Ok);
  EXPECT_EQ(ReadBytes(dir_ / "out" / "logs" / "build.log"), ReadBytes(log));
  // The download also leaves a copy in the workspace's metadata folder, under the project, branch
  // and changelist id.
  const fs::path cached = dir_ / "data" / "workspaces" / "desk" / "metadata" / "Proj" / "main" /
                          "cl" / std::to_string(id) / "build.log";
  EXPECT_TRUE(fs::exists(cached));

  ASSERT_EQ(CodeOf(desk_.Run(Make<RequestDeleteChangeListAttachment>(id, "build.log"))),
            ResultCode::Ok);
  // Deleting the attachment must drop this local copy too, or the file would outlive its record on
  // the server.
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(Listed(desk_.Run(Make<RequestListChangeListAttachments>(id)), id).empty());
  // Nothing left to download is not a success.
  EXPECT_NE(CodeOf(desk_.Run(Make<Download>(id, "build.log", std::nullopt, Out("again.log")))),
            ResultCode::Ok);
  // A failed download must not leave an empty or partial file at the destination.
  EXPECT_FALSE(fs::exists(Out("again.log")));
}

TEST_F(WorkspaceAttachmentsTest, StashesCarryAttachmentsLocallyAndOnTheServer) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "a local stash" : "a remote stash");
    const std::string guid = MakeStash(local);
    ASSERT_FALSE(guid.empty());
    // Each round has its own file name, and `local` converts to 1 or 0 as the second argument of
    // Pattern.
    const std::string shot = Source(local ? "Shot.PNG" : "Remote.PNG", Pattern(70000, local));
    const std::string key = local ? "shot.png" : "remote.png";
    ASSERT_EQ(CodeOf(desk_.Run(Make<RequestUploadStashAttachment>(guid, std::nullopt, shot))),
              ResultCode::Ok);
    const ChangeListAttachmentList list =
        ListedForStash(desk_.Run(Make<RequestListStashAttachments>(guid)), guid);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Key, key);
    EXPECT_EQ(desk_.Attachments().StashAttachments(guid).size(), 1u);

    // Separate folders, l and r, keep the second round from comparing against the file the first
    // one wrote.
    const std::string target = Out(std::string(local ? "l" : "r") + "/copy.png");
    ASSERT_EQ(
        CodeOf(desk_.Run(Make<RequestDownloadStashAttachment>(guid, key, std::nullopt, target))),
        ResultCode::Ok);
    EXPECT_EQ(ReadBytes(target), ReadBytes(shot));

    ASSERT_EQ(CodeOf(desk_.Run(Make<RequestDeleteStashAttachment>(guid, key))), ResultCode::Ok);
    EXPECT_TRUE(desk_.Attachments().StashAttachments(guid).empty());
    EXPECT_TRUE(ListedForStash(desk_.Run(Make<RequestListStashAttachments>(guid)), guid).empty());
    // This holds for the remote stash too: no file may stay in the local attachments folder after
    // the delete.
    EXPECT_FALSE(fs::exists(StashRoot(kSubmitUser) / "attachments" / "files" / guid / key));
  }
  // A deleted stash takes its attachments with it.
  const std::string guid = MakeStash(true);
  ASSERT_EQ(CodeOf(desk_.Run(
                Make<RequestUploadStashAttachment>(guid, std::nullopt, Source("gone.txt", "g")))),
            ResultCode::Ok);
  auto erase = std::make_shared<RequestDeleteStash>();
  erase->StashGUID = guid;
  ASSERT_EQ(CodeOf(desk_.Run(erase)), ResultCode::Ok);
  // The attachment has to go from three places: the records in memory, the folder of files and the
  // record file named after the GUID.
  EXPECT_TRUE(desk_.Attachments().StashAttachments(guid).empty());
  EXPECT_FALSE(fs::exists(StashRoot(kSubmitUser) / "attachments" / "files" / guid));
  EXPECT_FALSE(fs::exists(StashRoot(kSubmitUser) / "attachments" / "metadata" / (guid + ".json")));
}

TEST_F(WorkspaceAttachmentsTest, ALocalRecordStaysWhileItsFileCannotBeDeleted) {
  const uint64_t id = NewWorkspaceCL();
  ASSERT_NE(id, 0u);
  const std::string guid = MakeStash(true);
  ASSERT_FALSE(guid.empty());
  // Both kinds of local owner go through the same steps, so each case supplies its own upload,
  // delete and record count. The lambdas capture id and guid by reference, which is fine as they
  // are used only within this test.
  const struct {
    const char* what;
    std::function<ResultPtr(std::string)> upload;
    std::function<ResultPtr()> erase;
    std::function<size_t()> records;  // after the stored records are read again
    // Worked out before any upload. If a stash had no root, this would be the bare relative path
    // k.txt, and the is_regular_file check below would stop the test.
    fs::path stored;
  } cases[] = {
      {"a workspace changelist",
       [&](std::string source) {
         return desk_.Run(
             Make<RequestUploadWorkspaceChangeListAttachment>(id, std::nullopt, std::move(source)));
       },
       [&] { return desk_.Run(Make<RequestDeleteWorkspaceChangeListAttachment>(id, "k.txt")); },
       [&] {
         // Reloading first makes the count speak for the record file on disk, not just for memory.
         desk_.OnWorker([&](Request&) { desk_.LoadWorkspaceChangeListAttachments(); });
         return desk_.Attachments().WorkspaceCLAttachments(id).size();
       },
       fs::path(desk_.Attachments().GetWorkspaceCLAttachmentsRoot(id)) / "k.txt"},
      {"a local stash",
       [&](std::string source) {
         return desk_.Run(
             Make<RequestUploadStashAttachment>(guid, std::nullopt, std::move(source)));
       },
       [&] { return desk_.Run(Make<RequestDeleteStashAttachment>(guid, "k.txt")); },
       [&] {
         desk_.OnWorker([&](Request&) { desk_.LoadStashAttachments(); });
         return desk_.Attachments().StashAttachments(guid).size();
       },
       fs::path(desk_.Attachments().GetStashAttachmentsRoot(guid).value_or("")) / "k.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CodeOf(c.upload(Source("k.txt", "kept"))), ResultCode::Ok);
    // Confirms that `stored` is the real location; otherwise the folder put there next would not
    // stand in the way of the delete.
    ASSERT_TRUE(fs::is_regular_file(c.stored));
    // A folder that is not empty where the file was cannot be deleted.
    fs::remove(c.stored);
    // Writing k.txt/inside turns k.txt into a folder with content, which a plain file removal
    // cannot delete.
    WriteBytes(c.stored / "inside", "x");
    EXPECT_EQ(CodeOf(c.erase()), ResultCode::Failed);
    // The record has to outlast the failed delete, so that the same request can be tried again, as
    // happens below.
    EXPECT_EQ(c.records(), 1u);
    // A file that is gone already does not keep the record.
    fs::remove_all(c.stored);
    EXPECT_EQ(CodeOf(c.erase()), ResultCode::Ok);
    EXPECT_EQ(c.records(), 0u);
  }
}

TEST_F(WorkspaceAttachmentsTest, TheLoadersReadRecordFilesByTheirOwnersRules) {
  const std::string guid = Guid::NewGuid().ToString();
  // A blank key falls back to the original name for a workspace changelist, not for a stash.
  const std::string records = R"([
    {"CLID": 5, "Key": " ", "OriginalFilename": "Report.PDF", "Size": 3},
    {"Key": "Plan.TXT", "Size": 4},
    {"Key": "bad:key", "Size": 5}
  ])";
  const fs::path meta = dir_ / "data" / "workspaces" / "desk";
  // The owner comes from the file name: 42.json belongs to changelist 42, even though its first
  // record says CLID 5.
  WriteBytes(meta / "workspacecls" / "attachments" / "42.json", records);
  WriteBytes(meta / "workspacecls" / "attachments" / "not-a-number.json", records);
  WriteBytes(StashRoot(kSubmitUser) / "attachments" / "metadata" / (guid + ".json"), records);
  // Without its .json ending this name is "..", which must not be taken for a stash GUID.
  WriteBytes(StashRoot(kSubmitUser) / "attachments" / "metadata" / "...json", records);
  desk_.OnWorker([&](Request&) {
    desk_.LoadWorkspaceChangeListAttachments();
    desk_.LoadStashAttachments();
  });
  const WorkspaceAttachments::ByKey cl = desk_.Attachments().WorkspaceCLAttachments(42);
  // Two of three records remain: the blank key becomes report.pdf from Report.PDF, Plan.TXT
  // becomes plan.txt, and bad:key is dropped for its colon.
  ASSERT_EQ(cl.size(), 2u);
  EXPECT_EQ(cl.at("report.pdf").OriginalFilename, "Report.PDF");
  EXPECT_EQ(cl.at("report.pdf").CLID, 42u);
  // The record has no original name, so it takes the key, already in lower case.
  EXPECT_EQ(cl.at("plan.txt").OriginalFilename, "plan.txt");
  const WorkspaceAttachments::ByKey stash = desk_.Attachments().StashAttachments(guid);
  // From the same three records a stash keeps only plan.txt, as its blank key is not replaced by
  // the original name.
  ASSERT_EQ(stash.size(), 1u);
  EXPECT_TRUE(stash.contains("plan.txt"));
  EXPECT_TRUE(desk_.Attachments().StashAttachments("..").empty());
}

}  // namespace
}  // namespace vscm::testing
