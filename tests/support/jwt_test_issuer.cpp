/*
 * Runs a small HTTP server on one background thread and signs tokens on the caller's thread, both
 * from one map of keys. The constructor makes the keys and binds the port before the thread
 * starts, since the served documents carry that port. AcceptLoop passes a connection to Serve,
 * which answers a single request through Route and closes. Setters, counters and the key map are
 * shared under one mutex, so a change shows from the next request on. Claims builds a payload,
 * Sign gives it a header, and SignWithHeader picks the key and signs.
 */
#include "tests/support/jwt_test_issuer.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <boost/asio/detached.hpp>
#include <boost/json.hpp>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/oidc/internal/beast_coroutines.h"
#include "foundation/oidc/oidc_token_service.h"

namespace vscm::testing {
namespace {

using namespace internal::net;  // NOLINT: the short Asio and Beast names
namespace json = boost::json;

using KeyPtr = std::shared_ptr<EVP_PKEY>;

// Shared ownership lets a signer keep using a key after the lock is released, even when the map
// entry is replaced meanwhile.
KeyPtr Generate(bool ec) {
  EVP_PKEY* key = ec ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  if (!key) std::abort();
  return KeyPtr(key, EVP_PKEY_free);
}

std::string B64(std::string_view bytes) {
  return OIDCTokenService::Base64UrlEncode(
      {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// A positive pad fixes the width and keeps leading zeros, which EC coordinates need: 32 bytes for
// P-256 even when the number is shorter. With pad 0 the number takes its minimal length, as RSA
// values in a JWK do: 65537 is the bytes 01 00 01, giving "AQAB".
std::string BnParam(EVP_PKEY* key, const char* name, int pad) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) std::abort();
  std::string out(pad > 0 ? pad : BN_num_bytes(bn), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  BN_free(bn);
  return B64(out);
}

// Publishes only the public half. No "alg" is given, so one RSA key serves both RS and PS tokens.
json::object Jwk(const std::string& kid, EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC")) {
    return {{"kty", "EC"},
            {"kid", kid},
            {"use", "sig"},
            {"crv", "P-256"},
            {"x", BnParam(key, OSSL_PKEY_PARAM_EC_PUB_X, 32)},
            {"y", BnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y, 32)}};
  }
  return {{"kty", "RSA"},
          {"kid", kid},
          {"use", "sig"},
          {"n", BnParam(key, OSSL_PKEY_PARAM_RSA_N, 0)},
          {"e", BnParam(key, OSSL_PKEY_PARAM_RSA_E, 0)}};
}

std::string SignBytes(const std::string& alg, EVP_PKEY* key, std::string_view input) {
  const EVP_MD* md = alg.ends_with("384")   ? EVP_sha384()
                     : alg.ends_with("512") ? EVP_sha512()
                                            : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1) std::abort();
  // The padding must be set between init and signing. The salt is as long as the digest, as JWS
  // asks: 32 bytes for PS256. pctx belongs to ctx and is not freed separately.
  if (alg.starts_with("PS")) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // With no buffer this call only reports the largest possible size. An ECDSA signature in DER can
  // come out shorter, hence the resize after the real call.
  EVP_DigestSign(ctx.get(), nullptr, &len, in, input.size());
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                     input.size()) != 1) {
    std::abort();
  }
  sig.resize(len);
  if (!alg.starts_with("ES")) return sig;
  // JWS carries ECDSA signatures as r || s.
  const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* der = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  // r and s are each left-padded to 32 bytes for the P-256 key, so the result is 64 bytes whatever
  // the length of the DER form.
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(der), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(der), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(der);
  return raw;
}

}  // namespace

// Members are destroyed in reverse order, so the acceptor and the held sockets go before the
// io_context they depend on.
struct JwtTestIssuer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  uint16_t port = 0;

  // Guards the members below it. port needs no lock: it is written once, before the thread starts.
  mutable std::mutex mu;
  std::map<std::string, KeyPtr> keys;  // by kid
  std::optional<CannedResponse> discovery_canned, jwks_canned;
  bool silent = false;
  int discovery_count = 0, jwks_count = 0;
  std::list<tcp::socket> held;  // unanswered connections of the silent mode

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Counts a request before looking for a canned answer, so canned replies are counted too. The
  // key set is built anew each time, which makes a rotated key visible at the next fetch. Targets
  // must match exactly; a query string leads to 404.
  CannedResponse Route(std::string_view target) {
    std::lock_guard lock(mu);
    if (target == "/.well-known/openid-configuration") {
      ++discovery_count;
      if (discovery_canned) return *discovery_canned;
      json::object doc{{"issuer", Base()},
                       {"jwks_uri", Base() + "/jwks"},
                       {"authorization_endpoint", Base() + "/auth"},
                       {"token_endpoint", Base() + "/token"}};
      return {200, json::serialize(doc)};
    }
    if (target == "/jwks") {
      ++jwks_count;
      if (jwks_canned) return *jwks_canned;
      json::array set;
      for (const auto& [kid, key] : keys) set.push_back(Jwk(kid, key.get()));
      return {200, json::serialize(json::object{{"keys", set}})};
    }
    return {404, "{}"};
  }

  asio::awaitable<void> Serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Set once, so the 10 seconds cover the read and the write together; a client that sends
    // nothing cannot keep the coroutine longer.
    stream.expires_after(std::chrono::seconds(10));
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [rec, n] = co_await http::async_read(stream, buffer, req, kUseAwaitable);
    if (rec) co_return;
    const CannedResponse reply = Route(std::string_view(req.target().data(), req.target().size()));
    http::response<http::string_body> res(static_cast<http::status>(reply.status), 11);
    res.set(http::field::content_type, "application/json");
    res.set(http::field::connection, "close");
    res.body() = reply.body;
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    co_await http::async_write(stream, res, kUseAwaitable);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseAwaitable);
      if (ec) co_return;
      bool hold;
      {
        std::lock_guard lock(mu);
        hold = silent;
        // Keeping the socket leaves the client waiting; destroying it would close the connection.
        // Held connections stay unanswered even after silent mode is switched off.
        if (hold) held.push_back(std::move(socket));
      }
      if (!hold) asio::co_spawn(ioc, Serve(std::move(socket)), asio::detached);
    }
  }
};

