// Shared pieces of the end-to-end tests: small documents and a fixture that
// builds an archive in a temporary directory and runs the real program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace e2e {

using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::ZipEntry;

/// A top-level artboard with no children.
inline std::string Artboard(const std::string& id, const std::string& name) {
  return R"({"_class":"artboard","do_objectID":")" + id + R"(","name":")" + name +
         R"(","frame":{"_class":"rect","x":0,"y":0,"width":10,"height":10},"layers":[]})";
}

/// An artboard with groups nested that deep around one rectangle: each
/// group is two JSON levels (its object and its layers array).
inline std::string NestedArtboard(int groups) {
  std::string open, close;
  for (int i = 0; i < groups; ++i) {
    open += R"({"_class":"group","do_objectID":"G)" + std::to_string(i) +
            R"(","frame":{"_class":"rect","x":0,"y":0,"width":1,"height":1},"layers":[)";
    close += "]}";
  }
  std::string leaf = R"({"_class":"rectangle","do_objectID":"R","points":[]})";
  return R"({"_class":"artboard","do_objectID":"DEEP","name":"Deep","layers":[)" + open + leaf +
         close + "]}";
}

/// A page holding the given layers (JSON texts).
inline std::string Page(const std::vector<std::string>& layers) {
  std::string s = R"({"_class":"page","do_objectID":"PAGE","layers":[)";
  for (size_t i = 0; i < layers.size(); ++i) s += (i ? "," : "") + layers[i];
  return s + "]}";
}

/// The entries every run needs (an empty document and metadata) followed by
/// more; an entry of more named like one of them replaces it.
inline std::vector<ZipEntry> Base(std::vector<ZipEntry> more = {}) {
  std::vector<ZipEntry> e = {{"document.json", "{}"}, {"meta.json", "{}"}};
  for (auto& m : more) {
    bool replaced = false;
    for (auto& x : e) {
      if (x.name == m.name) x = m, replaced = true;
    }
    if (!replaced) e.push_back(m);
  }
  return e;
}

/// The paths below root that are not inside root/out.
inline std::vector<std::string> OutsideOut(const std::string& root) {
  std::vector<std::string> paths;
  for (auto& p : testing_support::ListPaths(root)) {
    if (p != "out" && p.rfind("out/", 0) != 0) paths.push_back(p);
  }
  return paths;
}

class Run : public testing::Test {
 protected:
  std::string Out() const { return dir_ / "out"; }
  std::string Doc() const { return dir_ / "doc.sketch"; }
  const TempDir& dir() const { return dir_; }

  /// Writes doc.sketch from entries.
  void Write(const std::vector<ZipEntry>& entries) { testing_support::WriteZip(Doc(), entries); }

  /// Runs the program on doc.sketch with -output out and extra options,
  /// and checks that nothing outside out changed.
  RunResult Convert(std::vector<std::string> options = {}, std::vector<std::string> env = {}) {
    auto before = OutsideOut(dir_.path());
    std::vector<std::string> args = {"-output", Out()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Doc());
    RunResult r = testing_support::RunSketch(args, env, dir_.path());
    EXPECT_EQ(OutsideOut(dir_.path()), before) << "written outside the output directory";
    return r;
  }

 private:
  TempDir dir_;
};

}  // namespace e2e
