// The output directory as one handle: nothing is written outside the
// directory that was checked and locked, a fault of the machine fails the
// run, copies appear whole, the later of two writers of one file wins, and
// a run writes no more than its output limit.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

namespace fs = std::filesystem;
using e2e::Artboard;
using e2e::Base;
using e2e::Page;
using e2e::RunResult;
using e2e::TempDir;
using e2e::ZipEntry;
using testing::HasSubstr;
using testing::Not;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::ListPaths;
using testing_support::ReadFile;
using testing_support::ReadTree;
using testing_support::RunSketch;
using testing_support::WriteFile;

// Every path below root with the content of its regular files and the
// target of its links, leaving out the paths below skip.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip = "") {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string p = entry.path().lexically_relative(root).string();
    if (!skip.empty() && (p == skip || p.rfind(skip + "/", 0) == 0)) continue;
    if (p == "doc.sketch") continue;  // only read
    if (entry.is_symlink()) {
      all[p] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      all[p] = ReadFile(entry.path().string());
    } else {
      all[p] = "dir";
    }
  }
  return all;
}

// Bytes that do not compress: a large entry of them stays large in the
// archive and on disk.
std::string Noise(size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// An artboard with n rectangles: a layer file of about n * 300 bytes.
std::string WideArtboard(const std::string& id, const std::string& name, int n) {
  std::string layers;
  for (int i = 0; i < n; ++i) {
    layers += std::string(i ? "," : "") + R"({"_class":"rectangle","do_objectID":"R)" +
              std::to_string(i) + R"(","points":[]})";
  }
  return R"({"_class":"artboard","do_objectID":")" + id + R"(","name":")" + name +
         R"(","frame":{"_class":"rect","x":0,"y":0,"width":10,"height":10},"layers":[)" + layers +
         "]}";
}

// A symbol master with n rectangles.
std::string WideSymbolMaster(const std::string& id, const std::string& name, int n) {
  std::string board = WideArtboard(id, name, n);
  return R"({"_class":"symbolMaster","symbolID":"SYM-)" + id + "\"," +
         board.substr(board.find("\"do_objectID\""));
}

std::string SymbolMaster(const std::string& id, const std::string& name,
                         const std::string& symbolID) {
  return R"({"_class":"symbolMaster","do_objectID":")" + id + R"(","name":")" + name +
         R"(","symbolID":")" + symbolID +
         R"(","frame":{"_class":"rect","x":0,"y":0,"width":4,"height":4},"layers":[]})";
}

// ---- -output through symbolic links ----

// -output is resolved once; every file of the run, layer files, images,
// morvane files and the metadata file alike, goes into the directory that
// was resolved, checked and locked, never into a place the text names
// when joined lexically.
TEST(OutputHandle, OutputThroughSymbolicLinks) {
  struct Case {
    std::string output;    // relative to root/run, the current directory
    std::string resolved;  // relative to root
  } cases[] = {
      {"link/../y", "elsewhere/y"},
      {"link/..", "elsewhere"},
      {"link/../y/", "elsewhere/y"},
      {"./link/../../run/w", "run/w"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.output);
    TempDir root;
    fs::create_directories(root / "run");
    fs::create_directories(root / "elsewhere/inner");
    fs::create_symlink(root / "elsewhere/inner", root / "run/link");
    // What a lexical join of the text would reach: ./y, with a link where
    // the metadata file would go.
    fs::create_directories(root / "run/y");
    WriteFile(root / "victim.txt", "not to be written");
    fs::create_symlink(root / "victim.txt", root / "run/y/source.json");
    testing_support::WriteZip(root / "doc.sketch",
                              Base({{"pages/p.json", Page({Artboard("A1", "Art")})},
                                    {"images/i.png", "image"},
                                    {"morvane/m.json", "{}"}}));
    auto before = Snapshot(root.path(), tc.resolved);

    auto r = RunSketch({"-output", tc.output, root / "doc.sketch"}, {}, root / "run");
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = root / tc.resolved;
    EXPECT_EQ(ListPaths(out), (std::vector<std::string>{"A1.json", "images", "images/i.png",
                                                        "morvane", "morvane/m.json",
                                                        "source.json"}));
    EXPECT_EQ(ReadFile(out + "/images/i.png"), "image");
    // Outside the resolved directory nothing changed: link, victim and ./y
    // included (the link into elsewhere dangles once elsewhere is emptied,
    // but is itself unchanged).
    EXPECT_EQ(Snapshot(root.path(), tc.resolved), before);
  }
}

