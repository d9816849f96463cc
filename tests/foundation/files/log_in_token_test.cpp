/*
 * Saves a login token and loads it back through Utils, with the application data folder redirected
 * to a temporary directory. The fixture supplies a derived key and a file-based certificate
 * reference for the tests to store. SaveLogInToken writes the file named token, and
 * LoadFromLogInToken returns the token itself while filling a separate LogInTokenContents with the
 * usable values. The tests check file protection, expiry, the tie between certificate and machine
 * name, and the JSON form beneath the encryption.
 */
#include "foundation/files/log_in_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/files/application_data_path.h"
#include "foundation/json/json_text.h"
#include "foundation/net/machine_name.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

class LogInTokenTest : public ::testing::Test {
 protected:
  // The folder override must come first, since saving and loading take no path and would otherwise
  // use the real application data.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride(dir_.path().string(), &error)) << error;
    key_ = *Crypto::GenerateVorlenKey("secret");
    certificate_.CertificateSource = CertificateReference::Source::File;
    certificate_.CertificateFileLocation = "/home/alice/client.pfx";
    certificate_.CertificateFilePassword = "pfx-password";
  }
  // The machine name override is global to the process, so it is cleared even for tests that never
  // set it or that stop at a failed assertion.
  void TearDown() override { Utils::internal::SetMachineNameOverride(std::nullopt); }

  testing_util::TempDir dir_;
  VorlenKey key_;
  CertificateReference certificate_;
};

TEST_F(LogInTokenTest, RoundTripsAsAProtectedFile) {
  // Taken before saving, as the lower bound for the expiry checked at the end.
  const int64_t before = DateTime::UtcNow().ticks;
  ASSERT_TRUE(Utils::SaveLogInToken("srv:8666", "alice", key_, true, &certificate_, "Main",
                                    "0b6f6d3e-6c1e-4a39-9b8e-1d2c3b4a5f60", "AB12"));
  const auto path = dir_ / "token";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Encrypted as a whole: no member name or secret is readable in the file.
  const std::string stored = testing_util::ReadFile(path);
  EXPECT_EQ(stored.find("alice"), std::string::npos);
  EXPECT_EQ(stored.find("pfx-password"), std::string::npos);

  LogInTokenContents out;
  auto token = Utils::LoadFromLogInToken(&out);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(out.endpoint, "srv:8666");
  EXPECT_EQ(out.user, "alice");
  ASSERT_TRUE(out.key.has_value());
  // The derived bytes are compared, as these are what a later login needs in place of the
  // password.
  EXPECT_EQ(out.key->DerivedBytes, key_.DerivedBytes);
  EXPECT_TRUE(out.must_provide_trusted_certificate);
  EXPECT_EQ(out.thumbprint, "AB12");
  ASSERT_TRUE(out.certificate.has_value());
  EXPECT_EQ(out.certificate->CertificateFileLocation, "/home/alice/client.pfx");
  EXPECT_EQ(out.certificate->CertificateFilePassword, "pfx-password");
  EXPECT_EQ(token->ServerName, "Main");
  // TimeStamp holds the expiry, not the time of saving. The clock read before saving and again
  // here, each plus the lifetime, brackets it without needing an exact time.
  EXPECT_GE(token->TimeStamp, before + Utils::kLogInTokenLifetimeTicks);
  EXPECT_LE(token->TimeStamp, DateTime::UtcNow().ticks + Utils::kLogInTokenLifetimeTicks);
}

TEST_F(LogInTokenTest, AnotherMachineGetsEverythingButTheCertificate) {
  ASSERT_TRUE(Utils::SaveLogInToken("srv:8666", "alice", key_, false, &certificate_, "Main", "guid",
                                    "AB12"));
  // Set after saving, so the token is written under the real machine name and read under another
  // one.
  Utils::internal::SetMachineNameOverride("another-machine");
  LogInTokenContents out;
  ASSERT_TRUE(Utils::LoadFromLogInToken(&out).has_value());
  EXPECT_EQ(out.endpoint, "srv:8666");
  EXPECT_EQ(out.user, "alice");
  EXPECT_TRUE(out.key.has_value());
  EXPECT_EQ(out.thumbprint, "AB12");
  // Loading still succeeds; only the certificate is withheld.
  EXPECT_FALSE(out.certificate.has_value());
}

TEST_F(LogInTokenTest, JsonFormWithoutCertificateAndMissingFile) {
  LogInTokenContents out;
  // Without a file the result is empty and the output keeps its blank values.
  EXPECT_FALSE(Utils::LoadFromLogInToken(&out).has_value());
  EXPECT_EQ(out.endpoint, "");
  EXPECT_FALSE(out.key.has_value());

  // A fixed expiry, the Unix epoch in ticks, makes the JSON text predictable. The null certificate
  // must leave its member out entirely.
  LogInToken token = Utils::CreateLogInToken("srv:8666", "alice", key_, false, nullptr,
                                             kUnixEpochTicks,
                                             "Main", std::nullopt, std::nullopt);
  auto json = Utils::SerializeJson(token);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->find("ClientCertificate"), std::string::npos) << *json;
  // One search across several members also pins their order.
  EXPECT_NE(
      json->find("\"Endpoint\":\"srv:8666\",\"ServerName\":\"Main\",\"User\":\"alice\",\"k\":"),
      std::string::npos)
      << *json;
  // The expiry is stored as a number of ticks.
  EXPECT_NE(json->find("\"TimeStamp\":621355968000000000}"), std::string::npos) << *json;
}

}  // namespace
}  // namespace vscm
