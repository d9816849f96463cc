#include "foundation/net/tcp_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_reader.h"
#include "foundation/json/json_text.h"
#include "foundation/net/auth.h"
#include "foundation/net/ping.h"
#include "tests/foundation/net/tcp_connection_test_util.h"
#include "tests/support/process_resources_test_util.h"

namespace vscm {
namespace {

using namespace std::chrono_literals;
using testing::EnvelopeFrame;
using testing::Frame;
using testing::Header;
using testing::RawTlsClient;
using testing::RecordFrame;
using testing::TestListener;
using testing::WaitUntil;

constexpr int32_t kTenMiB = 10 * 1024 * 1024;

Auth MakeAuth(std::string user = "alice") {
  Auth a;
  a.User = std::move(user);
  a.Token = "Token";
  a.ClientVersion = Version();
  return a;
}

// An Auth frame whose payload is exactly `size` bytes.
std::string AuthFrameOfSize(size_t size) {
  const size_t base = RecordFrame(MakeAuth("")).size() - kFrameHeaderSize;
  return RecordFrame(MakeAuth(std::string(size - base, 'a')));
}

TEST(TcpConnectionFrame, PingTravelsAsTheWorkedExample) {
  const std::string frame = RecordFrame(Ping());
  ASSERT_EQ(frame.size(), 68u);
  EXPECT_EQ(frame.substr(0, 8), std::string("\x3C\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(frame.substr(8), R"({"ObjectType":"VorlenSCM.Ping, VorlenSCM","ObjectJson":"{}"})");
}

// The envelope is written and read without the wrapper's contract on the way: both must agree
// with the contract to the byte, whatever the strings hold.
TEST(TcpConnectionFrame, EnvelopeAgreesWithTheWrapperContract) {
  constexpr char kControls[] = "controls \b\f\n\r\t \x01 \x1f \x7f and a NUL \0 inside";
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash / <tag> & 'x' + `y`",
      std::string(kControls, sizeof kControls - 1),
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 (two, three and four bytes)",
      "broken \xC3 and \xFF"
      " bytes",
      "escapes at every place in a word: a\"bc\\de/fgh\ti\"\"jk<lmn>o&p'q+r`s\"t\"u\"v\"w",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Auth a = MakeAuth(text);
    a.Token = text + text;
    const std::string frame = RecordFrame(a);
    TcpConnection::ObjectWrapper wrapper;
    wrapper.ObjectType = a.GetTypeInfo().ObjectTypeName();
    wrapper.ObjectJson = Utils::SerializeJson(a).value();
    EXPECT_EQ(frame.substr(kFrameHeaderSize), Utils::SerializeJson(wrapper).value());

    auto decoded = DecodeCommandPayload(std::string_view(frame).substr(kFrameHeaderSize));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(Utils::SerializeJson(**decoded).value(), *wrapper.ObjectJson);
  }
}

// Envelopes another writer could make: each reads as the full JSON reader reads it, or fails
// as it does.
TEST(TcpConnectionFrame, EnvelopesOfOtherWritersReadLikeTheReaderReadsThem) {
  const std::string ping = "VorlenSCM.Ping, VorlenSCM";
  // An Auth whose User is `escaped` as it stands in the record's text, inside the envelope.
  auto user = [](const std::string& escaped) {
    return R"({"ObjectType":"VorlenSCM.Auth, VorlenSCM","ObjectJson":"{\"User\":\")" + escaped +
           R"(\"}"})";
  };
  const std::string envelopes[] = {
      R"({"ObjectType":")" + ping + R"(","ObjectJson":"{}"})",
      R"( {"ObjectType" : ")" + ping + R"(", "ObjectJson":"{}"} )",
      R"({"ObjectJson":"{}","ObjectType":")" + ping + R"("})",
      R"({"objecttype":")" + ping + R"(","objectjson":"{}"})",
      R"({"ObjectType":")" + ping + R"(","ObjectJson":"{}","ObjectJson":"{}"})",
      user(R"(a\\/b\\u00e9)"),
      user(R"(\\uD83D\\uDE00)"),
      user(R"(\\uD83D)"),
      user(R"(\\u0022\\\\)"),
      user(R"(\u00e9\u20AC)"),
      user(R"(\ud83d\ude00)"),
      user(R"(\uD83D)"),
      user(R"(\/\b\f\n\r\t)"),
      user("\xC3\xA9"),
      user("\xC3"),
      R"({"ObjectType":")" + ping + R"(","ObjectJson":"{}"}x)",
      R"({"ObjectType":")" + ping + R"(","ObjectJson":"{}")",
      R"({"ObjectType":")" + ping + R"(","ObjectJson":"{\x}"})",
      R"({"ObjectType":")" + ping + R"(","ObjectJson":"{}\u00"})",
      R"({"ObjectType":")" + ping + "\x01" + R"(","ObjectJson":"{}"})",
      R"({"ObjectType":"VorlenSCM.Nothing, VorlenSCM","ObjectJson":"{}"})",
      R"({"ObjectType":")" + ping + R"("})",
      R"({"ObjectType":null,"ObjectJson":"{}"})",
  };
  for (const std::string& envelope : envelopes) {
    SCOPED_TRACE(envelope);
    std::optional<std::string> expected;  // the record's text as the full reader gives it
    auto wrapper = Utils::DeserializeJson<TcpConnection::ObjectWrapper>(envelope);
    if (wrapper.ok() && wrapper->has_value() && (*wrapper)->IsValid()) {
      if (const TypeInfo* type = AotTypeRegistry::Resolve(*(*wrapper)->ObjectType)) {
        auto record = Utils::DeserializeJson(*(*wrapper)->ObjectJson, *type);
        if (record.ok() && *record != nullptr) expected = Utils::SerializeJson(**record).value();
      }
    }
    auto decoded = DecodeCommandPayload(envelope);
    ASSERT_EQ(decoded.ok(), expected.has_value());
    if (expected) EXPECT_EQ(Utils::SerializeJson(**decoded).value(), *expected);
  }
}

TEST(TcpConnectionFrame, HeaderChecksRunInOrder) {
  const auto& d = TcpConnectionFrameLimits::Default;
  struct Case {
    int32_t length, kind;
    bool awaiting_auth;
    const char* fault;  // null: accepted
  } cases[] = {
      {0, 7, false, "Invalid command size"},  // size is checked before the kind
      {-5, 0, true, "Invalid command size"},
      {10, 2, true, "Invalid command type"},
      {512, 0, true, nullptr},
      {513, 0, true, "Auth error"},
      {1, 1, true, "Auth error"},
      {kTenMiB, 1, false, nullptr},
      {kTenMiB + 1, 1, false, "Raw data frame exceeds configured size limit"},
      {d.Command, 0, false, nullptr},
      {d.Command + 1, 0, false, "Command frame exceeds configured size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.kind));
    const char* fault = CheckFrameHeader(c.length, c.kind, c.awaiting_auth, d);
    EXPECT_STREQ(fault, c.fault);
  }
  EXPECT_STREQ(CheckFrameHeader(1, 1, false, TcpConnectionFrameLimits::ServerListener),
               "Raw data frames are disabled");
}

TEST(TcpConnectionFrame, ReaderRefusesAHugeHeaderBeforeAllocating) {
  FrameReader reader(TcpConnectionFrameLimits::Default);
  const std::string header = Header(256 * 1024 * 1024 + 1, 0);
  auto buf = reader.Unfilled();
  ASSERT_GE(buf.size(), kFrameHeaderSize);
  std::memcpy(buf.data(), header.data(), header.size());
  EXPECT_EQ(reader.Commit(header.size()), FrameReader::Event::kFault);
  EXPECT_STREQ(reader.fault(), "Command frame exceeds configured size limit");
  EXPECT_FALSE(reader.HoldsLargeBuffer());
}

// However the stream is cut into reads (a header split, several frames in one read, a frame
// whole with its header, a raw frame started in the header's read and finished in the owner's
// buffer), the reader hands back the same frames in the same order.
TEST(TcpConnectionFrame, ReaderGivesTheSameFramesHoweverTheReadsFall) {
  const std::string big(70 * 1024, 'b');  // larger than a header's read and the first storage
  std::string raw(20 * 1024, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7);
  const std::vector<std::pair<int32_t, std::string>> frames = {
      {0, "a"}, {0, std::string(300, 'c')}, {1, raw}, {0, "x"}, {1, "r"}, {0, big}, {0, "z"}};
  std::string stream;
  for (const auto& [kind, payload] : frames) stream += Frame(kind, payload);
  struct Cut {
    size_t chunk;
    bool give_raw_buffers;
  };
  for (const Cut cut : {Cut{1, false}, Cut{3, true}, Cut{8, false}, Cut{4104, true},
                        Cut{5000, false}, Cut{stream.size(), true}, Cut{stream.size(), false}}) {
    SCOPED_TRACE(std::to_string(cut.chunk) + (cut.give_raw_buffers ? " given" : ""));
    FrameReader reader(TcpConnectionFrameLimits::Default);
    std::vector<std::pair<int32_t, std::string>> got;
    size_t at = 0;
    auto take = [&](FrameReader::Event e) {
      ASSERT_NE(e, FrameReader::Event::kFault) << reader.fault();
      if (e == FrameReader::Event::kNone) return;
      const bool given = reader.HoldsGivenRawBuffer();
      const Bytes b = given ? reader.TakeRawBuffer() : Bytes();
      const std::span<const uint8_t> p = given ? std::span<const uint8_t>(b) : reader.payload();
      got.emplace_back(e == FrameReader::Event::kRawData ? 1 : 0, std::string(p.begin(), p.end()));
    };
    while (at < stream.size()) {
      if (cut.give_raw_buffers && reader.AwaitsRawPayload()) reader.GiveRawBuffer(Bytes(3, 0));
      const std::span<uint8_t> into = reader.Unfilled();
      ASSERT_FALSE(into.empty());
      const size_t n = std::min({into.size(), cut.chunk, stream.size() - at});
      std::memcpy(into.data(), stream.data() + at, n);
      at += n;
      take(reader.Commit(n));
      while (reader.HoldsNextBytes()) take(reader.CommitHeld());
    }
    EXPECT_FALSE(reader.InFrame());
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got[i].first, frames[i].first) << i;
      EXPECT_TRUE(got[i].second == frames[i].second) << i;
    }
  }
}

// Every wire rule of the receiving side, each over a real loopback TLS connection: the client
// writes the bytes, the listener's connection must end up with the expected fault (or stay
// healthy and deliver what it should).
struct WireCase {
  const char* name;
  TcpConnectionFrameLimits limits;
  bool authenticate_first;  // send a valid Auth before `bytes`
  std::function<std::string()> bytes;
  const char* fault;       // null: the connection stays healthy
  int pings = 0;           // Pings the ping handler must see
  int commands = 0;        // records the command handler must see
  int64_t raw_bytes = -1;  // raw bytes delivered, when checked
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class TcpConnectionWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(TcpConnectionWireTest, FaultsOrDelivers) {
  const WireCase& c = GetParam();
  TestListener server(c.limits);
  std::atomic<int> pings{0}, commands{0};
  std::atomic<int64_t> raw{0};
  server.set_on_auth([&](TcpConnection& conn) {
    conn.set_OnPingReceived([&](TcpConnection&) { ++pings; });
    conn.set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record>) { ++commands; });
    conn.set_OnReceiveRawData(
        [&](TcpConnection&, std::span<const uint8_t> data) { raw += data.size(); });
  });
  ASSERT_TRUE(server.Start());
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  auto conn = server.WaitForConnection();
  ASSERT_NE(conn, nullptr);
  if (c.authenticate_first) {
    ASSERT_TRUE(client.Write(RecordFrame(MakeAuth())));
    ASSERT_TRUE(WaitUntil([&] { return conn->State() == 3; })) << conn->FaultReason().value_or("");
  }
  const std::string bytes = c.bytes();
  ASSERT_TRUE(client.Write(bytes));
  // A sentinel Ping after the case's bytes shows that a healthy connection read all of them.
  if (c.fault == nullptr) {
    ASSERT_TRUE(client.Write(RecordFrame(Ping())));
    ASSERT_TRUE(WaitUntil([&] { return pings == c.pings + 1 || conn->Faulted(); }));
    EXPECT_FALSE(conn->Faulted()) << conn->FaultReason().value_or("");
    EXPECT_EQ(commands, c.commands);
    if (c.raw_bytes >= 0) EXPECT_EQ(raw, c.raw_bytes);
  } else {
    ASSERT_TRUE(WaitUntil([&] { return conn->Faulted(); }));
    EXPECT_EQ(conn->FaultReason(), c.fault);
    EXPECT_EQ(commands, 0);
    EXPECT_EQ(pings, 0);
  }
}

