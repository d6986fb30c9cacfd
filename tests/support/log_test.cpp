/*
 * Checks the exact text and the filtering of log records, mostly by giving a logger one end of a
 * pipe and comparing the bytes that come out of the other. Expected records are whole JSON lines,
 * so a change in key order, escaping or spelling fails a test. The process-wide functions share
 * one installed logger, and that state outlives the test that sets it, so those tests replace or
 * remove the logger before they end. The remaining tests cover attribute lists, writes from
 * several threads, prepared error records and the text of durations.
 */
#include "support/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/testing.h"

namespace {

using namespace std::chrono_literals;

// Runs body against a logger writing into a pipe and returns what it wrote.
std::string capture(std::string_view level, const std::function<void(logging::Log&)>& body,
                    std::string id = "0") {
  // Reading starts only after body returns, so all the output has to fit in the pipe's buffer; a
  // body that writes more would block for good with nobody reading.
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
  {
    // The inner scope destroys the logger while the write end is still open, so it never outlives
    // its descriptor.
    auto logger = logging::NewKitLoggerFd(std::move(id), level, fds[1]);
    body(*logger);
  }
  ::close(fds[1]);
  // With the write end closed, read returns 0 once the pipe is drained and the loop ends. Were it
  // still open, the last read would wait forever.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

// Declared first: checks the process-wide functions before any test installs
// a logger (skipped when the binary runs after such a test in one process).
TEST(LogTest, ProcessWideFunctionsWithoutLoggerDoNothing) {
  if (logging::HasLogger()) GTEST_SKIP() << "a logger is already installed";
  const support::Error err = support::New("boom");
  // The error comes back even though nothing is logged, so a caller can log and return it in one
  // expression.
  EXPECT_EQ(logging::Error("msg", err), err);
  EXPECT_EQ(logging::ErrorA("msg", err, {}), err);
  // An empty line is how a prepared record says there is nothing to write.
  EXPECT_EQ(logging::PrepareError("msg", err).line, "");
  logging::Info("msg");
  logging::WarnA("msg", logging::Attribs({"k", 1}));
}

TEST(LogTest, RecordKeysAreSortedOnOneLine) {
  EXPECT_EQ(capture("info",
                    [](logging::Log& l) {
                      l.InfoA("images loaded", logging::Attribs({"count", 3}));
                    }),
            "{\"count\":3,\"id\":\"0\",\"level\":\"info\",\"msg\":\"images loaded\"}\n");
  // Attributes are sorted together with the fixed keys, not appended after them: "duration" lands
  // before "error", and "styleID" after "msg".
  EXPECT_EQ(capture(
                "info",
                [](logging::Log& l) {
                  (void)l.ErrorA("failed", support::New("cause"),
                                 logging::Attribs({"styleID", "s", "filename", "f.png", "duration",
                                                   logging::Duration{1500ms}}));
                },
                "task-7"),
            "{\"duration\":\"1.5s\",\"error\":\"cause\",\"filename\":\"f.png\",\"id\":\"task-7\","
            "\"level\":\"error\",\"msg\":\"failed\",\"styleID\":\"s\"}\n");
}

TEST(LogTest, LevelFilter) {
  // The option names the lowest level that is written. Matching is exact, and an unrecognised
  // option does not fall back to a default: "debug", "" and "INFO" silence even errors.
  struct Case {
    const char* option;
    bool info, warn, error;
  } cases[] = {
      {"info", true, true, true},     {"warn", false, true, true}, {"error", false, false, true},
      {"debug", false, false, false}, {"", false, false, false},   {"INFO", false, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.option);
    // Each level gets a logger and pipe of its own, so non-empty output can only come from that
    // one call.
    EXPECT_EQ(!capture(tc.option, [](logging::Log& l) { l.Info("m"); }).empty(), tc.info);
    EXPECT_EQ(!capture(tc.option, [](logging::Log& l) { l.WarnA("m", {}); }).empty(), tc.warn);
    EXPECT_EQ(!capture(tc.option, [](logging::Log& l) { (void)l.Error("m", {}); }).empty(),
              tc.error);
  }
}

TEST(LogTest, AttributesReplaceFixedKeysButNotTheFilterLevel) {
  // An attribute named "level" changes the text only; the record is still
  // filtered as info.
  EXPECT_EQ(capture("error",
                    [](logging::Log& l) {
                      l.InfoA("m", logging::Attribs({"level", "error"}));
                    }),
            "");
  EXPECT_EQ(
      capture(
          "warn",
          [](logging::Log& l) {
            // For a repeated key the last value wins, and an attribute beats the fixed key: "msg"
            // goes from "original" to "first" to "second", and appears once in the record.
            l.WarnA("original", logging::Attribs({"msg", "first", "msg", "second", "level", "x"}));
          }),
      "{\"id\":\"0\",\"level\":\"x\",\"msg\":\"second\"}\n");
}

TEST(LogTest, ErrorKeyOnlyWithAnError) {
  // Starts out as a real error, so that ok() below proves the call returned the empty error it was
  // given.
  support::Error returned = support::New("placeholder");
  EXPECT_EQ(capture("info", [&](logging::Log& l) { returned = l.Error("no error", {}); }),
            "{\"id\":\"0\",\"level\":\"error\",\"msg\":\"no error\"}\n");
  EXPECT_TRUE(returned.ok());

  // The wrapped error must be written as one string, outer text first and joined by a colon.
  const support::Error cause =
      support::Wrap(support::New("disk full"), "failed to create output file");
  EXPECT_EQ(
      capture("info", [&](logging::Log& l) { returned = l.Error("store", cause); }),
      "{\"error\":\"failed to create output file: disk full\",\"id\":\"0\",\"level\":\"error\","
      "\"msg\":\"store\"}\n");
  EXPECT_EQ(returned, cause);
}

TEST(LogTest, AttributeValues) {
  struct Case {
    const char* name;
    logging::AttribValue value;
    const char* want;
  } cases[] = {
      {"text with html", std::string("A & <b>"), R"("A \u0026 \u003cb\u003e")"},
      {"negative integer", int64_t{-5}, "-5"},
      {"large unsigned", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"float", 0.25, "0.25"},
      {"float exponent", 1e21, "1e+21"},
      {"NaN as text", std::nan(""), R"("NaN")"},
      {"infinity as text", -std::numeric_limits<double>::infinity(), R"("-Inf")"},
      {"bool", true, "true"},
      {"duration", logging::Duration{2min + 3500ms}, R"("2m3.5s")"},
      {"error", support::Wrap(support::New("b"), "a"), R"("a: b")"},
      {"no error", support::Error(), "null"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The list is built by hand rather than through Attribs, so the value reaches the logger with
    // exactly the type the case gives it.
    std::vector<logging::Attrib> attribs{{"v", tc.value}};
    EXPECT_EQ(
        capture("info", [&](logging::Log& l) { l.InfoA("m", attribs); }),
        std::string("{\"id\":\"0\",\"level\":\"info\",\"msg\":\"m\",\"v\":") + tc.want + "}\n");
  }
  // The message goes through the same escaping as attribute values.
  EXPECT_EQ(capture("info", [](logging::Log& l) { l.Info("a&b"); }),
            "{\"id\":\"0\",\"level\":\"info\",\"msg\":\"a\\u0026b\"}\n");
}

TEST(LogTest, Attribs) {
  // A key left without a value is kept, with "(MISSING)" as its value, so the list has two entries
  // for three arguments.
  auto odd = logging::Attribs({"filename", "a.png", "second"});
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].key, "filename");
  EXPECT_EQ(std::get<std::string>(odd[0].value), "a.png");
  EXPECT_EQ(odd[1].key, "second");
  EXPECT_EQ(std::get<std::string>(odd[1].value), "(MISSING)");

  // A key that is not text loses only its name: 1 becomes "(INVALID)", its value "x" stays, and
  // pairing goes on with "n" and 2u.
  auto invalid = logging::Attribs({1, "x", "n", 2u});
  ASSERT_EQ(invalid.size(), 2u);
  EXPECT_EQ(invalid[0].key, "(INVALID)");
  EXPECT_EQ(std::get<std::string>(invalid[0].value), "x");
  EXPECT_EQ(std::get<uint64_t>(invalid[1].value), 2u);
}

// Each of the 8 threads writes 200 records, and the pair of t and i makes every one unique.
// Finding 1600 distinct well-formed lines therefore shows that none was lost or mixed with
// another.
TEST(LogTest, ConcurrentRecordsDoNotInterleave) {
  testing_support::TempDir dir;
  const std::string path = dir / "log";
  // O_APPEND puts each write at the current end of the file, so no record can land on top of an
  // earlier one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  auto logger = logging::NewKitLoggerFd("0", "info", fd);
  // Makes each record longer than 300 bytes, which gives other threads more room to cut in if a
  // record were written in pieces.
  const std::string padding(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. What is captured
    // by reference lives until after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) logger->InfoA(padding, logging::Attribs({"t", t, "i", i}));
    });
  }
  // All threads must be done before the descriptor is closed, or late records would go to a closed
  // one.
  for (auto& th : threads) th.join();
  ::close(fd);

  std::set<std::string> seen;
  for (const std::string& line : testing_support::Lines(testing_support::ReadFile(path))) {
    const std::string prefix = "{\"i\":";
    // Searching backwards from position 0 can match only there, so this tests that the line starts
    // with the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_NE(line.find(",\"id\":\"0\",\"level\":\"info\",\"msg\":\"" + padding + "\",\"t\":"),
              std::string::npos)
        << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), 8u * 200u);
}

