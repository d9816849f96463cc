/*
 * Runs the log sink against real files and streams. The fixture gives a test its own directory
 * under the system temp directory; tests configure a LogSink, write entries through it and read
 * the files back, while echo is caught in temporary streams handed to the constructor. Configure
 * has to succeed before Write leaves anything behind, and small rotation limits let a few entries
 * force a file change. The line format and the cache of named loggers are checked without the
 * fixture.
 */
#include "foundation/text/log_manager.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/process_resources_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart, as in
    // vscm_log_4242_EchoSplitsByLevel.
    dir_ = fs::temp_directory_path() /
           ("vscm_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id left. The directory is not created here:
    // Configure makes missing parents, and a test that needs it sooner creates it itself.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The sink has written to this same stream, so the position is at its end; without the rewind
  // the read would find nothing.
  static std::string ReadStream(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }

  fs::path dir_;
};

TEST(LogLineTest, Format) {
  const DateTimeOffset t = *DateTimeOffset::ParseIso("2026-03-01T14:05:09.1234567+01:00");
  // The level is padded on the left to five characters, so INFO gets a blank in front and ERROR
  // does not. A line break in the message goes through as it is.
  EXPECT_EQ(LogSink::FormatLine("INFO", t, "Server", "hi\nthere"),
            " INFO 2026-03-01T14:05:09.1234567+01:00 Server: hi\nthere");
  EXPECT_EQ(LogSink::FormatLine("ERROR", t, "", ""), "ERROR 2026-03-01T14:05:09.1234567+01:00 : ");
  // A level longer than five characters is not cut: seven letters and the blank make the eight
  // compared here.
  EXPECT_EQ(LogSink::FormatLine("VERBOSE", t, "a", "b").substr(0, 8), "VERBOSE ");
}

TEST_F(LogSinkTest, UnconfiguredIsSilentAndFirstConfigurationWins) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  LogSink sink(out, err);
  // An entry written before Configure is dropped, not kept for later; the search for "before"
  // below relies on it.
  sink.Write("L", "ERROR", "before");
  ASSERT_TRUE(sink.Configure((dir_ / "logs" / "a.log").string(), false).ok());
  // The second call reports success but changes neither setting: b.log never appears and echo
  // stays off although true is passed.
  ASSERT_TRUE(sink.Configure((dir_ / "b.log").string(), true).ok());
  sink.Write("L", "WARN", "after");
  EXPECT_FALSE(fs::exists(dir_ / "b.log"));
  const std::string text = Read(dir_ / "logs" / "a.log");
  EXPECT_EQ(text.find("before"), std::string::npos);
  // regex_match has to cover the whole text, so this also proves that the file holds exactly one
  // line.
  EXPECT_TRUE(boost::regex_match(
      text, boost::regex(R"( WARN \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d L: after\n)")))
      << text;
  EXPECT_EQ(ReadStream(out) + ReadStream(err), "");  // echo stayed off
  std::fclose(out);
  std::fclose(err);
}

TEST_F(LogSinkTest, EchoSplitsByLevel) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  LogSink sink(out, err);
  ASSERT_TRUE(sink.Configure("  ", true).ok());  // blank path: console only
  // The level doubles as the message so an entry can be found again. "Warn" is expected on the
  // output stream, unlike "WARN", because levels are compared case-sensitively.
  for (const char* level : {"INFO", "WARN", "ERROR", "FATAL", "Warn", "DEBUG"}) {
    sink.Write("L", level, level);
  }
  EXPECT_FALSE(sink.path().has_value());
  const std::string o = ReadStream(out), e = ReadStream(err);
  for (const char* level : {"INFO", "Warn", "DEBUG"}) {
    EXPECT_NE(o.find(std::string("L: ") + level + "\n"), std::string::npos) << level;
  }
  for (const char* level : {"WARN", "ERROR", "FATAL"}) {
    EXPECT_NE(e.find(std::string("L: ") + level + "\n"), std::string::npos) << level;
    EXPECT_EQ(o.find(std::string("L: ") + level + "\n"), std::string::npos) << level;
  }
  std::fclose(out);
  std::fclose(err);
}

TEST_F(LogSinkTest, ConcurrentWritersLeaveWholeLines) {
  // The bodies add up to 1836 bytes a round over the eight threads, 734,400 bytes in 400 rounds,
  // so a limit of 65,536 makes the file rotate several times while the threads are writing.
  LogSink sink(stdout, stderr, /*rotate_bytes=*/64 * 1024);
  const fs::path path = dir_ / "c.log";
  ASSERT_TRUE(sink.Configure(path.string(), false).ok());
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, t] {
      // Thread t has its own letter and length, thread 2 for example 174 times 'c', so a line
      // mixed from two writers shows a wrong letter or a wrong length.
      const std::string body(100 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) sink.Write("T" + std::to_string(t), "INFO", body);
    });
  }
  // The files are read after all writers have ended; an earlier read could meet a rotation under
  // way.
  for (auto& th : threads) th.join();
  const boost::regex line(R"( INFO \S+ T(\d): ([a-h]+))");
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    std::istringstream in(Read(entry.path()));
    std::string l;
    while (std::getline(in, l)) {
      boost::smatch m;
      ASSERT_TRUE(boost::regex_match(l, m, line)) << l.substr(0, 80);
      const int t = std::stoi(m[1]);
      EXPECT_EQ(m[2].length(), static_cast<size_t>(100 + t * 37));
      EXPECT_EQ(m[2].str().find_first_not_of(static_cast<char>('a' + t)), std::string::npos);
      ++count;
    }
  }
  // Rotation keeps only six files, so older lines may be gone; none may be torn.
  EXPECT_GT(count, 0);
}

