/*
 * Checks the catalogue of user and diagnostic texts: lookup by culture with its fallbacks,
 * formatting, and the warnings given when either fails. The fixture routes warnings into a vector
 * and fixes the UI culture, both static settings of Text that are undone after the test. A missing
 * text comes back as its key and a failed format as the bare template, so callers get a string
 * either way. The last test sends diagnostic texts through the process log and reads them back
 * from its file.
 */
#include "foundation/text/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/regex.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace vscm {
namespace {

// Collects the warnings of the diagnostic trace output for one test.
class TextTest : public testing::Test {
 protected:
  void SetUp() override {
    Text::SetTraceListener([this](std::string_view w) { warnings_.emplace_back(w); });
    Text::SetCurrentUICulture("en-US");
  }
  void TearDown() override {
    // The listener captures this fixture, so it has to go before the fixture does; a later warning
    // would otherwise write into a destroyed vector.
    Text::SetTraceListener(nullptr);
    Text::SetCurrentUICulture(std::nullopt);
  }
  std::vector<std::string> warnings_;
};

// Gives the distinct placeholder numbers of a template: "{0} of {1,3}, {0}" yields 0 and 1. Being
// a set, it lets a translation reorder or repeat them.
std::set<std::string> Placeholders(std::string_view text) {
  std::set<std::string> out;
  static const boost::regex kPlaceholder(R"(\{(\d+)[^}]*\})");
  for (boost::cregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

TEST_F(TextTest, EveryUserTextIdHasATextInEveryLanguageExceptTheExemptOnes) {
  const std::set<std::string> exempt = {"Result_BackupServerAccessDenied",
                                        "Workspace_Status_UpdatingDirectoryHistory"};
  std::set<std::string> without_text;
  int with_text = 0;
  for (uint32_t i = 1; i < kUserTextIdCount; ++i) {
    // The name of the enumerator is the key its text is stored under.
    const std::string key = ToString(static_cast<UserTextId>(i));
    const auto en = Text::LookupUserTemplate(key, "en-US");
    if (!en) {
      // Ids without an English text are collected and compared with the exempt list as a whole, so
      // the test fails for a new id without a text and also when an exempt one gains a text.
      without_text.insert(key);
      continue;
    }
    ++with_text;
    for (const char* culture : {"es-ES", "fr-FR", "ja-JP"}) {
      SCOPED_TRACE(key + " " + culture);
      const auto t = Text::LookupUserTemplate(key, culture);
      ASSERT_TRUE(t.has_value());
      EXPECT_FALSE(t->empty());
      EXPECT_EQ(Placeholders(*t), Placeholders(*en));
      // Every text formats with as many arguments as its English template names.
      std::vector<FormatArg> args(Placeholders(*en).size(), FormatArg("x"));
      // The arguments are as many as the distinct numbers, so a template with {0} and {2} but no
      // {1} would get two and fail here.
      EXPECT_TRUE(Utils::FormatComposite(*t, args).ok());
    }
  }
  EXPECT_EQ(without_text, exempt);
  // Pinned on purpose: adding or removing a user text means changing this number too.
  EXPECT_EQ(with_text, 229);
  EXPECT_EQ(kDiagTextIdCount, 322u);  // 321 texts and None
}

TEST_F(TextTest, ResultTextsByCultureWithFallbacks) {
  struct Case {
    const char* culture;
    const char* want;
  } cases[] = {
      {"en-US", "User is not logged in"},
      {"es-ES", "El usuario no ha iniciado sesión"},
      {"fr-FR", "L'utilisateur n'est pas connecté"},
      {"fr-fr", "L'utilisateur n'est pas connecté"},
      {"ja-JP", "ユーザーがログインしていません"},
      {"es-MX", "User is not logged in"},  // translations exist for es-ES itself only
      {"fr-CA", "User is not logged in"},
      {"de-DE", "User is not logged in"},
      {"", "User is not logged in"},  // invariant
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.culture);
    // The culture is passed in, so the one set by the fixture plays no part. The "fr-fr" row shows
    // that case does not matter in its name.
    EXPECT_EQ(Text::GetByKey("Result_UserNotLoggedIn", std::string_view(c.culture)), c.want);
  }
  Text::SetCurrentUICulture("ja-JP");
  EXPECT_EQ(Text::Get(UserTextId::Result_UnknownWithCode_Format, {"X"}), "予期しないエラー: X");
  // Falling back to English, as es-MX and de-DE did above, does not count as a missing text.
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(TextTest, MissingTextsGiveTheKeyAndWarnOncePerCulture) {
  EXPECT_EQ(Text::Get(UserTextId::None), "");
  EXPECT_EQ(Text::Diag(DiagTextId::None), "");
  // A blank key is treated like None: empty text and no warning.
  EXPECT_EQ(Text::GetByKey("  ", std::nullopt), "");
  EXPECT_TRUE(warnings_.empty());

  EXPECT_EQ(Text::Get(UserTextId::Result_BackupServerAccessDenied, {"ignored"}),
            "Result_BackupServerAccessDenied");
  // The same key in the same culture again: the key comes back, but the warning count stays at
  // one.
  EXPECT_EQ(Text::Get(UserTextId::Result_BackupServerAccessDenied),
            "Result_BackupServerAccessDenied");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0],
            "Missing localized text for key 'Result_BackupServerAccessDenied' in channel 'user' "
            "(culture 'en-US').");
  EXPECT_EQ(Text::GetByKey("Workspace_Status_UpdatingDirectoryHistory", std::string_view("")),
            "Workspace_Status_UpdatingDirectoryHistory");
  EXPECT_EQ(warnings_.back(),
            "Missing localized text for key 'Workspace_Status_UpdatingDirectoryHistory' in channel "
            "'user' (culture '').");
  // A value outside the enumeration has its number as its name, which then serves as the missing
  // key.
  EXPECT_EQ(Text::Get(static_cast<UserTextId>(99999)), "99999");
  EXPECT_EQ(Text::DiagByKey("NoSuchKey"), "NoSuchKey");
  // One warning each for the two exempt ids, 99999 and NoSuchKey.
  EXPECT_EQ(warnings_.size(), 4u);
}

TEST_F(TextTest, FormattingAndFormatFailures) {
  // No arguments: the template comes back with its braces.
  EXPECT_EQ(Text::Diag(DiagTextId::Common_Log_ClientFaulted), "Client faulted: {0} ({1})");
  EXPECT_EQ(Text::Diag(DiagTextId::Common_Log_ClientFaulted, {"1.2.3.4:5", "eof"}),
            "Client faulted: 1.2.3.4:5 (eof)");
  // Placeholder 1 with one argument: unchanged, warned once.
  EXPECT_EQ(Text::Diag(DiagTextId::Common_Log_ClientFaulted, {"a"}), "Client faulted: {0} ({1})");
  EXPECT_EQ(Text::Diag(DiagTextId::Common_Log_ClientFaulted, {"a"}), "Client faulted: {0} ({1})");
  ASSERT_EQ(warnings_.size(), 1u);
  // rfind from position 0 is a prefix test; the rest of the detail text is left open.
  EXPECT_EQ(warnings_[0].rfind("Failed to format localized text for key "
                               "'Common_Log_ClientFaulted' in channel 'diag' (culture 'en-US'). "
                               "Detail: Index",
                               0),
            0u);
  // Diagnostic texts use the invariant culture whatever the user's; user texts the user's.
  Text::SetCurrentUICulture("fr-FR");
  EXPECT_EQ(
      Text::Diag(DiagTextId::Workspace_Log_LoadedJsonDigestForRepositoryInSeconds, {"r", 1.5}),
      "Loaded json digest for repository r in 1.5 seconds");
  EXPECT_EQ(Text::Get(UserTextId::Workspace_Status_WaitingForFileServerPercent, {2.5}),
            "(2,5 %) En attente du serveur de fichiers");
}

TEST(CultureTest, FromLocaleNames) {
  // The encoding after '.' and the modifier after '@' are dropped and '_' becomes '-'.
  EXPECT_EQ(Text::CultureFromLocaleName("fr_FR.UTF-8"), "fr-FR");
  EXPECT_EQ(Text::CultureFromLocaleName("ja_JP@x"), "ja-JP");
  // The C and POSIX locales stand for the invariant culture, whose name is empty.
  EXPECT_EQ(Text::CultureFromLocaleName("C.UTF-8"), "");
  EXPECT_EQ(Text::CultureFromLocaleName("POSIX"), "");
  EXPECT_EQ(Text::ResolveUserCulture(std::string_view("es-ES")), "es-ES");
}

TEST(DiagLogTest, WritesCatalogueTextsThroughTheProcessLog) {
  // The process log is configured once: a test run in the same process before this one may
  // have done it, and then only the lines written from here on are this test's.
  const bool ours = !LogManager::Sink().path().has_value();
  const std::filesystem::path path = ours ? std::filesystem::temp_directory_path() /
                                                ("vscm_diag_" + std::to_string(::getpid())) /
                                                "VSCM.log"
                                          : *LogManager::Sink().path();
  if (ours) ASSERT_TRUE(LogManager::Configure(path.string(), false).ok());
  // If an earlier test configured the log for console only, its path is empty and the Configure
  // above succeeds without effect. There is then no file to read.
  if (LogManager::Sink().path() != path) GTEST_SKIP() << "the process log goes nowhere";
  std::error_code ignored;
  // The log may already hold lines of other tests; reading starts at this size to pass over them.
  const auto before = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
  const LogManager::AotLog& log = LogManager::GetLogger("[test]");
  // A null logger writes nothing: the expression below must match all the new text and has room
  // just for the WARN and ERROR lines.
  DiagLogExtensions::DiagError(nullptr, DiagTextId::Common_Log_ClientFaulted, {"a", "b"});
  DiagLogExtensions::DiagWarn(&log, DiagTextId::Common_Log_ClientFaulted, {"1.2.3.4:9", "eof"});
  log.ErrorFormat("{0} - {1}", {"Timeout", "f.txt"});
  std::ifstream in(path);
  in.seekg(static_cast<std::streamoff>(before));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(boost::regex_match(
      text.str(), boost::regex(" WARN \\S+ \\[test\\]: Client faulted: 1\\.2\\.3\\.4:9 "
                               "\\(eof\\)\nERROR \\S+ \\[test\\]: Timeout - f\\.txt\n")))
      << text.str();
  // A log that was configured elsewhere is not this test's to delete.
  if (ours) std::filesystem::remove_all(path.parent_path(), ignored);
}

}  // namespace
}  // namespace vscm
