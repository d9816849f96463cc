// The backup copies as a file server writes them from the server's answer: every file that ends
// up below the test folder is compared, so a name that escapes the backup root, a skipped entry
// that was written anyway and a leftover of a save all show as a difference.
#include "fileserver/backup/server_backup_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "foundation/json/json_text.h"
#include "foundation/values/guid.h"
#include "protocol/model/stash_change_list.h"
#include "tests/fileserver/backup/backup_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Expected texts come from this same indented serialization, so a case checks which object lands
// in which file and not how the JSON is laid out. The result is dereferenced unchecked, so the
// value must be serializable.
template <class T>
std::string Json(const T& value) {
  return *Utils::SerializeJson(value, /*indented=*/true);
}

// Both constants are well-formed GUIDs. Stash and attachment files are expected only under such
// names, so replacing one with free text would make its cases wait for files that are not written.
const std::string kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOtherGuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

ChangeListAttachment Attachment(const std::string& key) {
  ChangeListAttachment a;
  a.Key = key;
  a.OriginalFilename = key + ".png";
  a.Size = 3;
  return a;
}

// std::nullopt leaves the stash without a GUID, which is a different input from a blank one such
// as " "; the stash case uses both.
StashChangeList Stash(std::optional<std::string> guid, uint64_t id) {
  StashChangeList s;
  s.GUID = std::move(guid);
  s.Id = id;
  return s;
}

RepositoryDesc Description(std::optional<std::string> name) {
  RepositoryDesc d;
  d.Name = std::move(name);
  return d;
}

// One call of SaveChangeList; Saved is the expected ok() of its result, not an input.
struct SavedChangeList {
  std::string Repository;
  std::string Branch;
  uint64_t Id;
  bool Saved;
};

struct Case {
  std::string Name;
  // Changes the answer of a pass on a successful, otherwise empty one; null: no pass.
  std::function<void(GetServerBackupDataResult&)> Data;
  // Saved after the data pass, through the same writer.
  std::vector<SavedChangeList> ChangeLists;
  // Must name every file of the case, because the whole map is compared: a data pass gives
  // RepositoryMaps.json even when the answer has no maps.
  Files Expected;  // relative to the backup root
};

// The metadata member is itself a JSON text that maps a path to the text of the file there, so the
// file contents are JSON nested inside JSON.
std::string Metadata(const Dictionary<std::string, std::string>& files) { return Json(files); }