TEST_F(LogSinkTest, RotationKeepsFiveOlderFiles) {
  LogSink sink(stdout, stderr, /*rotate_bytes=*/1000);
  const fs::path path = dir_ / "r.log";
  ASSERT_TRUE(sink.Configure(path.string(), false).ok());
  const std::string body(200, 'x');
  // A line takes 43 bytes before the body and at most 204 after that, 247 in all. Four lines stay
  // below 1000 and the fifth passes it, so a file holds five lines and 200 entries fill the series
  // many times over.
  for (int i = 0; i < 200; ++i) sink.Write("R", "INFO", body + std::to_string(i));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  // A directory iterator gives names in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"r.log", "r.log.1", "r.log.2", "r.log.3", "r.log.4",
                                             "r.log.5"}));
  // Newest last: the active file ends with the last entry, .1 holds the ones just before.
  EXPECT_NE(Read(path).find(body + "199\n"), std::string::npos);
  EXPECT_GE(fs::file_size(dir_ / "r.log.1"), 1000u);
  EXPECT_LT(fs::file_size(dir_ / "r.log.1"), 1300u);  // at most one line above the limit
}

TEST_F(LogSinkTest, RotatesAtExactlyFiveMebibytes) {
  const fs::path path = dir_ / "x.log";
  fs::create_directories(dir_);
  LogSink sink;
  ASSERT_TRUE(sink.Configure(path.string(), false).ok());
  { std::ofstream(path).close(); }
  // Growing the file gets it to one byte below the limit without writing that much through the
  // sink.
  fs::resize_file(path, LogSink::kRotateBytes - 1);
  // The size is checked before the append, so this entry still goes into the old file and takes it
  // over the limit; the next write is the one that rotates.
  sink.Write("X", "INFO", "a");
  EXPECT_FALSE(fs::exists(dir_ / "x.log.1"));  // below the limit before the append
  // A gap in the series (.1 missing, .3 present) is skipped without error.
  { std::ofstream(dir_ / "x.log.3") << "three"; }
  sink.Write("X", "INFO", "b");
  EXPECT_TRUE(fs::exists(dir_ / "x.log.1"));
  // Files present move up by one: .3 becomes .4 and the active file becomes .1. There was no .1 to
  // move, so .2 stays absent.
  EXPECT_FALSE(fs::exists(dir_ / "x.log.2"));
  EXPECT_EQ(Read(dir_ / "x.log.4"), "three");
  EXPECT_EQ(Read(path).substr(Read(path).size() - 5), "X: b\n");
  EXPECT_LT(fs::file_size(path), 100u);
}

// A process out of descriptors is the one whose warnings matter most: the file is already open.
TEST_F(LogSinkTest, WritesAtTheDescriptorLimitAndAfterRotation) {
  LogSink sink(stdout, stderr, /*rotate_bytes=*/300);
  const fs::path path = dir_ / "d.log";
  ASSERT_TRUE(sink.Configure(path.string(), false).ok());
  {
    // No new descriptor can be had in this scope, so the entry arrives only if the sink writes
    // through the one it opened in Configure. The scope ends before Read, which has to open the
    // file itself.
    testing::DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.ok());
    sink.Write("D", "WARN", "at the limit");
  }
  EXPECT_NE(Read(path).find("D: at the limit\n"), std::string::npos);
  // Rotation moves the open file away; the next entry goes to a new file at the path.
  for (int i = 0; i < 4; ++i) sink.Write("D", "INFO", std::string(100, 'x') + std::to_string(i));
  // The first entry takes 56 bytes and the long ones 145 each, so the file stands at 346 after two
  // of them and the third starts a new file. This entry joins that one at 290 bytes, still below
  // 300.
  sink.Write("D", "INFO", "after");
  EXPECT_TRUE(fs::exists(dir_ / "d.log.1"));
  EXPECT_EQ(Read(path).find("at the limit"), std::string::npos);
  EXPECT_NE(Read(path).find("D: after\n"), std::string::npos);
}

TEST_F(LogSinkTest, DirectoryFailureLeavesItUnconfigured) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "file") << "x"; }
  LogSink sink;
  // A regular file stands where a directory is needed, so the parents of the log cannot be
  // created.
  EXPECT_FALSE(sink.Configure((dir_ / "file" / "sub" / "l.log").string(), false).ok());
  // A failed attempt does not count as the first configuration, so this one takes effect.
  ASSERT_TRUE(sink.Configure((dir_ / "ok.log").string(), false).ok());
  sink.Write("D", "INFO", "m");
  EXPECT_TRUE(fs::exists(dir_ / "ok.log"));
}

TEST(LogManagerTest, LoggersAreCachedByExactName) {
  LogManager::AotLog& a = LogManager::GetLogger("Server");
  // Equal addresses show that one object is handed out again; a name that differs in case gets
  // another logger.
  EXPECT_EQ(&a, &LogManager::GetLogger("Server"));
  EXPECT_NE(&a, &LogManager::GetLogger("server"));
  EXPECT_EQ(LogManager::AotLog::Format("{0} of {1,3}", {1, 2}), "1 of   2");
  // A placeholder without an argument gives back the whole template unchanged, not a partly filled
  // one.
  EXPECT_EQ(LogManager::AotLog::Format("{0} of {1}", {1}), "{0} of {1}");
}

}  // namespace
}  // namespace vscm