const TcpConnectionFrameLimits kDefault = TcpConnectionFrameLimits::Default;
const TcpConnectionFrameLimits kServer = TcpConnectionFrameLimits::ServerListener;

std::string PingEnvelope(const std::string& type) {
  return EnvelopeFrame(R"({"ObjectType":")" + type + R"(","ObjectJson":"{}"})");
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TcpConnectionWireTest,
    ::testing::Values(
        WireCase{"LengthZero", kDefault, false, [] { return Header(0, 0); },
                 "Invalid command size"},
        WireCase{"NegativeLength", kDefault, true, [] { return Header(-1, 1); },
                 "Invalid command size"},
        WireCase{"KindTwo", kDefault, false, [] { return Header(10, 2) + std::string(10, 'x'); },
                 "Invalid command type"},
        WireCase{"FirstCommandOf513Bytes", kDefault, false, [] { return AuthFrameOfSize(513); },
                 "Auth error"},
        WireCase{"FirstCommandOf512BytesIsAccepted", kDefault, false,
                 [] { return AuthFrameOfSize(512); }, nullptr},
        WireCase{"RawFrameBeforeAuth", kDefault, false, [] { return Frame(1, "x"); }, "Auth error"},
        WireCase{"PingAsFirstCommand", kDefault, false, [] { return RecordFrame(Ping()); },
                 "Failed to authenticate"},
        WireCase{"RawFrameOnServerConnection", kServer, true, [] { return Frame(1, "x"); },
                 "Raw data frames are disabled"},
        WireCase{"RawFrameOfTenMiB", kDefault, true,
                 [] { return Frame(1, std::string(kTenMiB, 'r')); }, nullptr, 0, 0, kTenMiB},
        WireCase{"RawFrameOfTenMiBPlusOne", kDefault, true, [] { return Header(kTenMiB + 1, 1); },
                 "Raw data frame exceeds configured size limit"},
        WireCase{"CommandOverTheLimit", kDefault, true,
                 [] { return Header(kDefault.Command + 1, 0); },
                 "Command frame exceeds configured size limit"},
        WireCase{"PingNameVariantsResolve", kDefault, true,
                 [] {
                   return PingEnvelope("VorlenSCM.Ping") + PingEnvelope("VorlenSCM.Ping, Other") +
                          PingEnvelope("  VorlenSCM.Ping  , VorlenSCM");
                 },
                 nullptr, 3},
        WireCase{"LowerCaseTypeName", kDefault, true,
                 [] { return PingEnvelope("vorlenscm.ping, VorlenSCM"); }, "Deserialization error"},
        WireCase{"MissingObjectJson", kDefault, true,
                 [] { return EnvelopeFrame(R"({"ObjectType":"VorlenSCM.Ping, VorlenSCM"})"); },
                 "Deserialization error"},
        WireCase{"NotJson", kDefault, true, [] { return Frame(0, "{{{"); },
                 "Deserialization error"},
        WireCase{"AnotherAuthIsACommand", kDefault, true, [] { return RecordFrame(MakeAuth()); },
                 nullptr, 0, 1}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// A client-side TcpConnection logged in to a TestListener.
struct Session {
  TestListener server;
  std::shared_ptr<TcpConnection> client = TcpConnection::Create(
      nullptr, TcpConnectionFrameLimits::FileServerClient, TcpConnectionTimeouts::Default);
  std::shared_ptr<TcpConnection> conn;  // server side

  bool Open(std::optional<std::string> pin = std::nullopt) {
    if (!server.Start()) return false;
    if (!pin) client->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
    if (!client->SetUpAsClientSide("127.0.0.1", server.port(), nullptr, false, pin, std::nullopt)) {
      return false;
    }
    conn = server.WaitForConnection();
    return conn != nullptr && client->SendCommand(MakeAuth()) &&
           WaitUntil([&] { return conn->State() == 3; });
  }
  ~Session() { client->Close(); }
};

TEST(TcpConnection, AuthIsStoredAndNeverDelivered) {
  Session s;
  std::atomic<int> commands{0};
  s.server.set_on_auth([&](TcpConnection& c) {
    EXPECT_EQ(c.ReceivedAuth()->User, "alice");
    c.set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record>) { ++commands; });
  });
  ASSERT_TRUE(s.Open());
  EXPECT_NE(s.conn->PeerCertificate(), nullptr);  // the client presented a self-signed one
  EXPECT_NE(s.client->PeerCertificate(), nullptr);
  ASSERT_TRUE(s.client->SendCommand(Ping()));
  ASSERT_TRUE(s.client->SendCommand(MakeAuth("bob")));
  ASSERT_TRUE(WaitUntil([&] { return commands == 1; }));
  EXPECT_EQ(s.conn->ReceivedAuth()->User, "alice");
}

