// Loading records: the request, the helper's connection settings, the loaded workspace's
// description and the written-only load result.
#include "helper/records/load_workspace_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using helper_golden::WrittenOnly;
using testing::ReadJson;
using testing::WriteJson;

// A link with all four members filled, shared by several rows. UID is text, so the largest
// unsigned 64-bit value is written in quotes and no reader has to hold it as a number.
LoadWorkspaceResult::RepositoryLinkDesc Link() {
  LoadWorkspaceResult::RepositoryLinkDesc link;
  link.UID = "18446744073709551615";
  link.WorkspacePath = "/";
  link.Repository = "Game";
  link.Branch = "main";
  return link;
}

// The rows pair a sparse record with a full one where both matter: the sparse one shows which
// members are left out, and the full one fixes the names and order of the members in the text.
TEST(LoadWorkspaceRecordsTest, GoldenTable) {
  helper_golden::ExpectGoldenTable({
      Golden<LoadWorkspaceRequest>(
          "LoadWorkspaceRequest", [](auto& r) { r.Workspace = "ws1"; }, R"({"Workspace":"ws1"})"),
      Golden<LoadWorkspaceRequest>(
          "LoadWorkspaceRequest",
          [](LoadWorkspaceRequest& r) {
            r.ServerAddress = "localhost:8668";
            r.Username = "ann";
            r.Password = "pw";
            r.Workspace = "ws1";
            // The three flags of this record are set to true because false is left out, as the row
            // above shows with only Workspace in its text.
            r.ServerMustProvideTrustedCertificate = true;
            r.ServerCertificateSha256Thumbprint = "AB";
            r.ClientCertificateThumbprint = "CD";
            r.ClientCertificatePFX = "/c.pfx";
            // An empty string is a value and is written as "". Only a string that was never set is
            // left out, so the two stay distinct after reading.
            r.ClientCertificatePFXPwd = "";
            r.RefreshAfterLoad = true;
            r.AutoReconcile = true;
            r.InitializationProfile = "p";
          },
          R"({"ServerAddress":"localhost:8668","Username":"ann","Password":"pw",)"
          R"("Workspace":"ws1","ServerMustProvideTrustedCertificate":true,)"
          R"("ServerCertificateSha256Thumbprint":"AB","ClientCertificateThumbprint":"CD",)"
          R"("ClientCertificatePFX":"/c.pfx","ClientCertificatePFXPwd":"","RefreshAfterLoad":true,)"
          R"("AutoReconcile":true,"InitializationProfile":"p"})"),
      Golden<WorkspaceHelperParameters>("Parameters", nullptr,
                                        R"({"CertReference":{},"BindingExpiration":12})",
                                        R"({"CertReference":{},"BindingExpiration":12})"),
      Golden<WorkspaceHelperParameters>(
          "Parameters",
          [](WorkspaceHelperParameters& p) {
            p.ServerAddress = "h:1";
            p.Workspace = "ws1";
            p.Username = "ann";
            p.Password = "pw";
            p.ServerMustProvideTrustedCertificate = true;
            p.ServerCertificateSha256Thumbprint = "AB";
            // The constructor already supplies the certificate reference, so it can be used
            // without creating one. The source is written as its number, here 2, and not as a
            // name.
            p.CertReference->CertificateSource = CertificateReference::Source::Store;
            p.CertReference->CertificateStoreThumbprint = "CD";
            p.BindingName = "b";
            // A negative expiration is written and read back unchanged; no range is applied to it.
            p.BindingExpiration = -3;
          },
          R"({"ServerAddress":"h:1","Workspace":"ws1","Username":"ann","Password":"pw",)"
          R"("ServerMustProvideTrustedCertificate":true,"ServerCertificateSha256Thumbprint":"AB",)"
          R"("CertReference":{"CertificateSource":2,"CertificateStoreThumbprint":"CD"},)"
          R"("BindingName":"b","BindingExpiration":-3})",
          R"({"CertReference":{},"BindingExpiration":12})"),
      Golden<LoadWorkspaceResult::WorkspaceDesc>(
          "LoadedWorkspaceDesc",
          [](LoadWorkspaceResult::WorkspaceDesc& d) {
            d.Name = "ws1";
            d.WorkspacePath = "/w";
            d.ServerName = "srv";
            d.ServerGUID = "g";
            d.Username = "ann";
            d.RepositoryLinks->push_back(Link());
            // An untouched link keeps its place in the list as {}. Leaving out defaults applies to
            // the members of a record, not to the elements of a list.
            d.RepositoryLinks->emplace_back();
          },
          R"({"Name":"ws1","WorkspacePath":"/w","ServerName":"srv","ServerGUID":"g",)"
          R"("Username":"ann","RepositoryLinks":[{"UID":"18446744073709551615",)"
          R"("WorkspacePath":"/","Repository":"Game","Branch":"main"},{}]})",
          R"({"RepositoryLinks":[]})"),
      Golden<LoadWorkspaceResult::RepositoryLinkDesc>(
          "RepositoryLinkDesc", [](auto& l) { l = Link(); },
          R"({"UID":"18446744073709551615","WorkspacePath":"/","Repository":"Game",)"
          R"("Branch":"main"})"),
      WrittenOnly<LoadWorkspaceResult>(
          "LoadWorkspaceResult",
          [] {
            // A failed result still carries a description, whose only content is the empty list of
            // links. The code is written as an unsigned number.
            return LoadWorkspaceResult(ResultCode::InvalidParameters, "No workspace was specified");
          },
          R"({"Description":{"RepositoryLinks":[]},"Code":2214592512,)"
          R"("Msg":"No workspace was specified"})"),
      WrittenOnly<LoadWorkspaceResult>(
          "LoadWorkspaceResult",
          [] {
            // Ok is the default code and there is no message, so neither Code nor Msg appears in
            // the text. A reader has to take a missing code as success.
            LoadWorkspaceResult r(ResultCode::Ok, std::nullopt);
            r.Description->Name = "ws1";
            r.Description->RepositoryLinks->push_back(Link());
            // The empty second argument stays in the list, which keeps the position of each
            // argument.
            r.MsgArgs = MsgArgList{"a", ""};
            return r;
          },
          R"({"Description":{"Name":"ws1","RepositoryLinks":[{"UID":"18446744073709551615",)"
          R"("WorkspacePath":"/","Repository":"Game","Branch":"main"}]},"MsgArgs":["a",""]})"),
  });
}

