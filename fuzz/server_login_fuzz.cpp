// Untrusted bytes from a peer that has not signed in, at the central server's real listener:
// over TLS to a server running in this process, the input is played as a list of steps, each
// one byte of kind, two bytes of length (little-endian) and that many bytes of payload:
//   0 raw bytes as they are (headers, partial frames, raw frames while unauthenticated);
//   1 a frame around the payload (bit 3 of the kind: a raw-data frame);
//   2 the first command: Auth for a seeded user (payload byte 0), or, with bit 3, for the
//     payload as user name; the LoginResult's challenge is kept;
//   3 the answer to the kept challenge: the right one (the password user's encrypted text or an
//     identity token signed with the nonce, with the session refresh answer when the server
//     offered one), or, with bit 3, the payload in its place;
//   4 a wait for one frame;
//   5 a new connection (the session key of a finished identity-provider login is kept).
// Nothing may crash or hang; a sign-in succeeds only with a right answer. Every connection's
// handshake happens before any input byte goes out on it, so one that fails is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/net/auth.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/values/version.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/raw_tls_client.h"
#include "protocol/records/session_records.h"
#include "server/login/login_service.h"

namespace {

using vscm::fuzzing::FuzzServer;
using vscm::fuzzing::RawTlsClient;
using namespace std::chrono_literals;

constexpr int kMaxSteps = 16;

struct Login {
  const FuzzServer::SeedUser* user = nullptr;  // the seeded user of the last Auth; may be null
  std::optional<vscm::LoginResult> challenge;
  std::optional<vscm::VorlenKey> session_key;
  // All waits of one input end by then: a server that waits for the rest of a frame the input
  // never sends must not make every input slow.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 300ms;

  std::chrono::milliseconds Wait(std::chrono::milliseconds at_most) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(0ms, std::min(at_most, left));
  }
};

// The key of a password, derived once per user.
const vscm::VorlenKey& KeyOf(const FuzzServer::SeedUser& user) {
  static std::map<std::string, vscm::VorlenKey> keys;
  auto it = keys.find(user.name);
  if (it == keys.end()) {
    it = keys.emplace(user.name, *vscm::Crypto::GenerateVorlenKey(user.password)).first;
  }
  return it->second;
}

// The next frame that decodes to a T, within a bounded wait.
template <class T>
std::unique_ptr<T> Expect(RawTlsClient& client, const Login& login) {
  for (int frames = 0; frames < 4; ++frames) {
    auto frame = client.ReadFrame(login.Wait(300ms));
    if (!frame) return nullptr;
    auto record = vscm::DecodeCommandPayload(frame->payload);
    if (!record.ok()) continue;
    if (auto* typed = dynamic_cast<T*>(record->get())) {
      record->release();
      return std::unique_ptr<T>(typed);
    }
  }
  return nullptr;
}

void Authenticate(RawTlsClient& client, Login& login, uint8_t kind, std::string_view payload) {
  vscm::Auth auth;
  login.user = nullptr;
  if (kind & 8) {
    auth.User = std::string(payload);
  } else {
    login.user =
        &FuzzServer::kUsers[(payload.empty() ? 0 : payload[0]) % std::size(FuzzServer::kUsers)];
    auth.User = login.user->name;
  }
  auth.Token = "Token";
  auth.ClientVersion = vscm::Version::Current();
  if (!client.WriteRecord(auth)) return;
  auto result = Expect<vscm::LoginResult>(client, login);
  login.challenge.reset();
  if (result) login.challenge = *result;
}

void Answer(FuzzServer& server, RawTlsClient& client, Login& login, uint8_t kind,
            std::string_view payload) {
  vscm::LogInChallengeResponseRequest answer;
  const FuzzServer::SeedUser* user = login.user;
  bool right = false;
  if (kind & 8) {
    answer.Response = std::string(payload);
  } else if (user && login.challenge && login.challenge->PW && user->password) {
    answer.Response = vscm::LoginService::AnswerChallenge(
        login.challenge->PW->Challenge.value_or(""), user->name, KeyOf(*user));
    right = answer.Response.has_value();
  } else if (user && login.challenge && login.challenge->OIDC) {
    const auto& oidc = *login.challenge->OIDC;
    const bool refresh = oidc.SessionRefreshChallenge && login.session_key;
    if (refresh) {
      answer.SessionRefreshResponse = vscm::LoginService::AnswerChallenge(
          *oidc.SessionRefreshChallenge, user->name, *login.session_key);
    }
    // A refreshed session needs no nonce in the token.
    answer.Response = server.issuer().Sign(
        server.issuer().Claims(user->name, refresh ? "" : oidc.Nonce.value_or("")));
    right = true;
  }
  if (!client.WriteRecord(answer)) return;
  auto result = Expect<vscm::LogInChallengeResponseResult>(client, login);
  if (!result) return;
  // A made-up answer never signs in: it would have to hold the challenge's secret.
  if (!right && result->Code == vscm::ResultCode::Ok) std::abort();
  if (result->Code == vscm::ResultCode::Ok && result->SessionKey) {
    login.session_key = result->SessionKey;
  }
}

// A connection whose handshake completed: the input has had no say in it yet.
std::unique_ptr<RawTlsClient> Connect(const FuzzServer& server) {
  auto client = std::make_unique<RawTlsClient>(server.port());
  if (!client->connected()) {
    fprintf(stderr, "the handshake of a fresh connection failed\n");
    std::abort();
  }
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzServer& server = FuzzServer::Get();
  auto client = Connect(server);
  Login login;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Steps 0 and 1 write bytes and frames; the rest are these.
  const auto step = [&](uint8_t kind, std::string_view payload) {
    switch (kind & 7) {
      case 2:
        Authenticate(*client, login, kind, payload);
        break;
      case 3:
        Answer(server, *client, login, kind, payload);
        break;
      case 4:
        (void)client->ReadFrame(login.Wait(100ms));
        break;
      default:
        client = Connect(server);
        login.challenge.reset();
        break;
    }
  };
  vscm::fuzzing::PlayInputSteps(input, kMaxSteps, client, step);
  return 0;
}