TEST(TcpConnection, RefusedAuthFaults) {
  TestListener server;
  server.set_accept_auth(false);
  ASSERT_TRUE(server.Start());
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  auto conn = server.WaitForConnection();
  ASSERT_TRUE(client.Write(RecordFrame(MakeAuth())));
  ASSERT_TRUE(WaitUntil([&] { return conn->Faulted(); }));
  EXPECT_EQ(conn->FaultReason(), "Failed to authenticate");
}

TEST(TcpConnection, HandlerExceptionsFaultTheConnection) {
  Session s;
  s.server.set_on_auth([](TcpConnection& c) {
    c.set_OnPingReceived([](TcpConnection&) { throw std::runtime_error("boom"); });
  });
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.client->SendCommand(Ping()));
  ASSERT_TRUE(WaitUntil([&] { return s.conn->Faulted(); }));
  EXPECT_EQ(s.conn->FaultReason(), "The Command callback failed");
}

TEST(TcpConnection, CommandWithoutHandlerIsDropped) {
  Session s;
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.client->SendCommand(MakeAuth()));
  std::atomic<int> pings{0};
  s.conn->set_OnPingReceived([&](TcpConnection&) { ++pings; });
  ASSERT_TRUE(s.client->SendCommand(Ping()));
  ASSERT_TRUE(WaitUntil([&] { return pings == 1; }));
  EXPECT_FALSE(s.conn->Faulted());
}