// Covers the values that do not survive a round trip. A member that is left out on writing takes
// the constructor's value on reading, which need not be the value that was written.
TEST(LoadWorkspaceRecordsTest, MembersAtTheirDefaultReadBackAsTheInitialValues) {
  // A zero expiration is left out, so it reads back as the initial 12.
  WorkspaceHelperParameters p;
  p.BindingExpiration = 0;
  // Without the reset the text would still hold "CertReference":{}, since an empty reference is
  // written while a missing one is left out.
  p.CertReference.reset();
  EXPECT_EQ(WriteJson(p), "{}");
  const auto back = ReadJson<WorkspaceHelperParameters>(WriteJson(p));
  EXPECT_EQ(back.BindingExpiration, 12);
  // The reference was null when written, yet it is back after reading, because the constructor
  // makes one and the text says nothing against it.
  EXPECT_EQ(back.CertReference->CertificateSource, CertificateReference::Source::None);
  // An explicit null does clear the reference. The lower-case name also shows that it is matched
  // without regard to case.
  EXPECT_FALSE(ReadJson<WorkspaceHelperParameters>(R"({"certreference":null})").CertReference);

  LoadWorkspaceResult::WorkspaceDesc d;
  // The list of links follows the same rule: a missing list writes nothing, and it takes a null in
  // the text to read one back as missing.
  d.RepositoryLinks.reset();
  EXPECT_EQ(WriteJson(d), "{}");
  EXPECT_FALSE(ReadJson<LoadWorkspaceResult::WorkspaceDesc>(R"({"RepositoryLinks":null})")
                   .RepositoryLinks.has_value());
  // A list of links that holds a null fails as a whole.
  testing::ExpectReadFails<LoadWorkspaceResult::WorkspaceDesc>(R"({"RepositoryLinks":[null]})");
  // A flag accepts true or false only; the number 1 is not converted.
  testing::ExpectReadFails<LoadWorkspaceRequest>(R"({"RefreshAfterLoad":1})");
}

}  // namespace
}  // namespace vscm
