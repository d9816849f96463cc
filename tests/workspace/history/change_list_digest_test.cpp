#include "workspace/history/change_list_digest.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/workspace/history/history_test_util.h"
#include "workspace/history/change_list_batches.h"

namespace vscm::testing {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// A root link with a nested link at /tools, and three changelists: first additions in the
// root and two folders deep, an edit, a delete, a file of the nested link, and a move pair
// whose source record has no branch. A delete carries no MD5, as the server records it.
void LoadGoldenHistory(ModelHarness& model) {
  model.LoadLinks({{"Game", "main", ""}, {"Tools", "main", "/tools"}});
  RepositoryLink& link = model.Link();
  model.links.AddRepositoryChangeList(
      link, MakeChangeList(1001,
                           {Op("add", "/readme.txt", 1, 5, 0x11),
                            Op("add", "/src/lib/a.c", 1, 6, (UInt128{0x22} << 64) | 0x33)},
                           "First #import"));
  model.links.AddRepositoryChangeList(
      link, MakeChangeList(
                1002, {Op("edit", "/src/lib/a.c", 2, 7, 0x44), Op("delete", "/readme.txt", 2, 5),
                       Op("add", "/tools/x.txt", 1, 1, 0x55)}));
  ChangeList::Operation from = Op("delete", "/src/lib/a.c", 3, 7);
  from.MD = ChangeList::MoveInformation{"main", "/src/b.c", Utils::GenerateUID("/src/b.c"), 1};
  ChangeList::Operation to = Op("add", "/src/b.c", 1, 7, 0x44);
  to.MS = ChangeList::MoveInformation{std::nullopt, "/src/lib/a.c",
                                      Utils::GenerateUID("/src/lib/a.c"), 2};
  model.links.AddRepositoryChangeList(link, MakeChangeList(1003, {from, to}));
}

// What a load made of the history: the changelists and every file with its revisions.
std::string Summary(ModelHarness& model) {
  std::ostringstream out;
  for (const ChangeList* cl : model.links.AllChangeLists()) {
    out << "CL " << cl->Id << " " << cl->R.view() << " " << cl->B.view() << " " << cl->U.view()
        << " " << cl->W.view() << " " << cl->T << " [" << cl->D.value_or("") << "]\n";
    for (const ChangeList::Operation& op : *cl->O) {
      out << "  " << op.Op.view() << " r" << op.R << " " << op.RUID << " " << op.FS << " "
          << static_cast<uint64_t>(op.MD5 >> 64) << ":" << static_cast<uint64_t>(op.MD5);
      for (const auto* m : {&op.MS, &op.MD}) {
        if (*m)
          out << " {" << (*m)->Branch.value_or("-") << " " << (*m)->File.value_or("-") << " "
              << (*m)->UID << " " << (*m)->Revision << "}";
      }
      out << "\n";
    }
  }
  std::map<std::string, const WorkspaceFile*> files;
  for (uint64_t wuid : model.index.GetListOfWorkspaceFileWUIDS()) {
    const WorkspaceFile* f = model.index.GetWorkspaceFileByWUID(wuid);
    files[f->Name()] = f;
  }
  for (const auto& [name, f] : files) {
    out << name << " ruid " << f->RUID() << " revs " << f->OperationCount() << " flags "
        << f->Flags() << "\n";
  }
  out << "directories " << model.index.DirectoryCount() << "\n";
  return out.str();
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The digest of LoadGoldenHistory, byte for byte.
// clang-format off
constexpr std::string_view kGoldenDigest =
    // length 548, version 7, six strings
    "2402000000000000" "07000000" "06000000"
    "0447616d65" "046d61696e" "05616c696365" "0a616c6963652d6465736b" "03737263" "036c6962"
    // three levels: the root (no group), /src under the root, /src/lib under /src
    "03000000" "00000000"
    "01000000" "0000000000000000" "01000000" "04000000"
    "01000000" "c8eb6cc261fead57" "01000000" "05000000"
    // changelist 1001: names 0..3, time, description, two first additions by folder and name
    "03000000" "e903000000000000" "00000000" "01000000" "02000000" "03000000"
    "e983794b1d2fde08" "0d46697273742023696d706f7274" "02000000"
    "01000000" "01" "0000000000000000" "0a726561646d652e747874" "0500000000000000"
    "0000000000000000" "1100000000000000" "00"
    "01000000" "01" "07ec9ebfa5547100" "03612e63" "0600000000000000"
    "2200000000000000" "3300000000000000" "00"
    // changelist 1002: an edit and a delete by RUID (the delete without MD5), and a file of
    // the nested link, which this link does not know, by its name
    "ea03000000000000" "00000000" "01000000" "02000000" "03000000" "ea83794b1d2fde08" "00"
    "03000000"
    "02000000" "03" "01" "fe86230c9c4ae36d" "0700000000000000" "0000000000000000"
    "4400000000000000" "00"
    "02000000" "02" "01" "926df938af8e6e14" "0500000000000000" "00"
    "01000000" "00" "0c2f746f6f6c732f782e747874" "0100000000000000" "0000000000000000"
    "5500000000000000" "00"
    // changelist 1003: the move pair, destination record on the delete, source record (no
    // branch: an empty string) on the add
    "eb03000000000000" "00000000" "01000000" "02000000" "03000000" "eb83794b1d2fde08" "00"
    "02000000"
    "03000000" "02" "01" "fe86230c9c4ae36d" "0700000000000000" "02"
    "046d61696e" "082f7372632f622e63" "9b87230c5df99c70" "0100000000000000"
    "01000000" "01" "c8eb6cc261fead57" "03622e63" "0700000000000000" "0000000000000000"
    "4400000000000000" "01"
    "00" "0c2f7372632f6c69622f612e63" "fe86230c9c4ae36d" "0200000000000000";
// clang-format on

std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

TEST(ChangeListDigestTest, TheWriterGivesTheGoldenBytesAndTheReaderTheSameHistory) {
  TempDir dir;
  ModelHarness model(dir.path());
  LoadGoldenHistory(model);
  const std::string path = model.Link().DigestFile();
  std::filesystem::create_directories(model.Link().ChangeListsFolder());
  ASSERT_TRUE(SaveDigestBin(path, model.Link(), nullptr).ok());
  ASSERT_EQ(Hex(ReadFile(path)), kGoldenDigest);

  TempDir other;
  ModelHarness reloaded(other.path());
  reloaded.LoadLinks({{"Game", "main", ""}, {"Tools", "main", "/tools"}});
  WriteFile(reloaded.Link().DigestFile(), Unhex(kGoldenDigest));
  ASSERT_TRUE(
      reloaded.links.PopulateChangeListsAndFilesForRepositoryLinkFromBinaryDigest(reloaded.Link()));
  EXPECT_EQ(Summary(reloaded), Summary(model));
  EXPECT_EQ(CountLogLines("Loaded binary digest for repository Game in"), 1);
  // The nested link's file was skipped, as at the first load.
  EXPECT_EQ(reloaded.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/tools/x.txt")), nullptr);
}

TEST(ChangeListDigestTest, ALinkWithoutChangeListsWritesTwentyFourBytes) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", ""}});
  ASSERT_TRUE(SaveDigestBin(model.meta + "/digest.bin", model.Link(), nullptr).ok());
  EXPECT_EQ(Hex(ReadFile(model.meta + "/digest.bin")),
            "1800000000000000"
            "07000000"
            "00000000"
            "00000000"
            "00000000");
}

// Writes the golden history's batches and `digest` beside them, loads the link, and checks
// that the history came from the batches and the digest was written anew.
void ExpectFallBackToTheBatches(const std::string& digest) {
  TempDir source_dir;
  ModelHarness source(source_dir.path());
  LoadGoldenHistory(source);
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", ""}, {"Tools", "main", "/tools"}});
  std::vector<const ChangeList*> all = source.links.AllChangeLists();
  ASSERT_TRUE(SaveChangeListBatch(model.Link(), {all[0], all[1]}).ok());
  ASSERT_TRUE(SaveChangeListBatch(model.Link(), {all[2]}).ok());
  WriteFile(model.Link().DigestFile(), digest);

  const int json_loads = CountLogLines("Loaded json digest for repository Game in");
  model.links.PopulateChangeListsAndFilesFromRepositoryLink(model.Link());
  EXPECT_EQ(CountLogLines("Loaded json digest for repository Game in"), json_loads + 1);
  EXPECT_EQ(Summary(model), Summary(source));
  EXPECT_EQ(Hex(ReadFile(model.Link().DigestFile())), kGoldenDigest);
}

TEST(ChangeListDigestTest, ARefusedDigestFallsBackToTheBatchesAndIsRewritten) {
  const std::string golden = Unhex(kGoldenDigest);
  auto with = [&](size_t at, char byte) {
    std::string bytes = golden;
    bytes[at] = byte;
    return bytes;
  };
  // Images that pass the header but name what does not exist.
  auto image_with = [&](auto change) {
    DigestImage image = *DecodeDigest(golden);
    change(image);
    return EncodeDigest(image);
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"version 6", with(8, 6)},
      {"empty", ""},
      {"truncated", golden.substr(0, golden.size() - 5)},
      {"length one byte off", with(0, static_cast<char>(golden[0] + 1))},
      {"one byte more", golden + "x"},
      {"string index out of range", image_with([](DigestImage& d) { d.ChangeLists[1].U = 99; })},
      {"unknown parent key", image_with([](DigestImage& d) { d.Levels[2][0].ParentKey = 7; })},
      {"unknown file", image_with([](DigestImage& d) { d.ChangeLists[1].Operations[0].RUID = 7; })},
      {"unsafe folder name", image_with([](DigestImage& d) { d.Strings[4] = ".."; })},
      {"a count beyond the file", with(16, '\x7f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectFallBackToTheBatches(c.bytes);
  }
}

TEST(ChangeListDigestTest, ANameFromTheDigestNeverLeavesTheWorkspace) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", ""}});
  DigestImage image;
  image.Strings = {"Game", "main", "alice", "desk"};
  DigestChangeList& cl = image.ChangeLists.emplace_back();
  cl.Id = 5;
  for (const char* name : {"/../escape.txt", "/a/./b.txt", "/ok.txt", "", "/a\\b.txt"}) {
    DigestOperation& op = cl.Operations.emplace_back();
    op.R = 1;
    op.F = name;
  }
  WriteFile(model.Link().DigestFile(), EncodeDigest(image));
  ASSERT_TRUE(
      model.links.PopulateChangeListsAndFilesForRepositoryLinkFromBinaryDigest(model.Link()));
  EXPECT_EQ(model.index.FileCount(), 1u);
  EXPECT_NE(model.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/ok.txt")), nullptr);
}

}  // namespace
}  // namespace vscm::testing
