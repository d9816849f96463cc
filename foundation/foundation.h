// Requires: OpenSSL 3, zlib, Boost 1.81 (Asio, Beast, JSON, Regex), the resources library.
// Provides: the ground every role stands on: JSON contracts and text, results, time stamps,
// GUIDs, UIDs and digests, block file transfer, framed TLS transport, cryptography and
// certificates, persistence, and logging.
// Used by: every other library.
//
// Public headers:
//   result.h, result_code.h    Status, Result<T>, ResultCode, VSCM_CHECK
//   record.h                   Record, the polymorphic root of envelope records
//   date_time.h, guid.h        DateTime, DateTimeOffset, Guid
//   json_writer.h              JsonWriter, the exact compact writer; JsonError
//   json_reader.h              JsonReader, the strict pull cursor over Boost.JSON's SAX parser
//   json_traits.h              JsonTraits<V>, the JSON form of every value kind
//   type_info.h                TypeInfo, ValueContract<V>, ContractOf<V>()
//   record_contract.h          RecordContract<T>, VSCM_RECORD, VSCM_DEFINE_CONTRACT
//   contract_set.h             ContractSet, the five sets, AotJsonMetadata
//   aot_type_registry.h        AotTypeRegistry, envelope type names to record types
//   json_text.h                Utils::SerializeJson and friends, IndentJson
//   composite_format.h         Utils::FormatComposite, FormatArg, NumberCulture
//   log_manager.h              LogManager, its named loggers, LogSink (file, rotation, echo)
//   text_id.h                  DiagTextId, UserTextId, made from the catalogue tables
//   text.h                     Text (the message catalogues), DiagLogExtensions
//   base64.h                   Utils::ToBase64, Utils::FromBase64 (strict)
//   crypto.h                   VorlenKey, Crypto: key derivation, AES strings and records, deflate
//   certificate_store.h        CertificateStore, the user's folder of certificates by SHA-1
//   certificate_reference.h    CertificateReference and its loading
//   file_persistence.h         Utils::SerializeAndSaveToFile, LoadAndDeserializeFromFile, protected files
//   foundation_contracts.h     RegisterFoundationContracts
//   digest.h                   SHA-1, SHA-256, MD5 digests and hex text
//   application_data_path.h    Utils::GetApplicationDataPath, workspace path conversions
//   certificate.h              Certificate, self-signed certificates, thumbprint pins, chains
//   cancellation_token.h       CancellationSource, CancellationToken
//   oidc_challenge.h           OIDCChallenge, the identity-provider part of a login result
//   oidc_token_result.h        OIDCTokenResult, the outcome of a token acquisition
//   oidc_session_store.h       OIDCSessionStore, the token cache and its stored file
//   oidc_http_client.h         OidcHttpClient (Beast, verified TLS), HttpUrl
//   oidc_loopback_listener.h   OidcLoopbackListener, the browser redirect's receiver
//   oidc_token_service.h       OIDCTokenService, the OpenID Connect sign-in client
//   version.h                  Version, the program version and its compatibility rule
//   ping.h, auth.h             Ping, Auth and the file-server variants: the connection records
//   tcp_connection_frame_limits.h  frame-limit and set-up timeout presets
//   tcp_connection.h           TcpConnection, the framed TLS connection, its envelope
//   tcp_connection_listener.h  TcpConnectionListener, the accepting side
//   endpoint.h                 Utils::ParseEndpoint, endpoint resolution and the host cache
//   machine_name.h             Utils::GetMachineName
//   log_in_token.h             LogInToken, the saved login binding (protected file "token")
//   thread_worker.h            ThreadWorker, the named worker-thread queue
//   unicode_text.h             UTF-8 decoding, invariant lower-casing, character classes
//   vorlen_string_extension.h  VorlenHashCode, the fixed legacy string hash; VorlenHasher
//   uid.h                      Utils::GenerateUID
//   md5_digest.h               Md5Digest, Utils::CalculateMD5 (128-bit file digests)
//   tags.h                     Utils::EvaluateTags, Utils::ReplaceEOLWithSpaces
//   file_utils.h               read-only marks, quiet deletes, no-replace and case-only
//                              renames, Utils::JoinPathUnderRoot for paths from outside
//   file_stream_block.h        FileStreamBlock and its Segment, FileTransferState
//   file_stream_splitter.h     FileStreamSplitter: files into blocks, on its own thread
//   file_stream_combiner.h     FileStreamCombiner: blocks back into files, on its own thread
#pragma once