TEST(TcpConnection, ZeroByteRawSendPutsTwelveBytesOnTheStream) {
  Session s;
  std::atomic<int64_t> raw{-1};
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveRawData(
        [&](TcpConnection&, std::span<const uint8_t> d) { raw = static_cast<int64_t>(d.size()); });
  });
  ASSERT_TRUE(s.Open());
  const int64_t before = s.conn->BytesReceived();
  const uint8_t buffer[16] = {1, 2, 3, 4};
  s.client->SendRawData(buffer, 0);
  ASSERT_TRUE(WaitUntil([&] { return raw >= 0; }));
  EXPECT_EQ(raw, 4);
  EXPECT_EQ(s.conn->BytesReceived() - before, 12);
}

// Two threads send big raw frames and commands at once: every frame arrives whole.
TEST(TcpConnection, ConcurrentSendersNeverInterleaveFrames) {
  Session s;
  std::mutex mu;
  std::vector<size_t> raw_sizes;
  std::atomic<int> commands{0};
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveRawData([&](TcpConnection&, std::span<const uint8_t> d) {
      const bool uniform = std::all_of(d.begin(), d.end(), [&](uint8_t b) { return b == d[0]; });
      std::lock_guard lock(mu);
      raw_sizes.push_back(uniform ? d.size() : 0);
    });
    c.set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record>) { ++commands; });
  });
  ASSERT_TRUE(s.Open());
  auto sender = [&](uint8_t fill) {
    const std::vector<uint8_t> block(kTenMiB, fill);
    for (int i = 0; i < 3; ++i) {
      s.client->SendRawData(block.data(), block.size());
      s.client->SendCommand(MakeAuth());
    }
  };
  std::thread a(sender, 0xA5), b(sender, 0x5A);
  a.join();
  b.join();
  ASSERT_TRUE(WaitUntil([&] { return commands == 6; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(raw_sizes, std::vector<size_t>(6, kTenMiB));
  EXPECT_FALSE(s.conn->Faulted());
}

// An owner that takes raw frames whole gets each one in a buffer of its own source, read in
// place: frames of every size arrive whole and in order with the commands between them, and a
// buffer larger or smaller than the frame is sized to it.
TEST(TcpConnection, RawFramesAreReadIntoTheOwnersBuffers) {
  Session s;
  std::mutex mu;
  std::vector<Bytes> frames;
  std::vector<std::string> order;
  std::vector<std::pair<const uint8_t*, size_t>> handed_out;  // storage and capacity
  std::vector<Bytes> spare;                 // a small one and a big one go out first
  spare.emplace_back(kTenMiB + 100, 0xEE);  // for the second frame
  spare.emplace_back(3, 0xEE);              // for the first
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveRawBuffer(
        [&](TcpConnection&, Bytes frame) {
          std::lock_guard lock(mu);
          order.push_back("raw");
          frames.push_back(std::move(frame));
        },
        [&] {
          std::lock_guard lock(mu);
          Bytes b;
          if (!spare.empty()) {
            b = std::move(spare.back());
            spare.pop_back();
          }
          handed_out.emplace_back(b.data(), b.capacity());
          return b;
        });
    c.set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record>) {
      std::lock_guard lock(mu);
      order.push_back("command");
    });
  });
  ASSERT_TRUE(s.Open());
  const std::vector<size_t> sizes = {1, kTenMiB, 70'000, kTenMiB - 1, 5};
  std::vector<Bytes> sent;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes b(sizes[i]);
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k * 7 + i);
    s.client->SendRawData(b.data(), b.size());
    ASSERT_TRUE(s.client->SendCommand(MakeAuth()));
    sent.push_back(std::move(b));
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return order.size() == 2 * sizes.size();
  }));
  std::lock_guard lock(mu);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(order[2 * i], "raw");
    EXPECT_EQ(order[2 * i + 1], "command");
    ASSERT_EQ(frames[i].size(), sent[i].size());
    EXPECT_TRUE(frames[i] == sent[i]);
    // A buffer that holds the frame takes it where it is.
    if (handed_out[i].second >= sizes[i]) EXPECT_EQ(frames[i].data(), handed_out[i].first);
  }
  EXPECT_FALSE(s.conn->Faulted());
}

