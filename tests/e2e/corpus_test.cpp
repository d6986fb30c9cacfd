// Smoke runs over the real documents of the shared corpus (skipped when the
// folder is absent).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "archive/archive.h"
#include "e2e.h"
#include "input/arena.h"
#include "input/parser.h"
#include "support/json_reader.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The object ids of the top-level layers of every page of the document.
std::set<std::string> topLevelIDs(const std::string& path) {
  std::set<std::string> ids;
  auto z = archive::NewZip(path);
  // True for names that do not begin with "pages": "document.json" gives true, "pages/a.json"
  // gives false.
  auto payload = z->Payload([](std::string_view n) { return n.rfind("pages", 0) != 0; });
  EXPECT_TRUE(payload.ok());
  // EXPECT_TRUE does not leave the function, so the result must not be used past here; the empty
  // set then also fails the caller's check.
  if (!payload.ok()) return ids;
  for (const auto& e : payload->entries()) {
    if (e.content.empty()) continue;
    layer::Arena arena;
    auto layers = page::New(e.content, arena)->Parse();
    EXPECT_TRUE(layers.ok()) << e.name;
    if (!layers.ok()) continue;
    // Copied into an owning string, so the set outlives this iteration's arena; layers sharing an
    // id collapse into one entry.
    for (const auto& l : *layers) ids.insert(std::string(l.base.objectID));
  }
  return ids;
}

TEST(Corpus, EveryDocumentConverts) {
  const fs::path corpus = SKETCH_CORPUS_DIR;
  // With an error code, a missing folder yields false instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<fs::path> docs;
  for (const auto& e : fs::directory_iterator(corpus, ec)) {
    if (e.path().extension() == ".sketch") docs.push_back(e.path());
  }
  // Directory iteration order is unspecified; sorting keeps runs comparable.
  std::sort(docs.begin(), docs.end());
  if (docs.empty()) GTEST_SKIP() << "no documents in " << corpus;

  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.filename().string());
    // Fresh for each document, so one document's output cannot satisfy another's checks.
    testing_support::TempDir dir;
    std::string out = dir / "out";
    auto r = testing_support::RunSketch({"-output", out, "-log-level", "info", doc.string()});
    EXPECT_EQ(r.status, 0);
    // A layer that fails to convert is logged as an error while the exit status stays 0.
    EXPECT_THAT(r.err, Not(HasSubstr(R"("level":"error")")));

    auto meta = testing_support::ReadFile(out + "/source.json");
    EXPECT_TRUE(json::Tokenize(meta).ok()) << "metadata does not parse";

    auto ids = topLevelIDs(doc.string());
    // Without this, an empty set would let the loop below pass unchecked.
    EXPECT_FALSE(ids.empty());
    for (const auto& id : ids) {
      EXPECT_TRUE(testing_support::Exists(out + "/" + id + ".json")) << id;
    }
  }
}

}  // namespace
