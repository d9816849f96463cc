/*
 * Runs KeptClientCertificate::LoadOrCreateIn on temporary folders and compares SHA-256 thumbprints
 * to tell whether a certificate was reused or made anew. Each call to Thumbprint does a complete
 * load or creation, so repeated calls stand for successive commands sharing a folder. The state
 * they share is a pair of files, the certificate and the secret that opens it. The tests cover
 * first creation, simultaneous starts, damage to either file and a folder that does not exist.
 */
#include "foundation/files/kept_client_certificate.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

std::string Dir(const TempDir& dir) { return dir.path().string() + "/"; }

// Gives an empty string after recording a failure. Two failed calls would therefore compare equal,
// which is why callers also check for a length of 64.
std::string Thumbprint(const TempDir& dir) {
  auto kept = KeptClientCertificate::LoadOrCreateIn(Dir(dir));
  EXPECT_TRUE(kept.ok()) << kept.status().message();
  return kept.ok() ? (*kept)->Sha256Thumbprint() : "";
}

// Keeps the permission bits and drops the file type. A file that cannot be examined gives -1,
// which equals no mode, so a missing file fails the comparison.
int Mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

int CountAside(const TempDir& dir, std::string_view prefix) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

TEST(KeptClientCertificateTest, IsMadeOnceAs0600FilesAndReusedAfterwards) {
  TempDir dir;
  const std::string first = Thumbprint(dir);
  // SHA-256 has 32 bytes, written as two hex digits each.
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(Mode(dir / KeptClientCertificate::kFileName), 0600);
  EXPECT_EQ(Mode(dir / KeptClientCertificate::kSecretFileName), 0600);
  const std::string stored = ReadFile(dir / KeptClientCertificate::kFileName);
  EXPECT_EQ(Thumbprint(dir), first);
  EXPECT_EQ(Thumbprint(dir), first);
  // Reading it back does not rewrite it, and nothing else is left beside it.
  EXPECT_EQ(ReadFile(dir / KeptClientCertificate::kFileName), stored);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(KeptClientCertificateTest, ProcessesStartingTogetherAgreeOnOne) {
  TempDir dir;
  std::vector<std::future<std::string>> started;
  for (int i = 0; i < 6; ++i) {
    // The async policy forces a thread for each call; the default policy could defer them until
    // get() and run them one after another. Capturing dir by reference works because all futures
    // are collected before it goes out of scope.
    started.push_back(std::async(std::launch::async, [&dir] { return Thumbprint(dir); }));
  }
  std::vector<std::string> seen;
  for (auto& f : started) seen.push_back(f.get());
  // Compares with a fresh load, so the threads must agree with what ended up on disk and not only
  // with each other.
  for (const std::string& t : seen) EXPECT_EQ(t, Thumbprint(dir));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// An expired copy of a fresh certificate, signed again with its own key.
std::vector<uint8_t> ExpiredPkcs12(const std::string& secret) {
  auto fresh = Certificate::CreateSelfSigned("SelfSigned");
  EXPECT_TRUE(fresh.ok());
  X509* x = fresh->x509();
  // Both offsets count from now: valid from three days ago until one day ago.
  X509_gmtime_adj(X509_getm_notBefore(x), -3 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), -86400);
  // The dates are part of the signed data, so changing them makes the old signature wrong.
  // X509_sign returns the signature size, or 0 on failure.
  EXPECT_GT(X509_sign(x, fresh->private_key(), EVP_sha256()), 0);
  auto exported = fresh->ExportPkcs12(secret);
  EXPECT_TRUE(exported.ok());
  return exported.ok() ? std::move(exported).value() : std::vector<uint8_t>();
}

TEST(KeptClientCertificateTest, ADamagedOrExpiredOneIsMovedAsideAndMadeAnew) {
  struct Case {
    const char* Name;
    const char* Damaged;  // the file moved aside
    std::function<void(const TempDir&)> Damage;
  } cases[] = {
      {"garbage certificate", KeptClientCertificate::kFileName,
       [](const TempDir& d) { WriteFile(d / KeptClientCertificate::kFileName, "not PKCS#12"); }},
      {"empty certificate", KeptClientCertificate::kFileName,
       [](const TempDir& d) { WriteFile(d / KeptClientCertificate::kFileName, ""); }},
      {"secret replaced", KeptClientCertificate::kFileName,
       [](const TempDir& d) {
         // Long enough to be taken as a secret, but it does not open the stored certificate, so
         // the certificate is the file moved aside. In the next case the one-character secret is
         // itself rejected and moved.
         WriteFile(d / KeptClientCertificate::kSecretFileName, "another secret of some length");
       }},
      {"secret truncated", KeptClientCertificate::kSecretFileName,
       [](const TempDir& d) { WriteFile(d / KeptClientCertificate::kSecretFileName, "x"); }},
      {"expired", KeptClientCertificate::kFileName,
       [](const TempDir& d) {
         // Exported under the secret already in the folder, so the file opens normally and its
         // dates are the only reason to reject it.
         const auto bytes = ExpiredPkcs12(ReadFile(d / KeptClientCertificate::kSecretFileName));
         WriteFile(d / KeptClientCertificate::kFileName, std::string(bytes.begin(), bytes.end()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    // Creates both files first, giving Damage something to spoil and a thumbprint to differ from.
    const std::string before = Thumbprint(dir);
    c.Damage(dir);
    const std::string after = Thumbprint(dir);
    ASSERT_EQ(after.size(), 64u);
    EXPECT_NE(after, before);
    // The name continues after this prefix, so it is matched by its beginning. Exactly one match
    // means the damaged file was kept once and not deleted.
    EXPECT_EQ(CountAside(dir, std::string(c.Damaged) + ".corrupt-"), 1);
    EXPECT_EQ(Mode(dir / KeptClientCertificate::kFileName), 0600);
    // The new one is kept: the next command reads it back.
    EXPECT_EQ(Thumbprint(dir), after);
  }
}

TEST(KeptClientCertificateTest, AFolderThatCannotKeepItStillGivesACertificate) {
  TempDir dir;
  const auto missing = dir / "no" / "such" / "folder";
  auto kept = KeptClientCertificate::LoadOrCreateIn(missing.string() + "/");
  ASSERT_TRUE(kept.ok()) << kept.status().message();
  EXPECT_TRUE((*kept)->has_private_key());
  // The certificate is then held in memory only: the call must not create the folder chain to
  // store it.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace vscm
