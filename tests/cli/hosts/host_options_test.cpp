// The hosts' option checks, in their order and with their messages, and the defaults they fill
// in from the data directory.
#include "cli/hosts/host_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fileserver/storage/file_server_storage.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/uid.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// The trailing slash belongs to the value: the defaults expected below, such as
// "/data/VorlenSCM/Servers", contain it just once.
const std::string kData = "/data/VorlenSCM/";

TEST(HostOptionsTest, HostServerDefaultsAndOptions) {
  HostServerSettings s;
  std::string error;
  // Only the command word is given, so every field checked below must come from the defaults.
  ASSERT_TRUE(ParseHostServerOptions(ParsedArgs::Parse({"host-server"}), kData, &s, &error));
  EXPECT_EQ(s.name, "VORLEN");
  EXPECT_EQ(s.server_port, 8666);
  EXPECT_EQ(s.default_fs_port, 8667);
  EXPECT_EQ(s.server_location, "/data/VorlenSCM/Servers");
  EXPECT_EQ(s.default_fs_location, "/data/VorlenSCM/FileServers");

  // The same settings object is parsed into again, so values of the first parse must be replaced,
  // not merely filled in where empty. The padded values also show that blanks around a name or a
  // number are trimmed.
  ASSERT_TRUE(ParseHostServerOptions(
      ParsedArgs::Parse({"--servername: S1 ", "--serverport: +9000 ", "--defaultfsport:9001",
                         "--serverlocation:/srv/a/../b", "--defaultfslocation:rel",
                         "--serverport:"}),
      kData, &s, &error));
  EXPECT_EQ(s.name, "S1");
  // The option is given twice, first as "+9000" and then blank. The last one decides, and being
  // blank it leads to the default 8666 rather than back to 9000.
  EXPECT_EQ(s.server_port, 8666);  // the blank last value counts as not given
  EXPECT_EQ(s.default_fs_port, 9001);
  // The ".." is resolved in the text of the path: "/srv/a/../b" becomes "/srv/b", although no such
  // folder has to exist.
  EXPECT_EQ(s.server_location, "/srv/b");
  // A relative location is taken from the current working directory, not from the data directory.
  EXPECT_EQ(s.default_fs_location, (std::filesystem::current_path() / "rel").string());
}

