// Runs started with standard output or error closed, or connected to a
// pipe whose reader has gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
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
using testing_support::ReadTree;
using testing_support::RunSketch;
using testing_support::Stream;
using testing_support::Streams;

class StandardStreams : public e2e::Run {};

// A page whose second artboard fails after a diagnostic line on standard
// output ("rect", the class of a path point that is not a curve point),
// while the first and third are written: with -log-level info the run
// writes to both streams while its files are open.
std::vector<ZipEntry> noisyDocument() {
  const std::string failing =
      R"({"_class":"artboard","do_objectID":"A2","name":"Broken",)"
      R"("frame":{"_class":"rect","x":0,"y":0,"width":10,"height":10},"layers":[)"
      R"({"_class":"shapePath","do_objectID":"S",)"
      R"("frame":{"_class":"rect","x":0,"y":0,"width":1,"height":1},)"
      R"("points":[{"_class":"rect"}]}]})";
  return Base({{"pages/p.json", Page({Artboard("A1", "One"), failing, Artboard("A3", "Three")})},
               {"pages/q.json", Page({Artboard("B1", "Other")})},
               {"images/x.png", "png"}});
}

// With a stream closed or its reader gone, the run still completes with
// the exit status and the files of a run whose streams are read, and no
// record or diagnostic line lands in a file.
TEST_F(StandardStreams, ClosedOrGoneStreams) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    int wantStatus;
  } docs[] = {
      {"converting document", noisyDocument(), 0},
      {"missing meta.json", {{"document.json", "{}"}, {"pages/p.json", Page({Artboard("A1", "One")})}}, 1},
  };
  const Stream kinds[] = {Stream::kCaptured, Stream::kClosed, Stream::kGone};
  for (const auto& doc : docs) {
    Write(doc.entries);
    auto read = Convert({"-log-level", "info"});
    ASSERT_EQ(read.status, doc.wantStatus) << read.err;
    ASSERT_THAT(read.err, HasSubstr(R"("level":"error")"));
    if (doc.wantStatus == 0) {
      ASSERT_EQ(read.out, "rect\n");
    }
    const auto want = ReadTree(Out());
    ASSERT_EQ(want.count("A1.json"), 1u);
    EXPECT_EQ(Exists(Out() + "/source.json"), doc.wantStatus == 0);

    for (Stream out : kinds) {
      for (Stream err : kinds) {
        if (out == Stream::kCaptured && err == Stream::kCaptured) continue;
        SCOPED_TRACE(std::string(doc.name) + ", stdout " + std::to_string(int(out)) +
                     ", stderr " + std::to_string(int(err)));
        std::vector<std::string> args = {"-output", Out(), "-log-level", "info", Doc()};
        auto r = RunSketch(args, {}, dir().path(), Streams{out, err});
        EXPECT_EQ(r.status, doc.wantStatus) << r.err;
        EXPECT_TRUE(ReadTree(Out()) == want) << "files differ from a run whose streams are read";
        if (out == Stream::kCaptured && doc.wantStatus == 0) {
          EXPECT_EQ(r.out, "rect\n");
        }
        if (err == Stream::kCaptured) {
          EXPECT_EQ(testing_support::Lines(r.err).size(), testing_support::Lines(read.err).size())
              << r.err;
        }
      }
    }
  }
}

}  // namespace