TEST(LogTest, ProcessWideFunctionsForwardToTheInstalledLogger) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  logging::SetLogger(logging::NewKitLoggerFd("7", "warn", fds[1]));
  EXPECT_TRUE(logging::HasLogger());
  logging::Info("dropped");
  logging::Warn("kept");
  const support::Error err = support::New("e");
  EXPECT_EQ(logging::ErrorA("failed", err, logging::Attribs({"k", "v"})), err);
  // Preparing a record only builds it: the expected output below has no third line for this call.
  EXPECT_EQ(logging::PrepareError("failed", err).fd, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The installed logger still holds the number of a descriptor that is now closed and that a
  // later open may reuse. Replacing it keeps stray records out of that file.
  logging::SetLogger(logging::NewKitLoggerFd("0", "none", -1));  // silent from here on
  EXPECT_EQ(out,
            "{\"id\":\"7\",\"level\":\"warn\",\"msg\":\"kept\"}\n"
            "{\"error\":\"e\",\"id\":\"7\",\"k\":\"v\",\"level\":\"error\",\"msg\":\"failed\"}\n");
}

// A prepared record is the very line the logger writes for the same error
// record, and goes to the logger's descriptor; a level that admits no error
// record prepares none.
TEST(LogTest, PreparedErrorIsTheLineTheLoggerWrites) {
  struct Case {
    const char* level;
    const char* id;
    support::Error err;
  } cases[] = {
      {"error", "0", support::New("cannot allocate memory")},
      {"info", "task <7> \"x\"", support::Wrap(support::New("b"), "a")},
      {"warn", "0", support::Error()},
      {"none", "0", support::New("e")},
      {"ERROR", "0", support::New("e")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.level);
    // The reference text comes from a real write through a pipe, with the same level and id as the
    // logger below.
    const std::string written =
        capture(tc.level, [&](logging::Log& l) { (void)l.Error("out of memory", tc.err); }, tc.id);
    // The 9 is just a number to be handed back: the test does not open it, and asks this logger
    // only to prepare a record.
    auto logger = logging::NewKitLoggerFd(tc.id, tc.level, 9);
    logging::PreparedRecord prepared = logger->PrepareError("out of memory", tc.err);
    // For "none" and "ERROR" both sides are empty, yet the descriptor is still filled in.
    EXPECT_EQ(prepared.line, written);
    EXPECT_EQ(prepared.fd, 9);
  }
}