TEST(HostOptionsTest, HostServerRefusals) {
  // Shared by the port cases: 0 and 65536 lie just outside the range, -5 is below it, "abc" is no
  // number, and "80x" must not be read as 80 with the rest ignored.
  const std::string serverport =
      "Invalid option value: serverport must be an integer between 1 and 65535";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--serverport:0"}, serverport},
      {{"--serverport:65536"}, serverport},
      {{"--serverport:abc"}, serverport},
      {{"--serverport:-5"}, serverport},
      {{"--serverport:80x"}, serverport},
      {{"--defaultfsport:70000", "--serverport:0"}, serverport},  // serverport is checked first
      {{"--defaultfsport:0"},
       "Invalid option value: defaultfsport must be an integer between 1 and 65535"},
      {{"--servername:.."}, "Invalid option value: servername (not usable as a folder name)"},
      {{"--servername:a/../../b"},
       "Invalid option value: servername (not usable as a folder name)"},
      {{"--servername:name."}, "Invalid option value: servername (not usable as a folder name)"},
  };
  // Each case starts with fresh settings, so no refusal can depend on what an earlier case left
  // behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    HostServerSettings s;
    std::string error;
    EXPECT_FALSE(ParseHostServerOptions(ParsedArgs::Parse(c.args), kData, &s, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(HostOptionsTest, HostFileServerRefusalsInOrder) {
  testing_util::TempDir dir;
  const std::string missing_pfx = (dir / "missing.pfx").string();
  // A complete set of the required options, valid on its own, so that a case built from it can
  // only be refused for the option it adds.
  const std::vector<std::string> base{"--server:h:8666", "--fsname:fs1", "--fspass:pw"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The cases also fix the order of the checks. The second one has a blank server and no fspass at
  // all, yet it must report the server, which shows both that blank counts as missing and that
  // server is checked before fspass.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--fsname:fs1", "--fspass:pw"}, "Missing required option: server"},
      {{"--server: ", "--fsname:fs1"}, "Missing required option: server"},
      {{"--server:h:1", "--fspass:pw"}, "Missing required option: fsname"},
      {{"--server:h:1", "--fsname:fs1"}, "Missing required option: fspass"},
      {{"--server:h:1", "--fsname:.", "--fspass:pw"},
       "Invalid option value: fsname (not usable as a folder name)"},
      {{"--server:h:1", "--fsname:fs.", "--fspass:pw"},
       "Invalid option value: fsname (not usable as a folder name)"},
      {with({"--port:0"}), "Invalid option value: port must be an integer between 1 and 65535"},
      {with({"--trustedservercert:maybe"}),
       "Invalid boolean value for: trustedservercert (expected true/false or 1/0)"},
      {with({"--certthumbprint:AB", "--certpfx:x.pfx"}),
       "Invalid options: use either certthumbprint or certpfx/certpfxpwd (not both)"},
      {with({"--certthumbprint:AB", "--certpfxpwd:pw"}),
       "Invalid options: use either certthumbprint or certpfx/certpfxpwd (not both)"},
      {with({"--certpfx:x.pfx"}),
       "Invalid options: certpfx and certpfxpwd must be provided together"},
      {with({"--certpfxpwd:pw"}),
       "Invalid options: certpfx and certpfxpwd must be provided together"},
  };
  for (const Case& c : cases) {
    // Traced by message, since several cases begin with the same arguments.
    SCOPED_TRACE(c.error);
    HostFileServerSettings s;
    std::string error;
    EXPECT_FALSE(ParseHostFileServerOptions(ParsedArgs::Parse(c.args), kData, &s, &error));
    EXPECT_EQ(error, c.error);
  }
  // Kept out of the table because the text after the prefix comes from the failed load, so only
  // the start of the message is compared. Both pfx options are given, so the pairing check passes
  // and the missing file is what stops the parse.
  HostFileServerSettings s;
  std::string error;
  EXPECT_FALSE(ParseHostFileServerOptions(
      ParsedArgs::Parse(with({"--certpfx:" + missing_pfx, "--certpfxpwd:pw"})), kData, &s, &error));
  EXPECT_TRUE(error.starts_with("Failed to load certificate from pfx: ")) << error;
}

TEST(HostOptionsTest, HostFileServerCertificatesAndTrust) {
  testing_util::TempDir dir;
  HostFileServerSettings s;
  std::string error;
  // No thumbprint: the server must present a trusted chain whatever the option says.
  ASSERT_TRUE(ParseHostFileServerOptions(
      ParsedArgs::Parse({"--server: h:8666 ", "--fsname: fs1 ", "--fspass:\" pw \"",
                         "--trustedservercert:false"}),
      kData, &s, &error))
      << error;
  EXPECT_EQ(s.server, "h:8666");
  EXPECT_EQ(s.name, "fs1");
  // The quotes are removed but the blanks inside them stay, unlike the server and the name above,
  // which are trimmed.
  EXPECT_EQ(s.password, " pw ");  // used as given
  EXPECT_EQ(s.port, 8669);
  EXPECT_EQ(s.path, "/data/VorlenSCM/FileServers");
  EXPECT_TRUE(s.require_trusted_server_certificate);
  // Nothing configured: the parse writes nothing; the node's own certificate comes later.
  EXPECT_TRUE(s.certificate_generated);
  // A null certificate together with the flag above is the state a parse leaves for
  // LoadOrCreateHostFileServerCertificate to complete; a caller has to run that step before it can
  // use the certificate.
  EXPECT_EQ(s.certificate, nullptr);

  // A real certificate is exported under a password and written to disk, so that the parse below
  // has to open the file with certpfxpwd and the result can be compared by thumbprint.
  auto pfx = Certificate::CreateSelfSigned("fs1");
  ASSERT_TRUE(pfx.ok());
  const auto bytes = pfx->ExportPkcs12("pfx-pw");
  ASSERT_TRUE(bytes.ok());
  testing_util::WriteFile(
      dir / "client.pfx",
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // A new object, so the port, trust flag and certificate checked below cannot be left over from
  // the first parse.
  HostFileServerSettings t;
  ASSERT_TRUE(ParseHostFileServerOptions(
      ParsedArgs::Parse({"--server:h:8666", "--fsname:fs1", "--fspass:pw", "--port:9100",
                         "--servercertthumbprint: AB:CD ",
                         "--certpfx:" + (dir / "client.pfx").string(), "--certpfxpwd:pfx-pw"}),
      kData, &t, &error))
      << error;
  EXPECT_EQ(t.port, 9100);
  EXPECT_EQ(t.server_thumbprint, "AB:CD");
  // Giving a server thumbprint turns the requirement for a trusted chain off, even though
  // trustedservercert is not among the options here.
  EXPECT_FALSE(t.require_trusted_server_certificate);
  EXPECT_FALSE(t.certificate_generated);
  ASSERT_NE(t.certificate, nullptr);
  EXPECT_EQ(t.certificate->Sha256Thumbprint(), pfx->Sha256Thumbprint());
  // A configured certificate wins: nothing is made or stored for it.
  ASSERT_TRUE(LoadOrCreateHostFileServerCertificate(&t, &error)) << error;
  EXPECT_EQ(t.certificate->Sha256Thumbprint(), pfx->Sha256Thumbprint());
}

// The node's own certificate survives a restart, so peers that pinned it keep trusting it; it
// and its secret are protected files that the node's storage never offers as content.
TEST(HostOptionsTest, HostFileServerKeepsItsOwnCertificateAcrossStarts) {
  testing_util::TempDir dir;
  const ParsedArgs args = ParsedArgs::Parse(
      {"--server:h:8666", "--fsname:fs1", "--fspass:pw", "--path:" + (dir / "nodes").string()});
  // Stands for one start of the node: parse, then load or create. The settings are local to the
  // call, so the only thing that carries over from one start to the next is what lies under the
  // "nodes" folder.
  auto start = [&] {
    HostFileServerSettings s;
    std::string error;
    EXPECT_TRUE(ParseHostFileServerOptions(args, kData, &s, &error)) << error;
    EXPECT_TRUE(LoadOrCreateHostFileServerCertificate(&s, &error)) << error;
    return s.certificate ? s.certificate->Sha256Thumbprint() : std::string();
  };
  const std::string first = start();
  // Without this check, two starts that both failed to give a certificate would return two empty
  // strings and pass the comparison below as equal.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(start(), first);
  // The node's files lie in a folder named after fsname, below the folder given as path.
  const std::filesystem::path node = dir / "nodes" / "fs1";
  for (const char* name : {"ServerCertificate.pfx", "keys.passphrase"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((node / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Opened on the same folder that the starts above wrote to, so both protected files are really
  // there when the storage is asked for them.
  FileServerStorage storage(FileServerStorage::BasePathFor((dir / "nodes").string(), "fs1"), "fs1");
  storage.Open(nullptr);
  for (const char* name : {"servercertificate.pfx", "keys.passphrase"}) {
    // The lookup goes by an ID made from the name, here in lower case although the file on disk is
    // "ServerCertificate.pfx".
    EXPECT_FALSE(storage.FindStoredFile(Utils::GenerateUID(name)).has_value()) << name;
  }
  // A damaged file gives way to a new certificate, which is then kept in its turn.
  testing_util::WriteFile(node / "ServerCertificate.pfx", "damaged");
  // The checks inside the lambda apply here too: a damaged file must not make the start fail or
  // report an error.
  const std::string replaced = start();
  EXPECT_NE(replaced, first);
  // Only a replacement that was written back to disk can give the same thumbprint again; one kept
  // in memory would differ on this start.
  EXPECT_EQ(start(), replaced);
}

}  // namespace
}  // namespace vscm