TEST(TcpConnection, RequestGetsTheReplyAndPingsKeepItAlive) {
  Session s;
  s.server.set_on_auth([](TcpConnection& c) {
    // Answers every request after a few Pings spread over more than the client's timeout.
    c.set_OnReceiveCommand([](TcpConnection& conn, std::unique_ptr<Record> r) {
      auto self = conn.shared_from_this();
      std::thread([self] {
        for (int i = 0; i < 6; ++i) {
          std::this_thread::sleep_for(100ms);
          self->SendCommand(Ping());
        }
        self->SendCommand(MakeAuth("reply"));
      }).detach();
    });
  });
  ASSERT_TRUE(s.Open());
  auto reply = s.client->SendRequest(MakeAuth(), 300ms);
  ASSERT_TRUE(reply.ok());
  ASSERT_NE(*reply, nullptr);
  EXPECT_EQ(dynamic_cast<Auth&>(**reply).User, "reply");
  EXPECT_FALSE(s.client->Faulted());
}

// A large request that its sender gives up goes once its frame is written, and its peer lets
// the frame's storage go once the record is out of it: while the reply is still to come, the
// heap holds neither the request nor its frame on either side. Readers keep no large token
// list here, as in our processes.
TEST(TcpConnection, ALargeRequestIsHeldNowhereWhileItsReplyIsAwaited) {
  constexpr int64_t kSize = 16 * 1024 * 1024;
  JsonReader::SetKeptTokensPerThread(size_t{1} << 16);
  struct KeptTokensBack {
    ~KeptTokensBack() { JsonReader::SetKeptTokensPerThread(size_t{1} << 22); }
  } kept_tokens_back;
  Session s;
  std::atomic<int64_t> before{0};
  std::atomic<bool> released{false};
  std::thread replier;
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveCommand([&](TcpConnection& conn, std::unique_ptr<Record> request) {
      request.reset();
      // Off the I/O thread, the reply waits until the heap has given the request back.
      replier = std::thread([&, self = conn.shared_from_this()] {
        released = WaitUntil([&] { return testing::HeapInUse() < before - kSize / 2; });
        self->SendCommand(MakeAuth("reply"));
      });
    });
  });
  ASSERT_TRUE(s.Open());
  auto request = std::make_unique<Auth>(MakeAuth(std::string(kSize, 'u')));
  before = testing::HeapInUse();
  // Pings keep the peer reading, so that its idle connection does not give the storage back
  // on its own.
  std::atomic<bool> answered{false};
  std::thread pinger([&] {
    while (!answered) {
      s.client->SendCommand(Ping());
      std::this_thread::sleep_for(50ms);
    }
  });
  auto reply = s.client->SendRequest(std::move(request), 60s);
  answered = true;
  pinger.join();
  if (replier.joinable()) replier.join();
  ASSERT_TRUE(reply.ok());
  ASSERT_NE(*reply, nullptr);
  EXPECT_EQ(dynamic_cast<Auth&>(**reply).User, "reply");
  EXPECT_TRUE(released) << "still in use beyond the start: "
                        << testing::HeapInUse() - (before - kSize) << " bytes";
}

// The users of the events that reach a connection's own handler, in arrival order.
class SeenUsers {
 public:
  explicit SeenUsers(TcpConnection& c) {
    c.set_OnReceiveCommand([this](TcpConnection&, std::unique_ptr<Record> r) {
      std::lock_guard lock(mu_);
      users_.push_back(dynamic_cast<Auth&>(*r).User.value_or(""));
    });
  }
  std::vector<std::string> Users() {
    std::lock_guard lock(mu_);
    return users_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> users_;
};

TEST(TcpConnection, CommandsAroundTheReplyReachTheOwnersHandler) {
  // The peer answers with an event before its reply and another right after it, written
  // together so that they usually arrive in one read.
  Session s;
  s.server.set_on_auth([](TcpConnection& c) {
    c.set_OnReceiveCommand([](TcpConnection& conn, std::unique_ptr<Record>) {
      for (const char* user : {"event-1", "reply", "event-2"}) conn.SendCommand(MakeAuth(user));
    });
  });
  ASSERT_TRUE(s.Open());
  SeenUsers seen(*s.client);
  auto is_reply = [](const Record& r) { return dynamic_cast<const Auth&>(r).User == "reply"; };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto reply = s.client->SendRequest(MakeAuth(), 10s, is_reply);
    ASSERT_TRUE(reply.ok());
    ASSERT_NE(*reply, nullptr);
    EXPECT_EQ(dynamic_cast<Auth&>(**reply).User, "reply");
    // The owner keeps its handler after the request: the second round's events reach it too.
    ASSERT_TRUE(WaitUntil([&] { return seen.Users().size() == 2u * (round + 1); }));
  }
  EXPECT_EQ(seen.Users(), (std::vector<std::string>{"event-1", "event-2", "event-1", "event-2"}));
  EXPECT_FALSE(s.client->Faulted());
}

