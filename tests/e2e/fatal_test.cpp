// A fatal condition stops the run with one error record, the run's last,
// whichever worker meets it and however many meet one at about the same
// time: records that other workers would still write are dropped, and the
// metadata file is not written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

using e2e::Artboard;
using e2e::Base;
using e2e::Page;
using e2e::ZipEntry;
using testing::HasSubstr;
using testing_support::Exists;
using testing_support::Lines;

class Fatal : public e2e::Run {};

// An artboard that fails to convert: its record is an error that does not
// stop the run.
std::string FailingArtboard(const std::string& id) {
  return R"({"_class":"artboard","do_objectID":")" + id + R"(","name":"Broken","layers":[)"
         R"({"_class":"bitmap","do_objectID":"B","image":{"_ref":"images/x.png"}}]})";
}

// Pages 0 to 7, each with good and failing artboards, except that the pages
// named in broken are not JSON.
std::vector<ZipEntry> Pages(const std::vector<int>& broken) {
  std::vector<ZipEntry> pages;
  for (int p = 0; p < 8; ++p) {
    std::string name = "pages/p" + std::to_string(p) + ".json";
    bool isBroken = false;
    for (int b : broken) isBroken = isBroken || b == p;
    if (isBroken) {
      pages.push_back({name, "{\"_class\":\"page\",\"layers\":["});
      continue;
    }
    std::vector<std::string> layers;
    for (int i = 0; i < 20; ++i) {
      std::string id = "P" + std::to_string(p) + "-" + std::to_string(i);
      layers.push_back(i % 2 ? FailingArtboard(id) : Artboard(id, "Art"));
    }
    pages.push_back({name, Page(layers)});
  }
  return pages;
}

TEST_F(Fatal, OneRecordAndItIsTheLast) {
  std::vector<ZipEntry> noDocument = Pages({2});
  noDocument.push_back({"meta.json", "{}"});
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<std::string> env;
    std::string fatal;     // in the fatal record, and in no other
    std::string firstRun;  // the fatal record of a sequential run
  } cases[] = {
      {"broken pages among failing artboards", Base(Pages({3, 6})), {},
       R"("msg":"parsing content in file \"pages/p)",
       R"("msg":"parsing content in file \"pages/p3.json\" failed")"},
      // Every worker passes the limit at about the same time.
      {"many layer files pass the output limit", Base(Pages({})),
       {"VANDRIX_MAX_OUTPUT_BYTES=20000"}, R"("msg":"writing source file for artboard)",
       "output size limit exceeded"},
      // Pages are decoded while the document is read; the broken one is
      // not reported once reading the document has stopped the run.
      {"no document, a broken page", noDocument, {}, R"("msg":"missing document.json file")",
       R"("msg":"missing document.json file")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(tc.entries);
    // Parallel runs several times: which worker meets the condition, and
    // what the others are doing then, changes from run to run.
    for (const char* seq : {"1", "0", "0", "0", "0"}) {
      SCOPED_TRACE(std::string("sequential ") + seq);
      std::vector<std::string> env = tc.env;
      env.push_back(std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq);
      auto r = Convert({"-log-level", "info"}, env);
      EXPECT_EQ(r.status, 1);
      auto lines = Lines(r.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines.back(), HasSubstr(tc.fatal));
      EXPECT_THAT(lines.back(), HasSubstr(R"("level":"error")"));
      if (std::string(seq) == "1") {
        EXPECT_THAT(lines.back(), HasSubstr(tc.firstRun));
      }
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_THAT(lines[i], testing::Not(HasSubstr(tc.fatal))) << "line " << i;
      }
      EXPECT_FALSE(Exists(Out() + "/source.json"));
    }
  }
}

}  // namespace
