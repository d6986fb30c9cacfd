// Whole documents: pages, foreign symbols, file naming, parallel and
// sequential runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "support/json_reader.h"

namespace {

using e2e::Artboard;
using e2e::Base;
using e2e::Page;
using testing::HasSubstr;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::ReadTree;

class Documents : public e2e::Run {};

std::string symbolMaster(const std::string& id, const std::string& name,
                         const std::string& symbolID) {
  return R"({"_class":"symbolMaster","do_objectID":")" + id + R"(","name":")" + name +
         R"(","symbolID":")" + symbolID +
         R"(","frame":{"_class":"rect","x":0,"y":0,"width":4,"height":4},"layers":[]})";
}

std::string foreignSymbol(const std::string& libraryID, const std::string& libraryName,
                          const std::string& master, const std::string& original = "") {
  std::string s = R"({"_class":"MSImmutableForeignSymbol","do_objectID":"F-)" + libraryID +
                  R"(","libraryID":")" + libraryID + R"(","sourceLibraryName":")" + libraryName +
                  R"(","symbolMaster":)" + master;
  if (!original.empty()) s += R"(,"originalMaster":)" + original;
  return s + "}";
}

std::string documentWith(const std::vector<std::string>& foreignSymbols) {
  std::string s = R"({"_class":"document","foreignSymbols":[)";
  for (size_t i = 0; i < foreignSymbols.size(); ++i) s += (i ? "," : "") + foreignSymbols[i];
  return s + "]}";
}

// A page file is named after the layer's object id; an id that would leave
// the output directory (or cut the path short) ends the run instead.
TEST_F(Documents, ObjectIDsThatAreNotFileNames) {
  struct Case {
    const char* name;
    std::string id;
    std::string wantRecord;
  } cases[] = {
      {"parent", "../escaped", R"("msg":"creating source file for artboard \"Evil\" failed")"},
      {"subdirectory", "images/x", R"("msg":"creating source file for artboard \"Evil\" failed")"},
      {"nul byte", std::string("a\\u0000b"),
       R"("msg":"creating source file for artboard \"Evil\" failed")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(Base({{"pages/p.json", Page({Artboard(tc.id, "Evil")})}}));
    auto r = Convert();
    EXPECT_EQ(r.status, 1);
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(tc.wantRecord));
    EXPECT_THAT(lines[0], HasSubstr("object id does not name a file in the output directory"));
    EXPECT_EQ(testing_support::ListPaths(Out()), (std::vector<std::string>{"images", "morvane"}));
  }
}

// Ids that are unusual but still name a file inside the directory are kept.
TEST_F(Documents, UnusualObjectIDsStayInside) {
  Write(Base({{"pages/p.json", Page({Artboard("..", "Dots"), Artboard("", "Empty"),
                                     Artboard("a b\\u00e9", "Accent")})}}));
  auto r = Convert();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists(Out() + "/...json"));
  EXPECT_TRUE(Exists(Out() + "/.json"));
  EXPECT_TRUE(Exists(Out() + "/a b\xc3\xa9.json"));
}