// ---- faults of the machine ----

// A file-size limit (ulimit -f) that any one file of the run passes: the
// write fails with EFBIG (SIGXFSZ is ignored, so the process is not killed
// by it), the run ends with one error record for that file and status 1,
// and a failed copy leaves no partial file.
TEST(OutputHandle, FileSizeLimitFailsTheRun) {
  constexpr size_t kLimit = 64 << 10;
  std::string meta = R"({"saveHistory":[)";
  for (int i = 0; i < 4000; ++i) meta += std::string(i ? "," : "") + "\"entry-of-history\"";
  meta += "]}";
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string record;  // expected in the one error record
    std::string partial;  // a file the run must not leave behind
  } cases[] = {
      {"image", Base({{"images/a/big.png", Noise(4 * kLimit)}}),
       R"("filename":"images/a/big.png","id":"0","level":"error","msg":"failed to store source image file")",
       "images/big.png"},
      {"morvane file", Base({{"morvane/big.bin", Noise(4 * kLimit)}}),
       R"("filename":"morvane/big.bin","id":"0","level":"error","msg":"failed to store source morvane file")",
       "morvane/big.bin"},
      {"layer file", Base({{"pages/p.json", Page({WideArtboard("W", "Wide", 1000)})}}),
       R"("msg":"writing source file for artboard \"Wide\" failed")", ""},
      {"metadata file", Base({{"meta.json", meta}}),
       R"("msg":"writing source file for parsed meta failed")", ""},
      {"foreign symbol file",
       Base({{"document.json", R"({"_class":"document","foreignSymbols":[)"
                               R"({"_class":"MSImmutableForeignSymbol","do_objectID":"F-1",)"
                               R"("libraryID":"L1","sourceLibraryName":"Lib","symbolMaster":)" +
                                   WideSymbolMaster("M", "Wide master", 1000) + "}]}"}}),
       R"("msg":"writing source file for foreign symbol layer \"Wide master\" failed")", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir root;
    testing_support::WriteZip(root / "doc.sketch", tc.entries);
    auto r = testing_support::Run(
        "/usr/bin/prlimit",
        {"--fsize=" + std::to_string(kLimit), "--", SKETCH_BINARY, "-output", root / "out",
         root / "doc.sketch"},
        {}, root.path());
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(tc.record));
    EXPECT_THAT(lines[0], HasSubstr("file too large"));
    if (!tc.partial.empty()) {
      EXPECT_FALSE(Exists(root / ("out/" + tc.partial)));
      for (const auto& p : ListPaths(root / "out")) {
        EXPECT_THAT(p, Not(HasSubstr(".sketch-copy"))) << "temporary file left";
      }
    }
    if (std::string(tc.name) != "metadata file") {
      EXPECT_FALSE(Exists(root / "out/source.json"));
    }
  }
}