TEST(TcpConnection, CommandsBetweenAndAfterRequestsReachTheOwnerInOrder) {
  // Back-to-back requests read the connection themselves, so an event that lands between two
  // of them is read by the next one; one sent well after the last request must still arrive
  // without another request, once reading is back with the I/O thread.
  Session s;
  std::atomic<int> answered{0};
  std::atomic<int> events_sent{0};
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveCommand([&](TcpConnection& conn, std::unique_ptr<Record>) {
      const int i = answered++;
      conn.SendCommand(MakeAuth("reply"));
      conn.SendCommand(MakeAuth("event-" + std::to_string(i)));
      ++events_sent;
    });
  });
  ASSERT_TRUE(s.Open());
  SeenUsers seen(*s.client);
  auto is_reply = [](const Record& r) { return dynamic_cast<const Auth&>(r).User == "reply"; };
  constexpr int kRequests = 50;
  std::vector<std::string> expected;
  for (int i = 0; i < kRequests; ++i) {
    auto reply = s.client->SendRequest(MakeAuth(), 10s, is_reply);
    ASSERT_TRUE(reply.ok());
    ASSERT_NE(*reply, nullptr);
    expected.push_back("event-" + std::to_string(i));
  }
  // The reply goes out before its event: the late ones follow only once the last event is sent,
  // or one could overtake it on the peer's side.
  ASSERT_TRUE(WaitUntil([&] { return events_sent == kRequests; }));
  for (const auto pause : {0ms, 1ms, 5ms, 50ms}) {
    std::this_thread::sleep_for(pause);
    const std::string late = "late-" + std::to_string(pause.count());
    ASSERT_TRUE(s.conn->SendCommand(MakeAuth(late)));
    expected.push_back(late);
    ASSERT_TRUE(WaitUntil([&] { return seen.Users().size() == expected.size(); })) << late;
  }
  EXPECT_EQ(seen.Users(), expected);
  EXPECT_FALSE(s.client->Faulted());
}

TEST(TcpConnection, HandlerCannotWaitForARequest) {
  Session s;
  std::atomic<int> refused{0};
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveCommand([&](TcpConnection& conn, std::unique_ptr<Record>) {
      auto reply = conn.SendRequest(Ping(), 10s);
      if (!reply.ok()) ++refused;
    });
  });
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.client->SendCommand(MakeAuth()));
  EXPECT_TRUE(WaitUntil([&] { return refused == 1; }, 2s));
}

TEST(TcpConnection, SilentPeerTimesTheRequestOut) {
  Session s;
  ASSERT_TRUE(s.Open());
  const auto start = std::chrono::steady_clock::now();
  auto reply = s.client->SendRequest(MakeAuth(), 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, nullptr);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(s.client->FaultReason(), "timeout");
}

TEST(TcpConnection, PeerClosingEndsTheRequestQuickly) {
  Session s;
  s.server.set_on_auth([](TcpConnection& c) {
    c.set_OnReceiveCommand([](TcpConnection& conn, std::unique_ptr<Record>) { conn.Close(); });
  });
  ASSERT_TRUE(s.Open());
  const auto start = std::chrono::steady_clock::now();
  auto reply = s.client->SendRequest(MakeAuth(), 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // well inside the 10 s bound
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, nullptr);
  EXPECT_EQ(s.client->FaultReason(), "timeout");
}

TEST(TcpConnection, UnconnectedSendsFailWithoutFaulting) {
  auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                 TcpConnectionTimeouts::Default);
  EXPECT_FALSE(c->SendCommand(Ping()));
  EXPECT_FALSE(c->Faulted());
  auto reply = c->SendRequest(Ping(), 10s);
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.status().code(), ResultCode::Failed);
}

TEST(TcpConnection, SendAfterCloseFaultsWithStreamException) {
  Session s;
  ASSERT_TRUE(s.Open());
  s.client->Close();
  EXPECT_FALSE(s.client->SendCommand(Ping()));
  EXPECT_EQ(s.client->FaultReason().value_or("").rfind("Stream exception: ", 0), 0u);
}

TcpConnectionTimeouts WithStall(std::chrono::nanoseconds stall) {
  TcpConnectionTimeouts t = TcpConnectionTimeouts::Default;
  t.Stall = stall;
  return t;
}

std::shared_ptr<TcpConnection> ConnectedClient(int port) {
  auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::FileServerClient,
                                 TcpConnectionTimeouts::Default);
  c->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  if (!c->SetUpAsClientSide("127.0.0.1", port, testing::TestCertificate(), false, std::nullopt,
                            std::nullopt) ||
      !c->SendCommand(MakeAuth())) {
    return nullptr;
  }
  return c;
}

// A raw TLS peer signed in to `server`; its connection on the server's side, or null.
std::shared_ptr<TcpConnection> SignedInRawPeer(TestListener& server, RawTlsClient& peer) {
  if (!peer.Connect(server.port())) return nullptr;
  auto accepted = server.WaitForConnection();
  if (accepted == nullptr || !peer.Write(RecordFrame(MakeAuth()))) return nullptr;
  return accepted;
}

// A peer that sends requests and never reads its answers. The handler answers on an I/O thread
// each time and returns at once (the answers queue on that connection), every other connection
// keeps its round trips (more connections than there are I/O threads, so one shares the stalled
// connection's thread), and the stalled one faults when nothing has moved for the stall time.
TEST(TcpConnection, PeerThatStopsReadingStallsNothingElse) {
  TestListener server(TcpConnectionFrameLimits::Default, WithStall(2s));
  constexpr int kFloodRequests = 32;
  const std::vector<uint8_t> answer(1 << 20, 'f');  // 1 MiB answers fill the socket soon
  std::atomic<int> flood_answered{0};
  server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveCommand([&](TcpConnection& conn, std::unique_ptr<Record> r) {
      if (dynamic_cast<Auth&>(*r).User == "flood") {
        conn.SendRawData(answer.data(), answer.size());
        ++flood_answered;
      } else {
        conn.SendCommand(MakeAuth("reply"));
      }
    });
  });
  ASSERT_TRUE(server.Start());
  RawTlsClient flooder;
  auto flooded = SignedInRawPeer(server, flooder);
  ASSERT_NE(flooded, nullptr);
  std::string requests;
  for (int i = 0; i < kFloodRequests; ++i) requests += RecordFrame(MakeAuth("flood"));
  ASSERT_TRUE(flooder.Write(requests));
  EXPECT_TRUE(WaitUntil([&] { return flood_answered == kFloodRequests; }, 5s))
      << flood_answered << " answers went out before the handler blocked";

  std::vector<std::shared_ptr<TcpConnection>> others;
  for (int i = 0; i < 40; ++i) {
    others.push_back(ConnectedClient(server.port()));
    ASSERT_NE(others.back(), nullptr);
  }
  for (auto& c : others) {
    auto reply = c->SendRequest(MakeAuth("ask"), 3s);
    ASSERT_TRUE(reply.ok());
    ASSERT_NE(*reply, nullptr) << c->FaultReason().value_or("");
    EXPECT_EQ(dynamic_cast<Auth&>(**reply).User, "reply");
    c->Close();
  }
  ASSERT_TRUE(WaitUntil([&] { return flooded->Faulted(); }, 10s));
  EXPECT_EQ(flooded->FaultReason(), "Stream exception: the peer took no data for 2 s");
}

