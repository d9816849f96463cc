// JwtTestIssuer: an identity provider reduced to what token validation fetches, for the fault
// cases a real provider cannot be made to produce: it serves a discovery document and a key
// set over plain http on 127.0.0.1 (either may be replaced by a canned answer, or left
// unanswered), and signs tokens of any shape with its RSA and EC keys.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vscm::testing {

class JwtTestIssuer {
 public:
  static constexpr char kClientId[] = "vscm-server-test";

  struct CannedResponse {
    int status = 200;
    std::string body;
  };

  JwtTestIssuer();
  ~JwtTestIssuer();
  JwtTestIssuer(const JwtTestIssuer&) = delete;
  JwtTestIssuer& operator=(const JwtTestIssuer&) = delete;

  // "http://127.0.0.1:<port>", also the "iss" of the tokens it makes.
  std::string issuer() const;
  std::string discovery_url() const;

  // Answers given in place of the documents; none restores them.
  void SetDiscoveryResponse(std::optional<CannedResponse> response);
  void SetKeySetResponse(std::optional<CannedResponse> response);
  // Connections are accepted but never answered.
  void SetSilent(bool silent);
  // Publishes a further RSA key "rsa-2" (tokens may then be signed with it).
  void AddRotatedKey();

  int discovery_requests() const;
  int key_set_requests() const;

  // Claims of a valid token for `user`: iss, aud, sub, preferred_username, iat, exp (now +
  // lifetime) and, when not empty, nonce.
  boost::json::object Claims(const std::string& user, const std::string& nonce = "",
                             std::chrono::seconds lifetime = std::chrono::minutes(5)) const;
  // A compact token with the header {"alg":alg,"kid":kid,"typ":"JWT"} signed by the key of
  // that kid ("rsa-1", "rsa-2" or "ec-1"; RS*/PS* with an RSA key, ES256 with the EC key).
  std::string Sign(const boost::json::object& claims, const std::string& alg = "RS256",
                   const std::string& kid = "rsa-1") const;
  // A compact token with the given header, signed as its "alg" asks (any signature bytes for
  // an algorithm the issuer does not sign with).
  std::string SignWithHeader(const boost::json::object& header,
                             const boost::json::object& claims) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vscm::testing
