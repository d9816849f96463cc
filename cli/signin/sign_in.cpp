/*
 * Merges the saved login token, the command line and the environment into one working state,
 * settles how the server's certificate is to be checked, logs in and writes the outcome back for
 * the next run. Order matters: later sources overwrite earlier ones, and the password fallbacks
 * apply only while no key was found. The token and the session store are saved only after the
 * login answered Ok. Logout works on the data directory alone and needs no client.
 */
#include "cli/signin/sign_in.h"

#include <cstdlib>
#include <filesystem>

#include "cli/console/console.h"
#include "cli/signin/oidc_sign_in.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/kept_client_certificate.h"
#include "foundation/files/log_in_token.h"
#include "protocol/client/vorlen_client.h"

namespace vscm::SignIn {

namespace {

using ArgText::EqualsIgnoreCase;
using ArgText::Trim;

// The working values of one sign-in.
struct SignInState {
  std::string endpoint;
  std::string user;
  // Empty until the saved token, an option, the environment, a prompt or the default password
  // supplies it.
  std::optional<VorlenKey> key;
  bool trusted_chain = false;
  // While this is set no accept callback is installed; Login gets the value to check against.
  std::optional<std::string> expected_thumbprint;
  bool thumbprint_option_given = false;
  bool accept_without_asking = false;
  std::optional<CertificateReference> certificate_reference;
  std::shared_ptr<const Certificate> certificate;
};

// Answers null when the reference yields no certificate, which the sign-in later treats like
// having named none.
std::shared_ptr<const Certificate> LoadCertificate(CertificateReference& reference) {
  std::optional<Certificate> loaded = reference.LoadX509Certificate();
  if (!loaded.has_value()) return nullptr;
  return std::make_shared<const Certificate>(std::move(*loaded));
}

// Steps 1 to 8: the saved binding, then the options over it.
SignInState MergeBindingAndOptions(const ParsedArgs& parsed, bool confirm) {
  SignInState s;
  LogInTokenContents saved;
  if (Utils::LoadFromLogInToken(&saved).has_value()) {
    s.endpoint = saved.endpoint;
    s.user = saved.user;
    s.key = saved.key;
    s.trusted_chain = saved.must_provide_trusted_certificate;
    s.expected_thumbprint = saved.thumbprint;
    if (saved.certificate.has_value() &&
        saved.certificate->CertificateSource != CertificateReference::Source::None) {
      // The reference is kept beside the loaded certificate because the reference is what
      // SaveLogInToken is given at the end.
      s.certificate_reference = saved.certificate;
      s.certificate = LoadCertificate(*s.certificate_reference);
    }
  }
  if (auto server = parsed.GetNonBlank("server")) s.endpoint = *server;
  if (auto user = parsed.GetNonBlank("user")) {
    // The comparison is exact: with "ann" saved, --user:ann keeps her key, while "bob" and also
    // "Ann" drop it. This has to run before the password sources, or it would discard a key just
    // derived for the new user.
    if (!s.user.empty() && s.user != *user) {
      s.key.reset();  // another user's key and certificate are not ours
      s.certificate.reset();
    }
    s.user = *user;
  }
  // --pass wins over VSCM_PASSWORD, and either one replaces a saved key. An empty variable counts
  // as unset.
  if (auto pass = parsed.GetNonBlank("pass")) {
    s.key = Crypto::GenerateVorlenKey(*pass);
  } else if (const char* env = std::getenv("VSCM_PASSWORD"); env != nullptr && *env != '\0') {
    // The environment keeps the password off the command line, where every user can read it.
    s.key = Crypto::GenerateVorlenKey(std::string_view(env));
  }
  bool trusted = false;
  // The saved setting is overwritten only when TryGetBool answers true; otherwise it stands.
  if (parsed.TryGetBool("trustedservercert", false, &trusted)) s.trusted_chain = trusted;
  if (auto thumbprint = parsed.GetNonBlank("servercertthumbprint")) {
    s.thumbprint_option_given = true;
    // The word "accept" is a keyword only on login. Dropping the saved thumbprint here is what
    // lets the accept callback be installed later, so the certificate presented now becomes the
    // new pin.
    if (confirm && EqualsIgnoreCase(Trim(*thumbprint), "accept")) {
      s.accept_without_asking = true;
      s.expected_thumbprint.reset();
    } else {
      s.expected_thumbprint = std::string(Trim(*thumbprint));
    }
  }
  if (auto store = parsed.GetNonBlank("certthumbprint")) {
    CertificateReference reference;
    reference.CertificateSource = CertificateReference::Source::Store;
    reference.CertificateStoreThumbprint = *store;
    s.certificate_reference = reference;
    s.certificate = LoadCertificate(*s.certificate_reference);
  }
  auto pfx = parsed.GetNonBlank("certpfx");
  auto pfx_password = parsed.GetNonBlank("certpfxpwd");
  // Both the file and its password are needed; one alone leaves the earlier choice in place. Since
  // this comes last, a complete pair wins over --certthumbprint and over the saved certificate.
  if (pfx.has_value() && pfx_password.has_value()) {
    CertificateReference reference;
    reference.CertificateSource = CertificateReference::Source::File;
    reference.CertificateFileLocation = *pfx;
    reference.CertificateFilePassword = *pfx_password;
    s.certificate_reference = reference;
    s.certificate = LoadCertificate(*s.certificate_reference);
  }
  return s;
}

// A null result has no code to show, so only the first line is written. Otherwise at most one
// reason follows the code, with the message preferred to the message key.
void ReportFailure(const VorlenResult* result) {
  Console::ErrLine("Failed to log in");
  if (result == nullptr) return;
  Console::ErrLine("Login result code: " + ResultCodeToString(result->Code));
  if (result->Code == ResultCode::InvalidCredentials) {
    // The server's message is the protocol's own marker ("Disconnect"), no reason for a person.
    Console::ErrLine("Login result message: Wrong user name or password");
  } else if (result->Msg.has_value() && !ArgText::IsBlank(*result->Msg)) {
    Console::ErrLine("Login result message: " + *result->Msg);
  } else if (result->MsgKey.has_value() && !ArgText::IsBlank(*result->MsgKey)) {
    Console::ErrLine("Login result message key: " + *result->MsgKey);
  }
}

}  // namespace

// Takes getenv's answer as it comes, so null (not set) means off. Values are compared whole and
// untrimmed: "TRUE" is on, "1 " is off.
bool IsOidcDebugValue(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "1" || EqualsIgnoreCase(v, "true") || EqualsIgnoreCase(v, "yes") ||
         EqualsIgnoreCase(v, "on");
}

std::unique_ptr<VorlenClient> CreateVorlenClientAndLogIn(const ParsedArgs& parsed,
                                                         const std::string& data_path,
                                                         bool confirm) {
  SignInState s = MergeBindingAndOptions(parsed, confirm);
  if (s.endpoint.empty()) {
    Console::ErrLine("Server not set");
    return nullptr;
  }
  if (ArgText::IsBlank(s.user)) {
    Console::ErrLine("User not set");
    return nullptr;
  }
  // Kept apart because login_trusted_chain may be raised below for this login only; the saved
  // token must keep the user's own setting.
  const bool saved_trusted_chain = s.trusted_chain;
  bool login_trusted_chain = s.trusted_chain;
  if (confirm) {
    // A trusted-chain setting from the saved token triggers this as well, and "accept" counts as
    // giving the thumbprint option.
    if (s.trusted_chain && s.thumbprint_option_given) {
      Console::ErrLine(
          "Trusted server certificate validation cannot be combined with --servercertthumbprint.");
      return nullptr;
    }
    // The chain decides from here on, so an older pin is dropped and none is saved after the
    // login.
    if (s.trusted_chain) s.expected_thumbprint.reset();
    // A trusted-chain requirement is something to check the server against, too.
    if (!s.trusted_chain && !s.expected_thumbprint.has_value() && !s.accept_without_asking &&
        Console::IsInputRedirected()) {
      Console::ErrLine(
          "The server certificate is not known. Provide --servercertthumbprint:<sha256> or use "
          "--servercertthumbprint:accept to trust it without a prompt.");
      return nullptr;
    }
  } else if (!s.trusted_chain && !s.expected_thumbprint.has_value()) {
    login_trusted_chain = true;  // nothing else vouches for the server
  }
  // Other commands and redirected input skip the prompt and fall through to the default password,
  // as does an empty entry.
  if (!s.key.has_value() && confirm && !Console::IsInputRedirected()) {
    // A person at a terminal types the password rather than sign in with the built-in key.
    Console::Out() << "Password: " << std::flush;
    std::optional<std::string> typed = Console::ReadUserInput(/*mask=*/true);
    if (typed.has_value() && !typed->empty()) s.key = Crypto::GenerateVorlenKey(*typed);
  }
  // From here on the key is set, which the dereferences in Login and SaveLogInToken rely on.
  if (!s.key.has_value()) s.key = Crypto::GenerateVorlenKey(std::string_view(kDefaultPassword));
  // Also reached when a referenced certificate did not load or was dropped with a change of user.
  // A failed lookup is no error: the login goes on with a null certificate.
  if (s.certificate == nullptr) {
    Result<std::shared_ptr<const Certificate>> kept = KeptClientCertificate::ForCurrentUser();
    if (kept.ok()) s.certificate = std::move(kept).value();
  }

  auto client = std::make_unique<VorlenClient>();
  client->Initialize("VSCM", s.endpoint);

  // Joined as plain text, so data_path must end in a separator for Logout, which joins with "/",
  // to find the same file.
  const std::string store_path = data_path + "oidc-session-store";
  // The answer is ignored, so a store that cannot be loaded does not stop the login.
  LoadOidcSessionStore(store_path);
  const bool debug = IsOidcDebugValue(std::getenv("VSCM_OIDC_DEBUG"));
  const std::string user = s.user;
  // User and debug flag are captured as copies, so the handler does not depend on locals of this
  // function, which the returned client outlives.
  OIDCTokenAcquireHandler token_handler = [user, debug](const LoginResult::OIDCChallenge& challenge,
                                                        const OIDCTokenAcquireContext& context,
                                                        const CancellationToken& cancel) {
    std::function<void(const std::string&)> diagnostics;
    if (debug) diagnostics = [](const std::string& line) { Console::ErrLine("[OIDC] " + line); };
    // Refresh tokens are allowed only when the context says that the refresh response is prepared.
    return AcquireOidcToken(user, challenge, context.SessionRefreshResponsePrepared, diagnostics,
                            cancel);
  };

  std::optional<std::string> accepted_thumbprint;
  VorlenClient::AcceptCertificateCallback accept;
  // Installed only when there is nothing to compare the server with: no chain requirement and no
  // pin. Otherwise the callback stays empty.
  if (confirm && !s.trusted_chain && !s.expected_thumbprint.has_value()) {
    const bool without_asking = s.accept_without_asking;
    const std::string endpoint = s.endpoint;
    // Writes the local accepted_thumbprint by reference, so it may run only while this function
    // does.
    accept = [&accepted_thumbprint, without_asking, endpoint](const std::string& thumbprint) {
      if (!without_asking && !ConfirmServerCertificateTrust(endpoint, thumbprint)) return false;
      accepted_thumbprint = thumbprint;
      return true;
    };
  }

  VorlenClient::AnyResult result = client->Login(
      s.user, *s.key, login_trusted_chain, s.certificate, token_handler, std::stop_token(),
      VorlenClient::kDefaultOidcTimeoutMs, s.expected_thumbprint, accept);
  if (result == nullptr || result->Code != ResultCode::Ok) {
    ReportFailure(result.get());
    return nullptr;
  }

  // At most one of the two is set, since the callback exists only without an expected thumbprint.
  std::optional<std::string> thumbprint = s.expected_thumbprint;
  if (accepted_thumbprint.has_value()) thumbprint = accepted_thumbprint;
  std::optional<std::string> server_name;
  std::optional<std::string> server_guid;
  // Name and GUID are extras: if the query fails, the token is saved without them and the sign-in
  // still succeeds.
  if (auto info = client->GetServerInfo(); info != nullptr && info->Code == ResultCode::Ok) {
    server_name = info->Name;
    server_guid = info->GUID;
  }
  const CertificateReference* reference =
      s.certificate_reference.has_value() ? &*s.certificate_reference : nullptr;
  Utils::SaveLogInToken(s.endpoint, s.user, *s.key, saved_trusted_chain, reference, server_name,
                        server_guid, thumbprint);
  SaveOidcSessionStore(store_path);
  return client;
}

// End of input counts as a refusal, and so does an empty line, as the capital N in the prompt
// announces.
bool ConfirmServerCertificateTrust(const std::string& endpoint, const std::string& thumbprint) {
  Console::ErrLine("The server " + endpoint + " presented an unknown certificate.");
  Console::ErrLine("SHA-256: " + thumbprint);
  Console::Err() << "Trust this certificate from now on? [y/N] " << std::flush;
  const std::optional<std::string> answer = Console::ReadLine();
  if (!answer.has_value()) return false;
  return EqualsIgnoreCase(*answer, "y") || EqualsIgnoreCase(*answer, "yes");
}

// Having nothing to remove is no failure: it prints "Not logged in." and returns 0. After an
// exception the result is 1, and whatever was deleted before it stays deleted.
int Logout(const std::string& data_path) {
  namespace fs = std::filesystem;
  try {
    bool removed = false;
    for (const char* file : {"token", "oidc-session-store"}) {
      const fs::path path = fs::path(data_path) / file;
      // The remove call stands left of the ||; the other way round, one removed file would make
      // the short circuit skip the next.
      if (fs::exists(path)) removed = fs::remove(path) || removed;
    }
    const fs::path sessions = fs::path(data_path) / "Sessions";
    // remove_all counts the directory itself, so even an empty Sessions folder counts as removed.
    if (fs::exists(sessions)) removed = fs::remove_all(sessions) > 0 || removed;
    Console::OutLine(removed ? "Logged out." : "Not logged in.");
    return 0;
  } catch (const std::exception& e) {
    Console::ErrLine(std::string("Failed to log out: ") + e.what());
    return 1;
  }
}

}  // namespace vscm::SignIn
