/*
 * Checks how the command line is split into options and remaining arguments, how the document path
 * is picked from what remains, what the help text says and how a boolean environment value is
 * read. The functions under test take plain values and return results, so the tests are mostly
 * tables of inputs and wanted outputs that can be extended row by row. ParseOptions stops at the
 * first argument that is not an option, and the tail it leaves is the kind of list
 * ChooseDocumentPath is tested with. The help text is built around the option listing, so a change
 * to an option's wording affects both of their tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/env.h"
#include "driver/options.h"

namespace {

using driver::Options;

// rest holds the arguments left over after parsing, in their original order; want is compared
// field by field, so a new option needs its own check in the loop.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  Options want;
  std::vector<std::string> rest;
};

// Starting from default options means a row names only what its arguments change. The plain
// function pointer accepts lambdas without captures only.
Options with(void (*edit)(Options&)) {
  Options o;
  edit(o);
  return o;
}

// Some rows pin less obvious rules. A value is split off at the first equals sign, so a later one
// stays in the value. A boolean takes no separate value: in "--version false" the option becomes
// true, and "false" ends the parsing and stays in rest. A lone "-" also ends it and is kept, while
// "--" ends it and is dropped.
TEST(ParseOptions, Forms) {
  const ParseCase cases[] = {
      {"none", {}, Options{}, {}},
      {"single dash value", {"-output", "out", "a.sketch"},
       with([](Options& o) { o.output = "out"; }), {"a.sketch"}},
      {"double dash equals", {"--cdn-prefix=https://c/x=y", "a"},
       with([](Options& o) { o.cdnPrefix = "https://c/x=y"; }), {"a"}},
      {"single dash equals empty", {"-output=", "a"}, with([](Options& o) { o.output = ""; }),
       {"a"}},
      {"double dash value", {"--task-id", "42", "--log-level", "info"},
       with([](Options& o) {
         o.taskID = "42";
         o.logLevel = "info";
       }),
       {}},
      {"value may begin with a dash", {"-metafile-name", "-x.json", "a"},
       with([](Options& o) { o.metafileName = "-x.json"; }), {"a"}},
      {"later wins", {"-output", "a", "-output", "b"}, with([](Options& o) { o.output = "b"; }),
       {}},
      {"bool alone", {"-version", "a"}, with([](Options& o) { o.version = true; }), {"a"}},
      {"bool takes no separate value", {"--version", "false"},
       with([](Options& o) { o.version = true; }), {"false"}},
      {"bool equals F", {"-version=F"}, Options{}, {}},
      {"bool equals True", {"-version=True"}, with([](Options& o) { o.version = true; }), {}},
      {"bool equals 0 after true", {"-version", "-version=0"}, Options{}, {}},
      {"stops at non-option", {"doc.sketch", "-log-level", "info"}, Options{},
       {"doc.sketch", "-log-level", "info"}},
      {"stops at dash", {"-", "-output", "x"}, Options{}, {"-", "-output", "x"}},
      {"stops at empty", {"", "-output", "x"}, Options{}, {"", "-output", "x"}},
      {"double dash consumed", {"-output", "o", "--", "-version"},
       with([](Options& o) { o.output = "o"; }), {"-version"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = driver::ParseOptions(tc.args);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->options.output, tc.want.output);
    EXPECT_EQ(got->options.cdnPrefix, tc.want.cdnPrefix);
    EXPECT_EQ(got->options.logLevel, tc.want.logLevel);
    EXPECT_EQ(got->options.taskID, tc.want.taskID);
    EXPECT_EQ(got->options.version, tc.want.version);
    EXPECT_EQ(got->options.metafileName, tc.want.metafileName);
    EXPECT_EQ(got->rest, tc.rest);
  }
}

// Messages name the option in different ways: "--nope=1" is reported as "-nope", with one dash and
// no value, while syntax and boolean errors quote the argument whole, as in "-version=yes".
TEST(ParseOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    // The empty error in the row that succeeds is a temporary; brace initialisation of the
    // aggregate keeps it alive as long as cases. Giving Case a constructor would lose that.
    const support::Error& want;
    const char* message;
  } cases[] = {
      {{"-h"}, driver::ErrHelp, "help requested"},
      {{"--help", "a"}, driver::ErrHelp, "help requested"},
      {{"-nope", "a"}, driver::ErrUndefinedOption, "-nope: option provided but not defined"},
      {{"--nope=1"}, driver::ErrUndefinedOption, "-nope: option provided but not defined"},
      {{"-output"}, driver::ErrMissingValue, "-output: option needs an argument"},
      {{"a", "b"}, support::Error(), ""},
      {{"---output", "x"}, driver::ErrBadOptionSyntax, "---output: bad option syntax"},
      {{"-=x"}, driver::ErrBadOptionSyntax, "-=x: bad option syntax"},
      {{"-version=yes"}, driver::ErrInvalidBoolean, "-version=yes: invalid boolean value"},
      {{"-version="}, driver::ErrInvalidBoolean, "-version=: invalid boolean value"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.args));
    auto got = driver::ParseOptions(tc.args);
    // An empty error tests false and marks a row that must parse.
    if (!tc.want) {
      EXPECT_TRUE(got.ok());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(support::Is(got.error(), tc.want));
    EXPECT_EQ(got.error().message(), tc.message);
  }
}

// The text is compared exactly, spaces and tabs included. Options appear in alphabetical order,
// those that take a value are marked "string", and cdn-prefix and version show no default.
TEST(OptionListing, Format) {
  EXPECT_EQ(driver::OptionListing(),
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
            "    \tget parser version\n");
}

// -h shows the option listing unchanged, then every environment variable
// the program reads with its default, then the exit statuses, in lines
// that fit a terminal of 80 columns (the tab after the indent reaches
// column 8).
TEST(HelpText, ListingThenEnvironmentThenStatuses) {
  const std::string help = driver::HelpText();
  const std::string head = "Usage of sketch:\n" + driver::OptionListing();
  ASSERT_EQ(help.substr(0, head.size()), head);
  const std::string rest = help.substr(head.size());
  size_t env = rest.find("\nEnvironment:\n");
  size_t status = rest.find("\nExit status:\n");
  // Position 0 means the environment section follows the listing with nothing in between.
  ASSERT_EQ(env, 0u) << rest;
  ASSERT_NE(status, std::string::npos) << rest;
  for (const char* variable : {"VANDRIX_SEQUENTIAL_PROCESSING\n", "VANDRIX_MAX_INFLATED_BYTES\n",
                               "VANDRIX_MAX_OUTPUT_BYTES\n", "VANDRIX_PAGE_THREADS\n"}) {
    // Each name carries its newline, so it must stand alone on a line with a two-space indent, and
    // it must come before the exit statuses.
    size_t at = rest.find(std::string("\n  ") + variable);
    EXPECT_TRUE(at != std::string::npos && at < status) << variable;
  }
  EXPECT_NE(rest.find("(default 1073741824)"), std::string::npos);
  EXPECT_NE(rest.find("(default 4294967296)"), std::string::npos);
  for (const char* code : {"\n  0\t", "\n  1\t", "\n  2\t"}) {
    EXPECT_GT(rest.find(code), status) << code;
  }
  // The loop below relies on this: with a final newline, find succeeds for each line and begin
  // ends exactly at help.size(). Without it, end would be npos, end + 1 would wrap to 0 and the
  // loop would start over.
  ASSERT_EQ(help.back(), '\n');
  size_t begin = 0;
  while (begin < help.size()) {
    size_t end = help.find('\n', begin);
    std::string line = help.substr(begin, end - begin);
    size_t width = 0;
    // A tab advances to the next multiple of 8: after four spaces it gives (4 / 8 + 1) * 8 = 8,
    // and from column 8 it would give 16.
    for (char c : line) width = c == '\t' ? (width / 8 + 1) * 8 : width + 1;
    EXPECT_LE(width, 80u) << line;
    begin = end + 1;
  }
}

TEST(ChooseDocumentPath, LastNonOptionWins) {
  struct Case {
    std::vector<std::string> rest;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"a.sketch"}, "a.sketch"},
      {{"doc.sketch", "-log-level", "info"}, "info"},
      {{"a.sketch", "-x"}, "a.sketch"},
      {{"a.sketch", ""}, ""},
      {{"-", "--"}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.rest));
    EXPECT_EQ(driver::ChooseDocumentPath(tc.rest), tc.want);
  }
}

// Zero in any sign and lowercase "false" give false, and a negative number such as "-1" gives the
// default. Other text gives true, including "no", "off" and "FALSE". Numbers too large to hold
// also count as such text, so "-99999999999999999999" is true where "-1" with the same default is
// false.
TEST(EnvBool, Table) {
  struct Case {
    const char* text;  // nullptr: unset
    bool def;
    bool want;
  } cases[] = {
      {nullptr, false, false}, {nullptr, true, true},   {"", true, true},
      {"1", false, true},      {"+7", false, true},     {"0", true, false},
      {"-0", true, false},     {"-1", false, false},    {"-1", true, true},
      {"false", true, false},  {"FALSE", false, true},  {"no", false, true},
      {"off", false, true},    {"yes", false, true},    {" 1", false, true},
      {"1 ", false, true},     {"+-1", true, true},     {"+", false, true},
      {"-", false, true},      {"99999999999999999999", false, true},
      {"-99999999999999999999", false, true},           {"0x1", false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text ? tc.text : "(unset)");
    // A string_view must not be built from a null pointer, so unset becomes nullopt; the empty
    // string stays a value of its own.
    auto text = tc.text ? std::optional<std::string_view>(tc.text) : std::nullopt;
    EXPECT_EQ(driver::ParseEnvBool(text, tc.def), tc.want);
  }
}

}  // namespace