// A full file system: a small tmpfs, where the test may mount one. The
// copy that does not fit fails the run instead of being logged and passed
// over.
TEST(OutputHandle, FullFileSystemFailsTheRun) {
  TempDir root;
  fs::create_directories(root / "fs");
  if (::mount("tmpfs", (root / "fs").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN): " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root / "fs"};
  testing_support::WriteZip(root / "doc.sketch",
                            Base({{"images/small.png", "fits"},
                                  {"images/big.png", Noise(2 << 20)},
                                  {"pages/p.json", Page({Artboard("A1", "Art")})}}));
  auto r = RunSketch({"-output", root / "fs/out", root / "doc.sketch"}, {}, root.path());
  EXPECT_EQ(r.status, 1) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("filename":"images/big.png")"));
  EXPECT_THAT(lines[0], HasSubstr("no space left on device"));
  EXPECT_EQ(ListPaths(root / "fs/out"),
            (std::vector<std::string>{"images", "images/small.png", "morvane"}));
}

// ---- copies appear whole ----

class Copies : public e2e::Run {};

// Entries with the same last name component write one file. A damaged one
// (its CRC-32 fails while it is copied) is logged and leaves the file of
// the good one as it was, whichever comes first; the later good one
// replaces an earlier one.
TEST_F(Copies, FailedCopyKeepsTheFileOfTheSameName) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> images;
    std::string want;
    std::string failed;  // the entry of the error record
    int loaded;
  } cases[] = {
      {"good, then damaged",
       {{"images/a/x.png", "good image"}, {"images/b/x.png", "damaged-data-0123", true}},
       "good image", "images/b/x.png", 1},
      {"damaged, then good",
       {{"images/b/x.png", "damaged-data-0123", true}, {"images/a/x.png", "good image"}},
       "good image", "images/b/x.png", 1},
      {"good, then good", {{"images/a/x.png", "first"}, {"images/b/x.png", "second"}}, "second", "",
       2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(Base(tc.images));
    if (!tc.failed.empty()) testing_support::CorruptFile(Doc(), "damaged-data");
    auto r = Convert({"-log-level", "info"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListPaths(Out() + "/images"), std::vector<std::string>{"x.png"});
    EXPECT_EQ(ReadFile(Out() + "/images/x.png"), tc.want);
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), tc.failed.empty() ? 2u : 3u) << r.err;
    if (!tc.failed.empty()) {
      EXPECT_THAT(lines[0], HasSubstr(R"("filename":")" + tc.failed +
                                      R"(","id":"0","level":"error","msg":"failed to store source image file")"));
    }
    EXPECT_THAT(r.err, HasSubstr(R"({"count":)" + std::to_string(tc.loaded) +
                                 R"(,"id":"0","level":"info","msg":"images loaded"})"));
  }
}

// ---- deterministic winners ----

// Two top-level layers with one object id write one file: the later one in
// document order (page order, then order within the page) wins, in both
// page modes and on every run, also when the earlier one is far larger and
// so still being converted when the later one is done. The symbol id
// recorded for the file follows the same rule.
TEST_F(Copies, LaterLayerOfOneIdWins) {
  std::vector<ZipEntry> pages = {
      {"pages/1.json", Page({WideArtboard("DUP", "Earliest", 3000), Artboard("B", "B")})},
      {"pages/2.json", Page({SymbolMaster("DUP", "Middle", "SYM-MIDDLE"), Artboard("C", "C")})},
      {"pages/3.json", Page({WideArtboard("X", "X", 2000), Artboard("DUP", "Latest")})},
      {"pages/4.json", Page({WideArtboard("SM", "Big master", 2000)})},
      {"pages/5.json", Page({SymbolMaster("SM", "Small master", "SYM-SM")})},
  };
  pages.push_back({"meta.json",
                   R"({"pagesAndArtboards":{"P":{"name":"p","artboards":{"DUP":{"name":"d"},)"
                   R"("SM":{"name":"s"}}}}})"});
  Write(Base(pages));
  for (const char* seq : {"0", "1"}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string("sequential ") + seq + ", round " + std::to_string(round));
      auto r = Convert({}, {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq});
      ASSERT_EQ(r.status, 0) << r.err;
      std::string dup = ReadFile(Out() + "/DUP.json");
      EXPECT_THAT(dup, HasSubstr(R"("name":"Latest")"));
      EXPECT_THAT(dup, Not(HasSubstr("Earliest")));
      EXPECT_THAT(ReadFile(Out() + "/SM.json"), HasSubstr(R"("name":"Small master")"));
      // The latest DUP holds no master, so the middle one's stays recorded.
      std::string source = ReadFile(Out() + "/source.json");
      EXPECT_THAT(source, HasSubstr(R"("DUP":{"name":"d","symbolID":"SYM-MIDDLE"})"));
      EXPECT_THAT(source, HasSubstr(R"("SM":{"name":"s","symbolID":"SYM-SM"})"));
    }
  }
}