TEST_F(Documents, ForeignSymbolsSharingAnObjectID) {
  Write(Base({{"document.json",
               documentWith({foreignSymbol("L1", "Lib One", symbolMaster("M", "Button", "A")),
                             foreignSymbol("L2", "Lib Two", symbolMaster("N", "Icon", "C")),
                             foreignSymbol("L1", "Lib One", symbolMaster("M", "Button", "B"),
                                           symbolMaster("O", "Button", "B0"))})}}));
  auto r = Convert({"-log-level", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 5u) << r.err;
  EXPECT_EQ(lines[0],
            R"({"id":"0","level":"info","msg":"symbol source M is referred by multiple symbols IDs: A"})");
  EXPECT_EQ(lines[1], R"({"id":"0","level":"info","msg":"created new library record: Lib One"})");
  EXPECT_EQ(lines[2],
            R"({"id":"0","level":"info","msg":"symbol source M is referred by multiple symbols IDs: B"})");
  EXPECT_EQ(lines[3], R"({"id":"0","level":"info","msg":"created new library record: Lib Two"})");
  EXPECT_THAT(lines[4], HasSubstr("parser finished"));

  for (auto name : {"M_A.json", "M_B.json", "N.json", "O.json"}) {
    EXPECT_TRUE(Exists(Out() + "/" + name)) << name;
  }
  EXPECT_FALSE(Exists(Out() + "/M.json"));
  std::string meta = testing_support::ReadFile(Out() + "/source.json");
  // Groups in the order their object ids first appear; a library in the
  // order its first symbol is written.
  EXPECT_THAT(meta,
              HasSubstr(R"("libraries":[{"name":"Lib One","libraryID":"L1","symbols":[)"
                        R"({"name":"Button","objectID":"M_A","symbolID":"A","isOriginalMaster":false},)"
                        R"({"name":"Button","objectID":"M_B","symbolID":"B","isOriginalMaster":false},)"
                        R"({"name":"Button","objectID":"O","symbolID":"B0","isOriginalMaster":true}]},)"
                        R"({"name":"Lib Two","libraryID":"L2","symbols":[)"
                        R"({"name":"Icon","objectID":"N","symbolID":"C","isOriginalMaster":false}]}],)"));
}

// The shared style list is encoded once and repeated in every file: a
// list of a hundred kilobytes arrives whole and the same in the files of
// both pages (written by the page workers) and in the foreign symbol's
// (written by the thread that encoded the list, which goes on encoding).
TEST_F(Documents, LongSharedStyleListIsTheSameInEveryFile) {
  std::string styles;
  for (int i = 0; i < 400; ++i) {
    styles += std::string(i ? "," : "") + R"({"_class":"sharedStyle","do_objectID":"LS-)" +
              std::to_string(i) + R"(","name":"Style )" + std::to_string(i) +
              R"(","value":{"_class":"style","fills":[{"_class":"fill","isEnabled":true,)"
              R"("fillType":0,"color":{"_class":"color","alpha":1,"blue":0.5,"green":0.25,)"
              R"("red":0.125}}]}})";
  }
  std::string document =
      R"({"_class":"document","layerStyles":{"_class":"sharedStyleContainer","objects":[)" +
      styles + R"(]},"foreignSymbols":[)" +
      foreignSymbol("L1", "Lib One", symbolMaster("M", "Button", "A")) + "]}";
  Write(Base({{"document.json", document},
              {"pages/a.json", Page({Artboard("A1", "One")})},
              {"pages/b.json", Page({Artboard("A2", "Two")})}}));
  auto r = Convert();
  ASSERT_EQ(r.status, 0) << r.err;
  // The list's text: from its key to the bracket that closes it (no name
  // holds a bracket).
  auto list = [](const std::string& file) {
    size_t from = file.find(R"("sharedStyles":[)");
    if (from == std::string::npos) return std::string();
    int depth = 0;
    for (size_t i = file.find('[', from); i < file.size(); ++i) {
      depth += file[i] == '[' ? 1 : file[i] == ']' ? -1 : 0;
      if (depth == 0) return file.substr(from, i + 1 - from);
    }
    return std::string();
  };
  const std::string first = list(testing_support::ReadFile(Out() + "/A1.json"));
  ASSERT_GT(first.size(), size_t{64} << 10);
  EXPECT_TRUE(json::Tokenize(first.substr(first.find('['))).ok());
  EXPECT_NE(first.find(R"("name":"Style 399")"), std::string::npos);
  EXPECT_EQ(list(testing_support::ReadFile(Out() + "/A2.json")), first);
  EXPECT_EQ(list(testing_support::ReadFile(Out() + "/M.json")), first);
}

TEST_F(Documents, ForeignSymbolThatIsNotAFileName) {
  Write(Base({{"document.json",
               documentWith({foreignSymbol("L1", "Lib", symbolMaster("x/y", "Bad", "A"))})}}));
  auto r = Convert();
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_THAT(lines[0],
              HasSubstr(R"("msg":"creating source file for foreign symbol layer \"Bad\" failed")"));
  EXPECT_THAT(lines[1], HasSubstr(R"("msg":"failed to process document.json")"));
}

std::vector<e2e::ZipEntry> manyPages(int pages, int perPage) {
  std::vector<e2e::ZipEntry> entries;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::string> layers;
    for (int a = 0; a < perPage; ++a) {
      std::string id = "A" + std::to_string(p) + "-" + std::to_string(a);
      layers.push_back(Artboard(id, "Board " + id));
    }
    entries.push_back({"pages/p" + std::to_string(p) + ".json", Page(layers)});
  }
  return Base(entries);
}

// Parallel and sequential runs, and repeated runs, write the same bytes.
TEST_F(Documents, ParallelAndSequentialRunsAreIdentical) {
  Write(manyPages(60, 3));
  auto first = Convert();
  ASSERT_EQ(first.status, 0) << first.err;
  auto parallel = ReadTree(Out());
  EXPECT_EQ(parallel.size(), 60u * 3 + 1);
  for (const char* flag : {"0", "1", "yes", "FALSE"}) {
    SCOPED_TRACE(flag);
    auto r = Convert({}, {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadTree(Out()) == parallel);
  }
}

// Sequential runs walk the pages in archive order, so the later of two
// layers with one object id wins.
TEST_F(Documents, SharedObjectIDLaterPageWinsWhenSequential) {
  Write(Base({{"pages/b.json", Page({Artboard("SAME", "First")})},
              {"pages/a.json", Page({Artboard("SAME", "Second")})}}));
  auto r = Convert({}, {"VANDRIX_SEQUENTIAL_PROCESSING=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(testing_support::ReadFile(Out() + "/SAME.json"), HasSubstr(R"("name":"Second")"));
}

// An artboard of n rectangles, each about a kilobyte of output.
std::string largeArtboard(const std::string& id, const std::string& name, int n) {
  std::string s = R"({"_class":"artboard","do_objectID":")" + id + R"(","name":")" + name +
                  R"(","frame":{"_class":"rect","x":0,"y":0,"width":10,"height":10},"layers":[)";
  for (int i = 0; i < n; ++i) {
    s += (i ? "," : "") + std::string(R"({"_class":"rectangle","do_objectID":"R)") +
         std::to_string(i) + R"(","points":[]})";
  }
  return s + "]}";
}

// A file of megabytes goes out in parts and arrives whole. When two
// top-level layers share an object id, the file holds one of them whole,
// whichever is written last.
TEST_F(Documents, LargeFilesSharingAnObjectIDHoldOneWholeTree) {
  const std::string longer = largeArtboard("SAME", "Longer", 3000);
  const std::string shorter = largeArtboard("SAME", "Shorter", 2000);
  std::string wantLonger, wantShorter;
  for (auto [layer, want] : {std::pair{&longer, &wantLonger}, std::pair{&shorter, &wantShorter}}) {
    Write(Base({{"pages/p.json", Page({*layer})}}));
    auto r = Convert();
    ASSERT_EQ(r.status, 0) << r.err;
    *want = testing_support::ReadFile(Out() + "/SAME.json");
  }
  ASSERT_GT(wantShorter.size(), size_t{1} << 20);
  ASSERT_GT(wantLonger.size(), wantShorter.size());
  EXPECT_TRUE(json::Tokenize(wantLonger).ok());

  Write(Base({{"pages/a.json", Page({longer})}, {"pages/b.json", Page({shorter})}}));
  for (const char* seq : {"0", "0", "0", "1"}) {
    auto r = Convert({}, {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = testing_support::ReadFile(Out() + "/SAME.json");
    EXPECT_TRUE(got == wantLonger || got == wantShorter) << "sequential " << seq << ", "
                                                         << got.size() << " bytes";
  }
}

// A top-level layer that fails to convert is logged and skipped; its
// siblings are written and the page still reports it is done.
TEST_F(Documents, SecondArtboardFailsOthersAreWritten) {
  const std::string failing =
      R"({"_class":"artboard","do_objectID":"A2","name":"Broken","layers":[)"
      R"({"_class":"bitmap","do_objectID":"B","image":{"_ref":"images/x.png"}}]})";
  Write(Base({{"pages/p.json", Page({Artboard("A1", "One"), failing, Artboard("A3", "Three")})}}));
  auto r = Convert({"-log-level", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::Exists(Out() + "/A1.json"));
  EXPECT_FALSE(testing_support::Exists(Out() + "/A2.json"));
  EXPECT_TRUE(testing_support::Exists(Out() + "/A3.json"));
  EXPECT_THAT(r.err, HasSubstr(R"({"error":"unexpected EOF","id":"0","level":"error",)"
                               R"("msg":"converting artboard \"A2\" (\"Broken\") to source failed"})"));
  EXPECT_THAT(r.err, HasSubstr(R"("msg":"page pages/p.json [done]")"));
}


// Each group is two JSON levels (object and layers array): 4990 groups stay
// just under the reader's cap of 10000 levels and are converted on the
// large stacks, far deeper than a default thread stack allows; twice as many
// are refused cleanly.
TEST_F(Documents, DeepNestingDoesNotCrash) {
  struct Case {
    int groups;
    int wantStatus;
  } cases[] = {{4990, 0}, {9990, 1}};
  for (const auto& tc : cases) {
    Write(Base({{"pages/p.json", Page({e2e::NestedArtboard(tc.groups)})}}));
    for (const char* seq : {"0", "1"}) {
      SCOPED_TRACE(std::to_string(tc.groups) + " groups, sequential " + seq);
      auto r = Convert({}, {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq});
      EXPECT_EQ(r.status, tc.wantStatus) << r.err;
      EXPECT_EQ(Exists(Out() + "/DEEP.json"), tc.wantStatus == 0);
    }
  }
}

TEST_F(Documents, ExampleDocumentConverts) {
  const std::string example = std::string(SKETCH_SOURCE_DIR) + "/examples/example.sketch";
  auto r = testing_support::RunSketch({"-output", Out(), example}, {}, dir().path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing_support::ListPaths(Out()),
            (std::vector<std::string>{
                "E1000000-0000-4000-8000-000000000002.json",
                "E2000000-0000-4000-8000-000000000002.json",
                "E2000000-0000-4000-8000-000000000004.json", "images",
                "images/e44a0b881667db96ca0cceb18a6006e92382fd38.png", "morvane",
                "morvane/notes.json", "source.json"}));
}

}  // namespace
