// The command line, the run sequence and its fatal conditions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e.h"
#include "support/version.h"

namespace {

using e2e::Base;
using testing::HasSubstr;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::RunSketch;

// Compared byte for byte, so a changed option, default or tab must be changed here too. A run
// without a document prints this text alone on standard error; -h and option errors print it
// between their first lines and kEnvironmentAndStatus.
const char kListing[] =
    "  -cdn-prefix string\n"
    "    \tCDN prefix for images\n"
    "  -log-level string\n"
    "    \tlog verbosity level [info|warn|error] (default \"error\")\n"
    "  -metafile-name string\n"
    "    \tname of output metadata file (default \"source.json\")\n"
    "  -output string\n"
    "    \tThe output folder for results. (default \"output\")\n"
    "  -task-id string\n"
    "    \tidentifier of the conversion task (default \"0\")\n"
    "  -version\n"
    "    \tget parser version\n";

// What -h and an option error add after the listing.
const char kEnvironmentAndStatus[] =
    "\nEnvironment:\n"
    "  VANDRIX_SEQUENTIAL_PROCESSING\n"
    "    \tconvert pages one after another when 1 or any positive number, or any\n"
    "    \ttext but \"false\"; unset, empty, 0, false or negative: in parallel\n"
    "  VANDRIX_MAX_INFLATED_BYTES\n"
    "    \tmost bytes the entries held in memory may inflate to in total, and\n"
    "    \tone image or morvane entry alone: a positive decimal number of bytes\n"
    "    \t(default 1073741824)\n"
    "  VANDRIX_MAX_MEMORY_BYTES\n"
    "    \tmost memory one page may take to be decoded (its bytes, tokens and\n"
    "    \ttree): a positive decimal number of bytes (default 1073741824)\n"
    "  VANDRIX_MAX_OUTPUT_BYTES\n"
    "    \tmost bytes a run may write into its output directory: a positive\n"
    "    \tdecimal number of bytes (default 4294967296)\n"
    "  VANDRIX_PAGE_THREADS\n"
    "    \tthreads that convert pages in parallel: a positive decimal number\n"
    "    \t(default one per MiB of pages, at most one per processor)\n"
    "\nExit status:\n"
    "  0\tthe document was converted, or -version was given\n"
    "  1\ta fatal error, logged as one error record, or no document was given\n"
    "  2\tthe options could not be parsed, or -h was given\n";

class Cli : public e2e::Run {};

// -version ends the run before a document is opened or the output directory made, so the missing
// document, the empty one and the -output beside it have no effect.
TEST_F(Cli, VersionPrintsOnlyTheVersionLine) {
  std::string want = std::string(version::Version) + " " + std::string(version::GitHash) + "\n";
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-output", Out(), "--version", "missing.sketch"}, {"-version=true", ""}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = RunSketch(args, {}, dir().path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Exists(Out()));
  }
}

// The last plain argument is the document, and each row has none to use: no argument at all, an
// empty last one, one that starts with a dash even after --, or -version=0, which turns the
// version off and leaves nothing else.
TEST_F(Cli, UsageWithoutDocumentPath) {
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"a.sketch", ""}, {"-output", Out(), "--", "-x"}, {"-version=0"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = RunSketch(args, {}, dir().path());
    EXPECT_EQ(r.status, 1);
    // The usage line goes to standard output, the listing to standard error.
    EXPECT_EQ(r.out, "\nUsage: sketch [options] sketch-file\n");
    EXPECT_EQ(r.err, kListing);
    EXPECT_FALSE(Exists(Out()));
  }
}

// A parse error puts its own line first; -h and --help have none and start at the usage line, yet
// they end with status 2 as well. The test never creates a.sketch, and no record complains of it,
// as parsing ends the run first.
TEST_F(Cli, OptionErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string wantErr;
  } cases[] = {
      {{"-nope", "a.sketch"}, "-nope: option provided but not defined\nUsage of sketch:\n"},
      {{"-output"}, "-output: option needs an argument\nUsage of sketch:\n"},
      {{"-version=yes"}, "-version=yes: invalid boolean value\nUsage of sketch:\n"},
      {{"-h"}, "Usage of sketch:\n"},
      {{"--help", "a.sketch"}, "Usage of sketch:\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.args));
    auto r = RunSketch(tc.args, {}, dir().path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.wantErr + kListing + kEnvironmentAndStatus);
  }
}