JwtTestIssuer::JwtTestIssuer() : impl_(std::make_unique<Impl>()) {
  impl_->keys["rsa-1"] = Generate(false);
  impl_->keys["ec-1"] = Generate(true);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread runs the context, because run() returns at once when there is no
  // work.
  asio::co_spawn(impl_->ioc, impl_->AcceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

// The thread uses impl_, so it must be joined before impl_ is destroyed.
JwtTestIssuer::~JwtTestIssuer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::string JwtTestIssuer::issuer() const { return impl_->Base(); }
std::string JwtTestIssuer::discovery_url() const {
  return impl_->Base() + "/.well-known/openid-configuration";
}

void JwtTestIssuer::SetDiscoveryResponse(std::optional<CannedResponse> response) {
  std::lock_guard lock(impl_->mu);
  impl_->discovery_canned = std::move(response);
}
void JwtTestIssuer::SetKeySetResponse(std::optional<CannedResponse> response) {
  std::lock_guard lock(impl_->mu);
  impl_->jwks_canned = std::move(response);
}
void JwtTestIssuer::SetSilent(bool silent) {
  std::lock_guard lock(impl_->mu);
  impl_->silent = silent;
}
void JwtTestIssuer::AddRotatedKey() {
  // Generated outside the lock, since making an RSA key is slow and would stall the server. A
  // second call replaces "rsa-2" with a new key.
  auto key = Generate(false);
  std::lock_guard lock(impl_->mu);
  impl_->keys["rsa-2"] = std::move(key);
}
int JwtTestIssuer::discovery_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->discovery_count;
}
int JwtTestIssuer::key_set_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->jwks_count;
}

// A negative lifetime gives an expired token: -60 seconds puts exp one minute before iat.
json::object JwtTestIssuer::Claims(const std::string& user, const std::string& nonce,
                                   std::chrono::seconds lifetime) const {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  json::object claims{{"iss", issuer()},     {"aud", kClientId},
                      {"sub", "id-" + user}, {"preferred_username", user},
                      {"iat", now},          {"exp", now + lifetime.count()}};
  if (!nonce.empty()) claims["nonce"] = nonce;
  return claims;
}

std::string JwtTestIssuer::Sign(const json::object& claims, const std::string& alg,
                                const std::string& kid) const {
  return SignWithHeader(json::object{{"alg", alg}, {"kid", kid}, {"typ", "JWT"}}, claims);
}

// The header is sent as given, even if its members are missing or of the wrong type. Without a
// string kid the algorithm picks the key: ES256 takes "ec-1", others "rsa-1". An unknown kid finds
// no key and gets the filler signature.
std::string JwtTestIssuer::SignWithHeader(const json::object& header,
                                          const json::object& claims) const {
  const std::string input = B64(json::serialize(header)) + "." + B64(json::serialize(claims));
  const json::value* alg = header.if_contains("alg");
  const json::value* kid = header.if_contains("kid");
  const std::string alg_text = alg && alg->is_string() ? std::string(alg->as_string()) : "";
  KeyPtr key;
  {
    std::lock_guard lock(impl_->mu);
    const std::string kid_text = kid && kid->is_string()
                                     ? std::string(kid->as_string())
                                     : (alg_text.starts_with("ES") ? "ec-1" : "rsa-1");
    auto it = impl_->keys.find(kid_text);
    if (it != impl_->keys.end()) key = it->second;
  }
  const bool asymmetric =
      alg_text.size() == 5 &&
      (alg_text.starts_with("RS") || alg_text.starts_with("PS") || alg_text.starts_with("ES"));
  // Tested before the filler case, which would otherwise catch "none" too; the token ends in a dot
  // with an empty signature. "HS256" falls through to the filler.
  if (alg_text == "none") return input + ".";
  if (!asymmetric || !key) return input + "." + B64("not a signature");
  return input + "." + B64(SignBytes(alg_text, key.get(), input));
}

}  // namespace vscm::testing