// The process keeps only the logger it has installed: each one replaced is
// deleted then and there, so a process that runs many conversions (each
// installing its own) does not pile them up.
TEST(LogTest, SetLoggerDeletesTheLoggerItReplaces) {
  // Keeps a count of its living instances in the test's own variable. It holds a reference to that
  // variable, so no instance may outlive it.
  struct Counted final : logging::Log {
    explicit Counted(int& alive) : alive(alive) { ++alive; }
    ~Counted() override { --alive; }
    support::Error Error(std::string_view, support::Error err) override { return err; }
    support::Error ErrorA(std::string_view, support::Error err,
                          const std::vector<logging::Attrib>&) override {
      return err;
    }
    void Info(std::string_view) override {}
    void InfoA(std::string_view, const std::vector<logging::Attrib>&) override {}
    void Warn(std::string_view) override {}
    void WarnA(std::string_view, const std::vector<logging::Attrib>&) override {}
    int& alive;
  };
  int alive = 0;
  for (int i = 0; i < 3; ++i) {
    logging::SetLogger(std::make_unique<Counted>(alive));
    // From the second round on, the new logger is built before the old one is dropped, so the
    // count goes from 1 to 2 and must be back at 1 here.
    EXPECT_EQ(alive, 1);
  }
  // Installing null removes the logger. It also has to happen before alive goes out of scope,
  // since the destructor writes to it.
  logging::SetLogger(nullptr);
  EXPECT_EQ(alive, 0);
  EXPECT_FALSE(logging::HasLogger());
}

// Below one second the text uses a single unit with a fraction, as in 1500ns giving 1.5µs. From
// one second up it uses hours, minutes and seconds, and keeps zero units after the first: 1h gives
// 1h0m0s. The smallest int64 value has no positive counterpart in that type, so its case guards
// how the sign is split off.
TEST(FormatDurationTest, GoDurationText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {100ns, "100ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {750ms, "750ms"},
      {999999999ns, "999.999999ms"},
      {1500ms, "1.5s"},
      {61s, "1m1s"},
      {2min + 3500ms, "2m3.5s"},
      {1h, "1h0m0s"},
      {1h + 2min + 1ns, "1h2m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    EXPECT_EQ(logging::FormatDuration(tc.d), tc.want);
  }
}

}  // namespace