TEST(ServerBackupWriterTest, WritesTheCopiesAndSkipsWhatCouldLeaveTheRoot) {
  testing_util::QuietServerLog();
  const ChangeListAttachmentList shots = {Attachment("shot"), Attachment("log")};
  // The two keys try both sides of a length of 64 characters. Neither is a GUID, so neither may
  // give a file, and the shorter one shows that a fitting length alone is not enough.
  const std::string key65(65, 'a');
  const std::string key64(64, 'b');
  const std::vector<Case> cases = {
      {"single files in place, blank maps as {}",
       [](auto& d) {
         d.ServerConfiguration = "cfg";
         d.UserDatabase = "udb";
         d.FSDatabase = "fsdb";
         d.Rules = "rules";
         // A text of only a space and a line break counts as blank, so {} is expected in its place
         // and not the text itself.
         d.RepositoryMaps = " \n";
         d.Keys = "k3y";
       },
       {},
       {{"VorlenServer.json", "cfg"},
        {"UserDatabase.json", "udb"},
        {"FileServerDatabase.json", "fsdb"},
        {"Rules.json", "rules"},
        {"RepositoryMaps.json", "{}"},
        {"keys", "k3y"}}},
      {"an answer without texts still gives the maps",
       [](auto&) {},
       {},
       {{"RepositoryMaps.json", "{}"}}},
      {"metadata paths lose leading slashes and backslashes",
       [](auto& d) {
         // Text that is not blank is copied byte for byte: {"m":{}} comes out without being
         // indented again.
         d.RepositoryMaps = "{\"m\":{}}";
         // Without the C++ escapes the second path is \\Repos\R\a.json. Both leading backslashes
         // go and the inner ones become slashes, which gives Repos/R/a.json.
         d.ChangeListMetadataFiles =
             Metadata({{"/Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json", "[1]"},
                       {"\\\\Repos\\R\\a.json", "[2]"}});
       },
       {},
       {{"RepositoryMaps.json", "{\"m\":{}}"},
        {"Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json", "[1]"},
        {"Repos/R/a.json", "[2]"}}},
      {"metadata with a .. segment is skipped, two dots inside a name are kept",
       [](auto& d) {
         // The check is on whole segments: Repos/R/.. is skipped for its last segment, while
         // x..json only contains two dots and is written. The entry with a backslash shows that
         // both separators split a path. The files still expected prove that a skipped entry does
         // not end the step.
         d.ChangeListMetadataFiles = Metadata({{"../escape.json", "[]"},
                                               {"Repos/../../escape.json", "[]"},
                                               {"..\\escape.json", "[]"},
                                               {"Repos/R/..", "[]"},
                                               {"Repos/R/x..json", "[]"},
                                               {"kept.json", "[3]"}});
       },
       {},
       {{"RepositoryMaps.json", "{}"}, {"Repos/R/x..json", "[]"}, {"kept.json", "[3]"}}},
      {"metadata with a . or empty segment or a NUL is skipped, blank text is []",
       [](auto& d) {
         // The explicit length 8 keeps the NUL inside the path; built from the literal alone, the
         // string would end there and be just "a". A blank path is skipped, whereas a blank text
         // under a good path still gives a file with [].
         d.ChangeListMetadataFiles = Metadata({{"./x.json", "[]"},
                                               {"Repos//x.json", "[]"},
                                               {"Repos/R/.", "[]"},
                                               {std::string("a\0b.json", 8), "[]"},
                                               {"  ", "[4]"},
                                               {"Repos/R/blank.json", ""},
                                               {"Repos/R/white.json", " \n"}});
       },
       {},
       {{"RepositoryMaps.json", "{}"}, {"Repos/R/blank.json", "[]"}, {"Repos/R/white.json", "[]"}}},
      {"unparsable members skip only their own step",
       [](auto& d) {
         d.UserDatabase = "udb";
         // Three members are broken in different ways, yet the user database and the maps are
         // still expected, so one parse failure must not end the pass.
         d.StashChangeLists = "not json";
         d.StashAttachmentsMetadata = "[";
         d.ChangeListMetadataFiles = "{";
       },
       {},
       {{"UserDatabase.json", "udb"}, {"RepositoryMaps.json", "{}"}}},
      {"descriptions of served repositories only",
       [](auto& d) {
         // The pass below serves "R" and "..". S is dropped because it is not served, ".."
         // although it is served, and the last one because it has no name.
         d.RepositoryDescriptions = {Description("R"), Description("S"), Description(".."),
                                     Description(std::nullopt)};
       },
       {},
       {{"RepositoryMaps.json", "{}"}, {"Repos/R/R.json", Json(Description("R"))}}},
      {"stashes named by a GUID only",
       [](auto& d) {
         // The file is named by the GUID alone; the id 1500 shows up only in the content.
         // "../../x" would climb out of the Stashes folder if it were used as a name.
         d.StashChangeLists = Json(std::vector<StashChangeList>{
             Stash(kGuid, 1500), Stash(" ", 1501), Stash("../../x", 1502), Stash(std::nullopt, 3)});
       },
       {},
       {{"RepositoryMaps.json", "{}"}, {"Stashes/" + kGuid + ".json", Json(Stash(kGuid, 1500))}}},
      {"attachment lists: a 65-character key or one not a GUID is skipped, none is []",
       [&](auto& d) {
         ChangeListAttachmentMetadata m;
         m.insert_or_assign(kGuid, shots);
         // The key is present but its list is null. That still gives a file, holding an empty
         // array, unlike the skipped keys below, which give none.
         m.insert_or_assign(kOtherGuid, std::nullopt);
         m.insert_or_assign(key65, shots);
         m.insert_or_assign(key64, shots);
         m.insert_or_assign("../x", shots);
         d.StashAttachmentsMetadata = Json(m);
       },
       {},
       {{"RepositoryMaps.json", "{}"},
        {"Stashes/Attachments/" + kGuid + ".json", Json(shots)},
        {"Stashes/Attachments/" + kOtherGuid + ".json", "[]"}}},
      {"changelist 123456 goes to ChangeLists/123/1234/, unsafe names write nothing",
       nullptr,
       {{"R", "main", 123456, true},
        {"..", "main", 7, false},
        {"R", "a/b", 8, false},
        {"R", "", 9, false}},
       {{"Repos/R/Branches/main/ChangeLists/123/1234/123456.json",
         Json(testing_util::ReplicatedChangeList(123456))}}},
  };
  // Every case gets a folder and a writer of its own, so files of one case cannot satisfy or spoil
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_util::TempDir dir;
    // The base ends in a slash and so does the root made from it: <dir>/FS-B/ becomes
    // <dir>/FS-B/Backup/VORLEN/.
    const std::string base = (dir / "FS-B").string() + "/";
    auto root = ServerBackupWriter::RootFor(base, "VORLEN");
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, base + "Backup/VORLEN/");
    ServerBackupWriter writer(*root, &LogManager::GetLogger("[FS][test]"));
    if (c.Data) {
      GetServerBackupDataResult data(ResultCode::Ok);
      c.Data(data);
      // ".." is passed as a served repository on purpose, so that the description case tests the
      // name check and not just the lookup in this list.
      writer.Write(data, {"R", ".."});
    }
    // In the case that fills this list, 123456 lands below 123 and 1234, the id divided by 1000
    // and by 100. The other three fail on one part each: the repository "..", a slash in the
    // branch, an empty branch.
    for (const SavedChangeList& s : c.ChangeLists) {
      EXPECT_EQ(
          writer.SaveChangeList(s.Repository, s.Branch, testing_util::ReplicatedChangeList(s.Id))
              .ok(),
          s.Saved)
          << s.Repository << "/" << s.Branch;
    }
    EXPECT_EQ(testing_util::FilesBelow(dir.path(), *root), c.Expected);
  }
}

TEST(ServerBackupWriterTest, AServerNameThatIsNoFolderNameHasNoRoot) {
  // Covers the empty name, the two dot names, both separators and a trailing dot or space, which
  // Windows drops from folder names.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "trailing.", "trailing "}) {
    EXPECT_FALSE(ServerBackupWriter::RootFor("/x/", name)) << name;
  }
  EXPECT_EQ(ServerBackupWriter::RootFor("/x/", "VORLEN"), "/x/Backup/VORLEN/");
}

}  // namespace
}  // namespace vscm