// A peer that floods Pings and reads nothing gets a bounded share of its I/O thread per turn:
// every other connection (more than there are I/O threads, so some share the flooder's) keeps
// its round trips while the flood goes on.
TEST(TcpConnection, PingFloodStarvesNoOtherConnection) {
  TestListener server;
  std::atomic<int64_t> pings{0};
  server.set_on_auth([&](TcpConnection& c) {
    c.set_OnPingReceived([&](TcpConnection&) { ++pings; });
    c.set_OnReceiveCommand(
        [](TcpConnection& conn, std::unique_ptr<Record>) { conn.SendCommand(MakeAuth("reply")); });
  });
  ASSERT_TRUE(server.Start());
  RawTlsClient flooder;
  auto flooded = SignedInRawPeer(server, flooder);
  ASSERT_NE(flooded, nullptr);
  std::string burst;
  for (int i = 0; i < 4096; ++i) burst += RecordFrame(Ping());
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const auto end = std::chrono::steady_clock::now() + 30s;  // a bound, should the test hang
    while (!stop && std::chrono::steady_clock::now() < end && flooder.Write(burst)) {
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return pings > 10000; }, 10s)) << pings;

  int answered = 0;
  for (int i = 0; i < 24; ++i) {
    auto c = ConnectedClient(server.port());
    if (c == nullptr) continue;
    auto reply = c->SendRequest(MakeAuth("ask"), 3s);
    if (reply.ok() && *reply != nullptr) ++answered;
    c->Close();
  }
  stop = true;
  flooded->Close();
  flooder.Shutdown();  // its last write may wait on a peer that no longer reads
  flood.join();
  EXPECT_EQ(answered, 24) << pings << " Pings were read meanwhile";
}

// A client connected to a peer that reads nothing, with that stall time; null when it failed.
std::shared_ptr<TcpConnection> ClientOf(const testing::SilentTlsServer& server,
                                        std::chrono::nanoseconds stall) {
  auto client =
      TcpConnection::Create(nullptr, TcpConnectionFrameLimits::FileServerClient, WithStall(stall));
  client->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  if (!client->SetUpAsClientSide("127.0.0.1", server.port(), testing::TestCertificate(), false,
                                 std::nullopt, std::nullopt)) {
    return nullptr;
  }
  return client;
}

// A thread outside the transport waits for its own frame only, and no longer than the stall
// time when the peer takes nothing.
TEST(TcpConnection, BlockingSenderGivesUpAfterTheStallTime) {
  testing::SilentTlsServer server;
  auto client = ClientOf(server, 1s);
  ASSERT_NE(client, nullptr);
  const std::vector<uint8_t> block(kTenMiB, 1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && !client->Faulted(); ++i) client->SendRawData(block.data(), block.size());
  EXPECT_TRUE(client->Faulted());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(client->FaultReason(), "Stream exception: the peer took no data for 1 s");
  client->Close();
}

// A posted command never holds its thread, even when the peer reads nothing: what the socket
// does not take waits on the connection, and its I/O thread still gives up after the stall time.
// (A send that waited would stall on the full socket and fail once the stall time is over.)
TEST(TcpConnection, PostedCommandsNeverWaitForAPeerThatStopsReading) {
  testing::SilentTlsServer server;
  auto client = ClientOf(server, 5s);
  ASSERT_NE(client, nullptr);
  const Auth big = MakeAuth(std::string(1 << 20, 'b'));
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(client->PostCommand(big)) << i;
  EXPECT_FALSE(client->Faulted());
  ASSERT_TRUE(WaitUntil([&] { return client->Faulted(); }, 30s));
  EXPECT_EQ(client->FaultReason(), "Stream exception: the peer took no data for 5 s");
  client->Close();
}

// Posted and waited sends from two threads reach the peer whole, each thread's in its order.
TEST(TcpConnection, PostedAndWaitedCommandsKeepTheirOrder) {
  Session s;
  std::mutex mu;
  std::vector<std::string> received;
  s.server.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record> r) {
      std::lock_guard lock(mu);
      received.push_back(dynamic_cast<Auth&>(*r).User.value_or(""));
    });
  });
  ASSERT_TRUE(s.Open());
  constexpr int kEach = 200;
  const std::string padding(32 * 1024, 'p');
  auto sender = [&](char kind) {
    for (int i = 0; i < kEach; ++i) {
      Auth a = MakeAuth(std::string(1, kind) + std::to_string(i));
      a.Token = padding;
      EXPECT_TRUE(kind == 'p' ? s.client->PostCommand(a) : s.client->SendCommand(a));
    }
  };
  std::thread posted(sender, 'p'), waited(sender, 'w');
  posted.join();
  waited.join();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return received.size() == 2 * kEach;
  }));
  std::lock_guard lock(mu);
  int next_p = 0, next_w = 0;
  for (const std::string& name : received) {
    int& next = name[0] == 'p' ? next_p : next_w;
    EXPECT_EQ(name.substr(1), std::to_string(next)) << name;
    ++next;
  }
  EXPECT_FALSE(s.conn->Faulted());
}