// ---- one run per tree ----

// Another run's output directory around or inside this run's: the run is
// refused before it deletes anything. The other run is played by this test,
// holding the locks a run holds (exclusive on its directory, shared on the
// directories above it).
TEST(OutputHandle, NestedOutputDirectoriesAreRefused) {
  struct Case {
    const char* name;
    std::string held;    // the other run's directory, relative to root
    std::string output;  // this run's, relative to root
    std::string why;     // of the record; %r is root
  } cases[] = {
      {"inside another run's", "out", "out/images",
       "output directory %r/out/images lies inside %r/out, the output directory of another run"},
      {"deeper inside another run's", "out", "out/a/b",
       "output directory %r/out/a/b lies inside %r/out, the output directory of another run"},
      {"around another run's", "out/inner", "out",
       "output directory %r/out is in use by another run"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir root;
    testing_support::WriteZip(root / "doc.sketch",
                              Base({{"pages/p.json", Page({Artboard("A1", "Art")})}}));
    fs::create_directories(root / "out/inner");
    fs::create_directories(root / "out/a/b");
    WriteFile(root / "out/inner/other.json", "the other run's");
    WriteFile(root / "out/a/b/other.json", "the other run's");
    std::vector<int> held;
    int fd = ::open((root / tc.held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
    for (fs::path p = fs::path(root / tc.held).parent_path(); p != p.root_path(); p = p.parent_path()) {
      int up = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) continue;
      ASSERT_EQ(::flock(up, LOCK_SH | LOCK_NB), 0);
      held.push_back(up);
    }
    auto before = Snapshot(root.path());

    auto r = RunSketch({"-output", root / tc.output, root / "doc.sketch"}, {}, root.path());
    EXPECT_EQ(r.status, 1);
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(R"("level":"error","msg":"failed to create output directory")"));
    std::string why = tc.why;
    for (size_t at; (at = why.find("%r")) != std::string::npos;) why.replace(at, 2, root.path());
    EXPECT_THAT(lines[0], HasSubstr(R"("error":")" + why + "\""));
    EXPECT_EQ(Snapshot(root.path()), before) << "something was changed";

    for (int h : held) ::close(h);
    r = RunSketch({"-output", root / tc.output, root / "doc.sketch"}, {}, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// ---- the output limit ----

class OutputLimit : public e2e::Run {};

size_t TreeBytes(const std::string& dir) {
  size_t n = 0;
  for (const auto& [p, data] : ReadTree(dir)) n += data.size();
  return n;
}

// VANDRIX_MAX_OUTPUT_BYTES counts every byte the run writes into the
// output directory: a run that writes exactly that many succeeds, one byte
// less fails with one record, whichever file passes it, and the directory
// then never holds more than the limit.
TEST_F(OutputLimit, CountsEveryByteWritten) {
  std::string styles;
  for (int i = 0; i < 40; ++i) {
    styles += std::string(i ? "," : "") + R"({"_class":"sharedStyle","do_objectID":"S)" +
              std::to_string(i) + R"(","name":"Style","value":{"_class":"style",)" +
              R"("fills":[{"_class":"fill","isEnabled":true,"fillType":0,)" +
              R"("color":{"_class":"color","alpha":1,"blue":0,"green":0.5,"red":1}}]}})";
  }
  std::vector<std::string> artboards;
  for (int i = 0; i < 30; ++i) artboards.push_back(Artboard("A" + std::to_string(i), "Art"));
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string record;  // the message of the record when one byte short
  } cases[] = {
      // Entries that compress to almost nothing and write far more.
      {"images", Base({{"images/1.png", std::string(200000, 'a')},
                       {"images/2.png", std::string(200000, 'b')},
                       {"images/3.png", std::string(200000, 'c')}}),
       R"("filename":"images/3.png","id":"0","level":"error","msg":"failed to store source image file")"},
      {"morvane files", Base({{"morvane/1", std::string(300000, 'a')},
                              {"morvane/2", std::string(300000, 'b')}}),
       R"("filename":"morvane/2","id":"0","level":"error","msg":"failed to store source morvane file")"},
      // Shared styles are repeated in every layer file.
      {"layer files",
       Base({{"document.json", R"({"_class":"document","layerStyles":{"_class":"sharedStyleContainer","objects":[)" +
                                   styles + "]}}"},
             {"pages/p.json", Page(artboards)}}),
       R"("msg":"writing source file for artboard \"Art\" failed")"},
      {"metadata file", Base({{"images/1.png", std::string(1000, 'a')}}),
       R"("msg":"writing source file for parsed meta failed")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(tc.entries);
    auto r = Convert();
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t total = TreeBytes(Out());
    // The metadata file is written last: short of one byte, the run fails
    // there; short of its size and one byte, at the file written before.
    const size_t cut = std::string(tc.name) == "metadata file"
                           ? 1
                           : ReadFile(Out() + "/source.json").size() + 1;
    for (const char* seq : {"0", "1"}) {
      SCOPED_TRACE(std::string("sequential ") + seq);
      std::string sequential = std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq;
      r = Convert({}, {"VANDRIX_MAX_OUTPUT_BYTES=" + std::to_string(total), sequential});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(TreeBytes(Out()), total);

      r = Convert({}, {"VANDRIX_MAX_OUTPUT_BYTES=" + std::to_string(total - cut), sequential});
      EXPECT_EQ(r.status, 1);
      auto lines = Lines(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_THAT(lines[0], HasSubstr(tc.record));
      EXPECT_THAT(lines[0], HasSubstr("output size limit exceeded"));
      EXPECT_LE(TreeBytes(Out()), total - cut);
      for (const auto& p : ListPaths(Out())) {
        EXPECT_THAT(p, Not(HasSubstr(".sketch-copy"))) << "temporary file left";
      }
    }
  }
}

// A value that is not a positive decimal number keeps the default of 4 GiB.
TEST_F(OutputLimit, OtherValuesKeepTheDefault) {
  Write(Base({{"images/1.png", std::string(1000, 'a')},
              {"pages/p.json", Page({Artboard("A1", "Art")})}}));
  for (const char* value : {"", "0", "-5", "+10", "10k", "1e3", " 10", "18446744073709551616"}) {
    SCOPED_TRACE(value);
    auto r = Convert({}, {std::string("VANDRIX_MAX_OUTPUT_BYTES=") + value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Out() + "/images/1.png"), std::string(1000, 'a'));
  }
}

// An archive of a few kilobytes whose entries inflate to far more than the
// limit allows: the run stops once the limit is reached, instead of filling
// the disk.
TEST_F(OutputLimit, AmplifyingArchiveStopsAtTheLimit) {
  std::vector<ZipEntry> images;
  const std::string body(1 << 20, 'x');
  for (int i = 0; i < 300; ++i) images.push_back({"images/" + std::to_string(i) + ".png", body});
  Write(Base(images));
  ASSERT_LT(fs::file_size(Doc()), 2u << 20);
  auto r = Convert({}, {"VANDRIX_MAX_OUTPUT_BYTES=" + std::to_string(16 << 20)});
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr("output size limit exceeded"));
  EXPECT_LE(TreeBytes(Out()), size_t{16} << 20);
}

}  // namespace
