// Requires: OpenSSL 3, zlib, Boost 1.81 (Asio, Beast, JSON, Regex), the resources library.
// Provides: the ground every role stands on: JSON contracts and text, results, time stamps,
// GUIDs, UIDs and digests, block file transfer, framed TLS transport, cryptography and
// certificates, persistence, and logging.
// Used by: every other library.
//
// Public headers, by folder:
//
// values/  the small values everything passes around: results and codes, dates, GUIDs, versions
//   result.h, result_code.h    Status, Result<T>, ResultCode, VSCM_CHECK
//   date_time.h, guid.h        DateTime, DateTimeOffset, Guid
//   version.h                  Version, the program version and its compatibility rule
//   boxed_optional.h           BoxedOptional<T>, an optional kept on the heap for rare members
//
// json/  the JSON engine: writer, reader, value traits, record contracts and their sets
//   record.h                   Record, the polymorphic root of envelope records
//   json_writer.h              JsonWriter, the exact compact writer; JsonError
//   json_reader.h              JsonReader, the strict pull cursor over Boost.JSON's SAX parser
//   json_traits.h              JsonTraits<V>, the JSON form of every value kind
//   type_info.h                TypeInfo, ValueContract<V>, ContractOf<V>()
//   record_contract.h          RecordContract<T>, VSCM_RECORD, VSCM_DEFINE_CONTRACT
//   contract_set.h             ContractSet, the five sets, AotJsonMetadata
//   nullable_list.h            NullableList<T>, a stored list that may be null
//   aot_type_registry.h        AotTypeRegistry, envelope type names to record types
//   json_text.h                Utils::SerializeJson and friends, IndentJson, AppendIndentedJson
//
// text/  texts for people and logs: catalogues, composite formatting, logging, Unicode, tags
//   composite_format.h         Utils::FormatComposite, FormatArg, NumberCulture
//   log_manager.h              LogManager, its named loggers, LogSink (file, rotation, echo)
//   text_id.h                  DiagTextId, UserTextId, made from the catalogue tables
//   text.h                     Text (the message catalogues), DiagLogExtensions
//   unicode_text.h             UTF-8 decoding, invariant lower-casing, character classes
//   tags.h                     Utils::EvaluateTags, Utils::ReplaceEOLWithSpaces
//
// crypto/  keys, ciphers, digests, Base64, certificates and their store, string hashes and UIDs
//   base64.h                   Utils::ToBase64, Utils::FromBase64 (strict)
//   crypto.h                   VorlenKey, Crypto: key derivation, AES strings and records, deflate
//   certificate_store.h        CertificateStore, the user's folder of certificates by SHA-1
//   certificate_reference.h    CertificateReference and its loading
//   digest.h                   SHA-1, SHA-256, MD5 digests and hex text
//   certificate.h              Certificate, self-signed certificates, thumbprint pins, chains
//   vorlen_string_extension.h  VorlenHashCode, the fixed legacy string hash; VorlenHasher
//   uid.h                      Utils::GenerateUID
//   md5_digest.h               Md5Digest, Utils::CalculateMD5 (128-bit file digests)
//
// files/  files on disk: persistence, file operations, block splitter and combiner, data directory
//   file_persistence.h         Utils::SerializeAndSaveToFile, LoadAndDeserializeFromFile,
//                              protected files
//   application_data_path.h    Utils::GetApplicationDataPath, workspace path conversions
//   log_in_token.h             LogInToken, the saved login binding (protected file "token")
//   kept_client_certificate.h  KeptClientCertificate, the user's own client certificate
//   no_follow_path.h           Utils::StatNoFollow, OpenNoFollow, RemoveNoFollow: paths below
//                              a root without following a symbolic link
//   file_utils.h               read-only marks, quiet deletes, no-replace and case-only
//                              renames, Utils::JoinPathUnderRoot for paths from outside
//   file_stream_block.h        FileStreamBlock and its Segment, FileTransferState
//   file_stream_splitter.h     FileStreamSplitter: files into blocks, on its own thread
//   file_stream_combiner.h     FileStreamCombiner: blocks back into files, on writer threads
//
// threading/  worker-thread queues, cancellation, and mutexes the clang build checks
//   cancellation_token.h       CancellationSource, CancellationToken
//   thread_worker.h            ThreadWorker, the named worker-thread queue
//   mutex.h                    Mutex, RecursiveMutex, SharedMutex and their scoped locks
//   event.h                    Event: manual- and auto-reset events between threads
//   free_heap.h                the heap kept near what it holds: large buffers mapped apart, free
//                              pages given back
//   handler_lifetime.h         HandlerLifetime: handlers that may outlive their owner
//   thread_annotations.h       VSCM_GUARDED_BY, VSCM_REQUIRES and the other thread-safety marks
//
// net/  the framed TLS transport: connection, listener, frames, endpoints, auth and ping
//   ping.h, auth.h             Ping, Auth and the file-server variants: the connection records
//   tcp_connection_frame_limits.h  frame-limit and set-up timeout presets
//   tcp_connection.h           TcpConnection, the framed TLS connection, its envelope
//   tcp_connection_listener.h  TcpConnectionListener, the accepting side
//   endpoint.h                 Utils::ParseEndpoint, endpoint resolution and the host cache
//   machine_name.h             Utils::GetMachineName
//
// oidc/  the OpenID Connect sign-in client: token service, HTTP client, redirect listener, cache
//   oidc_challenge.h           OIDCChallenge, the identity-provider part of a login result
//   oidc_token_result.h        OIDCTokenResult, the outcome of a token acquisition
//   oidc_session_store.h       OIDCSessionStore, the token cache and its stored file
//   oidc_http_client.h         OidcHttpClient (Beast, verified TLS), HttpUrl
//   oidc_loopback_listener.h   OidcLoopbackListener, the browser redirect's receiver
//   oidc_token_service.h       OIDCTokenService, the OpenID Connect sign-in client
//
// (top)  the library's own registration
//   foundation_contracts.h     RegisterFoundationContracts
#pragma once