// Option parsing stops at doc.sketch, so -log-level is not an option and
// the last plain argument, "info", becomes the document.
TEST_F(Cli, OptionsAfterTheDocumentAreArguments) {
  // The document is a valid one, so the failure below comes from opening something else.
  Write(Base());
  auto r = RunSketch({"-output", Out(), Doc(), "-log-level", "info"}, {}, dir().path());
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("level":"error","msg":"failed to extract data from input file")"));
  EXPECT_THAT(lines[0], HasSubstr("open info:"));
}

// Each row ends the run with status 1 and exactly one error record (two for
// failures inside document processing).
TEST_F(Cli, FatalConditions) {
  struct Case {
    const char* name;
    std::vector<e2e::ZipEntry> entries;  // empty: doc.sketch is not written
    std::string notZip;                  // written instead when not empty
    std::vector<std::string> options;
    // Compared by position, so the order of the records counts too: for document.json the parse
    // error comes first, then the step that failed because of it.
    std::vector<std::string> wantRecords;  // substrings, one per record
  } cases[] = {
      {"missing file", {}, "", {}, {R"("msg":"failed to extract data from input file")"}},
      {"not a zip", {}, "plain text", {}, {R"("msg":"failed to extract data from input file")"}},
      {"missing document.json",
       {{"meta.json", "{}"}},
       "",
       {},
       {R"({"id":"0","level":"error","msg":"missing document.json file"})"}},
      {"missing meta.json",
       {{"document.json", "{}"}},
       "",
       {"-task-id", "T-1"},
       {R"({"id":"T-1","level":"error","msg":"meta.json file not found"})"}},
      {"meta.json not JSON",
       Base({{"meta.json", "{"}}),
       "",
       {},
       {R"("level":"error","msg":"parsing meta file content failed")"}},
      {"document.json not JSON",
       {{"document.json", "[1,"}, {"meta.json", "{}"}},
       "",
       {},
       {R"("msg":"failed parsing content of document.json file")",
        R"("msg":"failed to process document.json")"}},
      {"page not JSON",
       Base({{"pages/p.json", "{\"_class\":"}}),
       "",
       {},
       {R"("msg":"parsing content in file \"pages/p.json\" failed")"}},
      // Pages are decoded while the document is read; the document's
      // failure still ends the run first.
      {"document.json and a page not JSON",
       Base({{"document.json", "[1,"}, {"pages/p.json", "{\"_class\":"}}),
       "",
       {},
       {R"("msg":"failed parsing content of document.json file")",
        R"("msg":"failed to process document.json")"}},
      {"empty output", Base(), "", {"-output", ""},
       {R"("error":"mkdir : no such file or directory","id":"0","level":"error","msg":"failed to create output directory")"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The rows share one path. Without this, a row that writes no document would run on the one
    // left by the row before.
    std::remove(Doc().c_str());
    if (!tc.entries.empty()) Write(tc.entries);
    if (!tc.notZip.empty()) testing_support::WriteFile(Doc(), tc.notZip);
    auto r = Convert(tc.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto lines = Lines(r.err);
    // Also guards the loop below, which indexes wantRecords by line. A mismatch leaves the whole
    // test, so later rows do not run.
    ASSERT_EQ(lines.size(), tc.wantRecords.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(tc.wantRecords[i]));
    // A successful run writes source.json unless -metafile-name says otherwise, so its absence
    // shows that the run stopped early.
    EXPECT_FALSE(Exists(Out() + "/source.json"));
  }
}

// A stored page entry with one flipped byte: the CRC check fails the whole
// archive before anything is converted.
TEST_F(Cli, DamagedEntryEndsTheRun) {
  // Stored, not deflated, so that the page's text stands in the archive as it is and CorruptFile
  // can find the place by a piece of it.
  Write(Base({{"pages/p.json", e2e::Page({e2e::Artboard("A1", "Art")}), /*stored=*/true}}));
  testing_support::CorruptFile(Doc(), "\"_class\":\"page\"");
  auto r = Convert();
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("msg":"failed to extract data from input file")"));
  EXPECT_THAT(lines[0], HasSubstr("CRC"));
  EXPECT_FALSE(Exists(Out() + "/A1.json"));
}

// A page that fails to decode ends the run only once the images are out
// and the document is read, however early its worker met it.
TEST_F(Cli, BrokenPageEndsTheRunAfterTheAssets) {
  Write(Base({{"pages/a.json", "{\"_class\":"},
              {"pages/b.json", e2e::Page({e2e::Artboard("A1", "Art")})},
              {"images/x.png", "png"}}));
  // The info level is needed to see the record "images loaded"; at the default level, error, it
  // would be held back and the order could not be checked.
  auto r = Convert({"-log-level", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(R"("msg":"parsing content in file \"pages/a.json\" failed")"));
  EXPECT_THAT(r.err, HasSubstr(R"("msg":"images loaded")"));
  EXPECT_EQ(testing_support::ReadFile(Out() + "/images/x.png"), "png");
  EXPECT_FALSE(Exists(Out() + "/source.json"));
}

// Without options the level is error, where the info records of images and pages are held back.
// The two files checked at the end show that the silence is that of a finished run and not of one
// that did nothing.
TEST_F(Cli, ErrorLevelRunIsSilent) {
  Write(Base({{"pages/p.json", e2e::Page({e2e::Artboard("A1", "Art")})},
              {"images/x.png", "png"}}));
  auto r = Convert();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Exists(Out() + "/A1.json"));
  EXPECT_TRUE(Exists(Out() + "/source.json"));
}

TEST_F(Cli, OutputDirectoryIsEmptiedFirst) {
  Write(Base());
  std::filesystem::create_directories(Out() + "/old/deeper");
  testing_support::WriteFile(Out() + "/old/deeper/f.json", "x");
  testing_support::WriteFile(Out() + "/stale.json", "x");
  // The name is cleaned before use: x/../meta.json becomes meta.json, and no directory x has to
  // exist.
  auto r = Convert({"-metafile-name", "x/../meta.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The full list, so leftovers at any depth would show. images and morvane are there although
  // nothing was copied into them, and no source.json appears beside the renamed file.
  EXPECT_EQ(testing_support::ListPaths(Out()),
            (std::vector<std::string>{"images", "meta.json", "morvane"}));
  EXPECT_EQ(testing_support::ReadFile(Out() + "/meta.json").back(), '\n');
}

// The two images share their last name component, a.png, and so one place in the output, yet the
// count is 2: it counts entries, not files. The empty page leaves no record of its own, which is
// why three lines are expected and not four.
TEST_F(Cli, InfoRecordsOfARun) {
  Write(Base({{"pages/p.json", e2e::Page({e2e::Artboard("A1", "Art")})},
              {"pages/empty.json", ""},
              {"images/a.png", "1"},
              {"images/b/a.png", "2"}}));
  auto r = Convert({"-log-level", "info", "-task-id", "job-7"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], R"({"count":2,"id":"job-7","level":"info","msg":"images loaded"})");
  EXPECT_EQ(lines[1], R"({"id":"job-7","level":"info","msg":"page pages/p.json [done]"})");
  // The duration changes from run to run, so it is matched by a pattern. The raw string needs its
  // delimiter re: the pattern holds a closing parenthesis followed by a quote, which would end a
  // plain one.
  EXPECT_THAT(lines[2], testing::MatchesRegex(
                            R"re(\{"duration":"[0-9.]+(s|ms|µs|ns)","id":"job-7","level":"info","msg":"parser finished"\})re"));
}

}  // namespace