// A peer that announces a 256 MiB command and trickles it: each byte keeps the frame alive, the
// payload storage grows only with what arrived, and silence for the stall time faults it.
TEST(TcpConnection, SlowFrameFaultsAfterTheStallTime) {
  TestListener server(TcpConnectionFrameLimits::Default, WithStall(1s));
  ASSERT_TRUE(server.Start());
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  auto conn = server.WaitForConnection();
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(client.Write(RecordFrame(MakeAuth())));
  ASSERT_TRUE(WaitUntil([&] { return conn->State() == 3; }));
  const int64_t heap_before = testing::HeapInUse();
  ASSERT_TRUE(client.Write(Header(TcpConnectionFrameLimits::Default.Command, 0) + "{"));
  for (int i = 0; i < 6; ++i) {  // 1.8 s in all, longer than the stall time
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(client.Write("x"));
  }
  EXPECT_FALSE(conn->Faulted()) << conn->FaultReason().value_or("");
  EXPECT_LT(testing::HeapInUse() - heap_before, 4 << 20);
  const auto silent_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return conn->Faulted(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - silent_since, 900ms);
  EXPECT_EQ(conn->FaultReason(), "Stream exception: the peer sent no byte of its frame for 1 s");
}

// Whatever a connection sent and received, once idle it holds little: no payload storage, no
// write buffer, no large record buffers.
TEST(TcpConnection, IdleConnectionsGiveBackTheirBuffers) {
  TestListener server;
  server.set_on_auth([](TcpConnection& c) {
    c.set_OnReceiveRawData([](TcpConnection& conn, std::span<const uint8_t> d) {
      conn.SendRawData(d.data(), d.size());  // echoed from the I/O thread
    });
  });
  ASSERT_TRUE(server.Start());
  constexpr int kPairs = 8;
  const std::vector<uint8_t> block(4 << 20, 7);
  std::vector<std::shared_ptr<TcpConnection>> clients;
  std::atomic<int> echoes{0};
  {
    // The first connection of the process sets up the transport's threads and tables.
    auto warm_up = ConnectedClient(server.port());
    ASSERT_NE(warm_up, nullptr);
    (void)warm_up->SendRequest(Ping(), 100ms);
    warm_up->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.listener().Connections().empty(); }));
  }
  const int64_t before = testing::HeapInUse();
  for (int i = 0; i < kPairs; ++i) {
    auto c = ConnectedClient(server.port());
    ASSERT_NE(c, nullptr);
    c->set_OnReceiveRawData([&](TcpConnection&, std::span<const uint8_t>) { ++echoes; });
    c->SendRawData(block.data(), block.size());
    clients.push_back(c);
  }
  ASSERT_TRUE(WaitUntil([&] { return echoes == kPairs; }));
  std::this_thread::sleep_for(3s);  // past the idle time
  const int64_t per_pair = (testing::HeapInUse() - before) / kPairs;
  EXPECT_LT(per_pair, 2 * 100 * 1024);  // both ends of each connection live in this process
  for (auto& c : clients) c->Close();
}

TEST(TcpConnection, ServerCertificatePins) {
  const std::string actual = testing::TestCertificate()->Sha256Thumbprint();
  std::string loose;  // lower case with colons every two digits
  for (size_t i = 0; i < actual.size(); i += 2) {
    if (i > 0) loose += ':';
    loose += static_cast<char>(std::tolower(actual[i]));
    loose += static_cast<char>(std::tolower(actual[i + 1]));
  }
  {
    Session s;
    EXPECT_TRUE(s.Open(loose));
    EXPECT_FALSE(s.client->ServerCertificateValidationFailed());
  }
  {
    TestListener server;
    ASSERT_TRUE(server.Start());
    auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                   TcpConnectionTimeouts::Default);
    const std::string wrong(64, 'A');
    EXPECT_FALSE(c->SetUpAsClientSide("127.0.0.1", server.port(), nullptr, false, wrong, {}));
    EXPECT_TRUE(c->ServerCertificateValidationFailed());
    EXPECT_EQ(c->ServerCertificateValidationMessage(),
              "Server certificate SHA-256 thumbprint mismatch. Expected '" + wrong +
                  "', received '" + actual + "'.");
    EXPECT_TRUE(c->Faulted());
  }
}

TEST(TcpConnection, UnpinnedUntrustedServerNeedsAnAcceptance) {
  TestListener server;
  ASSERT_TRUE(server.Start());
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                   TcpConnectionTimeouts::Default);
    if (accept) c->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
    EXPECT_EQ(c->SetUpAsClientSide("127.0.0.1", server.port(), nullptr, false, {}, {}), accept);
    c->Close();
  }
}

TEST(TcpConnection, TrustedChainModeRefusesASelfSignedServer) {
  TestListener server;
  ASSERT_TRUE(server.Start());
  auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                 TcpConnectionTimeouts::Default);
  EXPECT_FALSE(c->SetUpAsClientSide("127.0.0.1", server.port(), nullptr, true, {}, {}));
  EXPECT_TRUE(c->ServerCertificateValidationFailed());
}

TEST(TcpConnection, ConnectFailureFaultsAndCloses) {
  TestListener server;
  ASSERT_TRUE(server.Start());
  const int port = server.port();
  server.listener().Stop();
  auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                 TcpConnectionTimeouts::Default);
  EXPECT_FALSE(c->SetUpAsClientSide("127.0.0.1", port, nullptr, false, {}, {}));
  EXPECT_TRUE(c->Faulted());
  EXPECT_TRUE(c->Terminated());
}

}  // namespace
}  // namespace vscm
