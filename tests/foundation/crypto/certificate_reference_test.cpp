/*
 * Exercises a certificate reference as JSON, as a pointer to a file and as a thumbprint looked up
 * in a store directory. The tests share one self-signed certificate, while each gets a fresh
 * temporary directory for its exports and store. A load returns an empty optional on failure and
 * leaves the reason in the reference's LoadError, so the tests reuse one reference, change a field
 * and check both results. The store test depends on its order: it looks before the store exists,
 * adds the certificate, then disturbs the directory and looks again.
 */
#include "foundation/crypto/certificate_reference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "foundation/json/json_text.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

class CertificateReferenceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cert_ = std::make_unique<Certificate>(std::move(Certificate::CreateSelfSigned("Ref")).value());
  }
  // Releases the key at the end of the suite instead of leaving it to static destruction.
  static void TearDownTestSuite() { cert_.reset(); }
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vscm-ref-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the string's writable buffer.
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::unique_ptr<Certificate> cert_;  // one RSA key for the suite: generating keys is slow
  fs::path dir_;
};
std::unique_ptr<Certificate> CertificateReferenceTest::cert_;

TEST_F(CertificateReferenceTest, JsonFormKeepsMemberOrderAndDropsTheLoadError) {
  CertificateReference ref;
  ref.CertificateSource = CertificateReference::Source::File;
  ref.CertificateFileLocation = "/c/a.pfx";
  ref.CertificateFilePassword = "pw";
  ref.LoadError = "not stored";
  // Comparing the whole text pins the member order and the numeric enum form (File is 1). It also
  // shows that the unset thumbprint and the filled LoadError are both left out.
  EXPECT_EQ(*Utils::SerializeJson(ref),
            R"({"CertificateSource":1,"CertificateFileLocation":"/c/a.pfx",)"
            R"("CertificateFilePassword":"pw"})");
  auto back = Utils::DeserializeJson<CertificateReference>(
      R"({"CertificateSource":2,"CertificateStoreThumbprint":"AB"})");
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ((*back)->CertificateSource, CertificateReference::Source::Store);
  EXPECT_EQ((*back)->CertificateStoreThumbprint, "AB");
}

TEST_F(CertificateReferenceTest, LoadsFilesAndReportsFailures) {
  auto p12 = cert_->ExportPkcs12("pw");
  ASSERT_TRUE(p12.ok());
  // The upper-case extension checks that PKCS#12 files are recognised whatever the case of their
  // suffix.
  std::ofstream(dir_ / "c.P12", std::ios::binary)
      .write(reinterpret_cast<const char*>(p12->data()), static_cast<std::streamsize>(p12->size()));
  std::ofstream(dir_ / "c.pem") << cert_->ExportPem();

  CertificateReference ref;
  ref.CertificateSource = CertificateReference::Source::File;
  ref.CertificateFileLocation = (dir_ / "c.P12").string();
  ref.CertificateFilePassword = "pw";
  auto loaded = ref.LoadX509Certificate();
  ASSERT_TRUE(loaded.has_value()) << ref.LoadError;
  EXPECT_TRUE(loaded->has_private_key());
  EXPECT_TRUE(ref.LoadError.empty());

  // The password "pw" is still set here and must not stop a PEM file from loading. The PEM export
  // carries no key, hence has_private_key() is false.
  ref.CertificateFileLocation = (dir_ / "c.pem").string();
  loaded = ref.LoadX509Certificate();
  ASSERT_TRUE(loaded.has_value()) << ref.LoadError;
  EXPECT_FALSE(loaded->has_private_key());

  ref.CertificateFileLocation = (dir_ / "missing.pfx").string();
  EXPECT_FALSE(ref.LoadX509Certificate().has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test; the text after
  // the prefix is left open.
  EXPECT_EQ(ref.LoadError.rfind(
                "Failed to load certificate from file '" + *ref.CertificateFileLocation + "'. ", 0),
            0u)
      << ref.LoadError;

  // A wrong password fails without the password showing in the error.
  ref.CertificateFileLocation = (dir_ / "c.P12").string();
  ref.CertificateFilePassword = "Secret-Wrong-Pass";
  EXPECT_FALSE(ref.LoadX509Certificate().has_value());
  EXPECT_EQ(ref.LoadError.find("Secret-Wrong-Pass"), std::string::npos);

  // With no source chosen, nothing is loaded and that is not an error: the stale "old" text must
  // be cleared.
  CertificateReference none;
  none.LoadError = "old";
  EXPECT_FALSE(none.LoadX509Certificate().has_value());
  EXPECT_TRUE(none.LoadError.empty());
}

TEST_F(CertificateReferenceTest, StoreFindsBySha1Thumbprint) {
  CertificateStore store(dir_ / "Certificates");
  CertificateReference ref;
  ref.CertificateSource = CertificateReference::Source::Store;
  ref.CertificateStoreThumbprint = cert_->Sha1Thumbprint();
  // A store that does not exist yet holds nothing.
  EXPECT_FALSE(ref.LoadX509Certificate(&store).has_value());
  EXPECT_EQ(ref.LoadError, "Failed to load certificate from the store (Thumbprint=" +
                               cert_->Sha1Thumbprint() + "'");

  ASSERT_TRUE(store.Add(*cert_).ok());
  struct stat st {};
  ASSERT_EQ(stat((store.directory() / (cert_->Sha1Thumbprint() + ".pem")).c_str(), &st), 0);
  // The mask drops the file type bits. The entry must be readable and writable by its owner alone,
  // because it holds the private key, as the lookup below confirms.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Unrelated and damaged files are skipped; a certificate under another name is still found.
  std::ofstream(store.directory() / "junk.pem") << "-----BEGIN CERTIFICATE-----\nxx\n";
  // Both the name and the extension change, so the lookup can succeed only by reading the
  // certificate, not by building a file name from the thumbprint.
  fs::rename(store.directory() / (cert_->Sha1Thumbprint() + ".pem"),
             store.directory() / "renamed.crt");

  std::string lower = cert_->Sha1Thumbprint();
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ref.CertificateStoreThumbprint = lower;
  auto found = ref.LoadX509Certificate(&store);
  ASSERT_TRUE(found.has_value()) << ref.LoadError;
  EXPECT_EQ(found->Sha256Thumbprint(), cert_->Sha256Thumbprint());
  EXPECT_TRUE(found->has_private_key());

  // A missing thumbprint gives a different message from one that is not found, and again only its
  // prefix is fixed.
  ref.CertificateStoreThumbprint = std::nullopt;
  EXPECT_FALSE(ref.LoadX509Certificate(&store).has_value());
  EXPECT_EQ(ref.LoadError.rfind(
                "Exception while trying to load certificate from the store (Thumbprint='). ", 0),
            0u)
      << ref.LoadError;
}

}  // namespace
}  // namespace vscm
