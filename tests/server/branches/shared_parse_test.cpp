// The reading of a server-wide text that the branches share: one object per text, a new one
// for a changed text, the reading's error for a text that does not read, and a reading of the
// caller's own without a shared one.
#include "server/branches/shared_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/json_text.h"
#include "protocol/model/file_server_database.h"

namespace vscm {
namespace {

std::string DatabaseText(const std::string& repository) {
  FileServerDatabase db;
  FileServerInfo fs;
  fs.Name = "FS-A";
  EXPECT_TRUE(db.AddFileServer(std::move(fs)).IsOk());
  EXPECT_TRUE(
      db.SetFileServerAccessToRepository("FS-A", repository, FileServerAccess::Primary).IsOk());
  return *Utils::SerializeObjectToJsonString(db, true);
}

TEST(SharedParseTest, OneReadingPerTextUntilTheTextChanges) {
  SharedParse<FileServerDatabase> shared;
  const std::string first = DatabaseText("R1");
  auto a = shared.Get(first);
  ASSERT_TRUE(a.ok() && *a);
  ASSERT_NE((*a)->GetFileServerRepositoryBindings("R1"), nullptr);
  // The same text from another copy of it: the same object.
  auto b = shared.Get(std::string(first));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->get(), a->get());

  struct Case {
    const char* Name;
    std::string Text;
    bool Reads;
    const char* Repository;  // bound in what it reads; null: reads as null
  } cases[] = {
      {"changed text", DatabaseText("R2"), true, "R2"},
      {"does not read", "{\"RepositoryBindings\": 7", false, nullptr},
      {"null", "null", true, nullptr},
      {"the first text again", first, true, "R1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto read = shared.Get(c.Text);
    ASSERT_EQ(read.ok(), c.Reads);
    if (!c.Reads) continue;
    if (c.Repository == nullptr) {
      EXPECT_EQ(*read, nullptr);
      continue;
    }
    ASSERT_NE(*read, nullptr);
    EXPECT_NE(read->get(), a->get());
    EXPECT_NE((*read)->GetFileServerRepositoryBindings(c.Repository), nullptr);
    // Without a shared reading each caller gets one of its own, with the same content.
    auto own = ReadShared<FileServerDatabase>(nullptr, c.Text);
    ASSERT_TRUE(own.ok() && *own);
    EXPECT_NE(own->get(), read->get());
    EXPECT_EQ((*own)->RepositoryBindings.size(), (*read)->RepositoryBindings.size());
  }
  EXPECT_FALSE(ReadShared<FileServerDatabase>(nullptr, "{").ok());
  // An object handed out stays valid after the reading moved on.
  EXPECT_NE((*a)->GetFileServerRepositoryBindings("R1"), nullptr);
}

}  // namespace
}  // namespace vscm
