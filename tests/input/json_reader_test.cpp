// The JSON reader and generic values, as the input parsers rely on them.
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "input/errors.h"
#include "support/json_value.h"
#include "support/json_writer.h"

namespace {

using json::Kind;

// The tape lists values in document order and gives a member's key an entry of its own, but a
// closing bracket gets none. An entry's next is the index one past everything it contains, so a
// reader can skip a container without visiting its contents: the array at 2 holds entries 3 to 6
// and links to 7, the key "b". The empty object at 8 links to 9, which is the tape's size and so
// marks the end.
TEST(Tokenize, TapeLinksContainersPastTheirSubtree) {
  std::string_view in = R"( {"a": [1, true, null, "x"], "b": {}} )";
  auto tape = json::Tokenize(in);
  ASSERT_TRUE(tape.ok()) << tape.error().message();
  // { "a" [ 1 true null "x" ] "b" { }
  ASSERT_EQ(tape->size(), 9u);
  EXPECT_EQ((*tape)[0].kind, Kind::Object);
  EXPECT_EQ((*tape)[0].next, 9u);
  EXPECT_EQ((*tape)[2].kind, Kind::Array);
  EXPECT_EQ((*tape)[2].next, 7u);
  // raw() cuts the value out of the input as written, inner blanks included; the blanks around the
  // root are not part of it.
  EXPECT_EQ(tape->raw(2), R"([1, true, null, "x"])");
  EXPECT_EQ(tape->raw(0), R"({"a": [1, true, null, "x"], "b": {}})");
  EXPECT_EQ(tape->stringBody(6), "x");
  EXPECT_EQ((*tape)[8].kind, Kind::Object);
  EXPECT_EQ((*tape)[8].next, 9u);
}

TEST(Tokenize, MarksStringsThatNeedDecoding) {
  // Plain ASCII and well-formed UTF-8 can be used as they stand. An escape, or bytes that UTF-8
  // forbids such as a cut-off sequence, an encoded surrogate or an overlong form, must be decoded
  // first. Such bytes set the flag but do not fail the tokenizing.
  struct Case {
    const char* name;
    std::string in;
    bool needsDecoding;
  } cases[] = {
      {"ascii", R"("plain text")", false},
      {"valid utf-8", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", false},
      {"escape", R"("a\/b")", true},
      {"invalid byte", "\"a\xFFz\"", true},
      {"truncated sequence", "\"\xE2\x82\"", true},
      {"encoded surrogate", "\"\xED\xA0\x80\"", true},
      {"overlong", "\"\xC0\xAF\"", true},
      {"long plain run", std::string("\"") + std::string(100, 'k') + "\"", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto tape = json::Tokenize(tc.in);
    ASSERT_TRUE(tape.ok()) << tape.error().message();
    EXPECT_EQ((*tape)[0].needsDecoding, tc.needsDecoding);
  }
}

TEST(Tokenize, RejectsMalformedInput) {
  const char* cases[] = {
      "",      " ",           "{",           "[1,]", R"({"a" 1})", "01",       "1.",
      "-",     "1e",          "+1",          ".5",   R"("\x")",    "\"a\nb\"", "tru",
      "[1] 2", R"({"a":1,})", R"("\u12G4")", "nul",  "[1 2]",      R"({1:2})", "\"abc",
      "NaN",   "[}",          "{]",          "\"\\", R"({"a":})",  "\x01",     "[\"a\"\t,]",
  };
  for (const char* in : cases) {
    SCOPED_TRACE(in);
    auto tape = json::Tokenize(in);
    ASSERT_FALSE(tape.ok());
    EXPECT_TRUE(support::Is(tape.error(), json::ErrSyntax));
  }
}

TEST(Tokenize, ErrorNamesPosition) {
  auto tape = json::Tokenize("{\n  \"a\": x}");
  ASSERT_FALSE(tape.ok());
  EXPECT_EQ(tape.error().message(),
            "unexpected character 'x' looking for beginning of value at offset 9 "
            "(line 2, column 8): invalid JSON");
}

TEST(Tokenize, DepthCap) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::Tokenize(nested(json::MaxDepth)).ok());

  // The error matches both the json and the layer value, so code that checks for either one
  // recognises it.
  for (std::size_t depth : {json::MaxDepth + 1, std::size_t{1000000}}) {
    auto tape = json::Tokenize(nested(depth));
    ASSERT_FALSE(tape.ok());
    EXPECT_TRUE(support::Is(tape.error(), json::ErrTooDeep));
    EXPECT_TRUE(support::Is(tape.error(), layer::ErrTooDeep));
  }
  // Objects count as well, and so does a mix.
  std::string objects;
  // Opens MaxDepth + 1 containers, objects and arrays in turn, and closes none, so the depth error
  // has to come before the input is found to be unfinished.
  for (std::size_t i = 0; i <= json::MaxDepth; ++i) objects += i % 2 ? "[" : "{\"k\":";
  auto tape = json::Tokenize(objects);
  EXPECT_TRUE(support::Is(tape.error(), json::ErrTooDeep));
}

TEST(Tokenize, DescribeNamesMemberPath) {
  // The value 1 is entry 6 because keys take entries as well. Its path counts array elements from
  // 0, hence a[1], and the root, which has no path, is called "value".
  auto tape = json::Tokenize(R"({"a":[0,{"b":1}]})");
  ASSERT_TRUE(tape.ok());
  // { "a" [ 0 { "b" 1
  EXPECT_EQ(tape->describe(6), "a[1].b at offset 13");
  EXPECT_EQ(tape->describe(0), "value at offset 0");
}

TEST(AppendUnescaped, RepairsLikeTheProducer) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"simple escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {"bmp escape", R"(caf\u00e9)", "caf\xC3\xA9"},
      {"nul escape", R"(a\u0000b)", std::string("a\0b", 3)},
      {"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"(\ud83dx)", "\xEF\xBF\xBDx"},
      {"lone low surrogate", R"(\ude00)", "\xEF\xBF\xBD"},
      {"high then high", R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high then bmp escape", R"(\ud83d\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {"invalid byte", "a\xFFz", "a\xEF\xBF\xBDz"},
      {"truncated sequence", "\xE2\x82z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid utf-8 kept", "\xE2\x82\xAC\\n", "\xE2\x82\xAC\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string out;
    json::AppendUnescaped(tc.body, out);
    EXPECT_EQ(out, tc.want);
  }
}

TEST(Numbers, RangesFollowTheProducer) {
  // A number too large for a double fails, while one too small becomes zero and succeeds. Starting
  // from -1 shows that the zero was really stored.
  double d = -1;
  EXPECT_FALSE(json::ParseDouble("1e400", d));
  EXPECT_FALSE(json::ParseDouble("-1.5e309", d));
  EXPECT_TRUE(json::ParseDouble("1e-400", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(json::ParseDouble("0e999999999999", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(json::ParseDouble("99.9", d));
  EXPECT_EQ(d, 99.9);

  // Both bounds are inclusive, and the text must be written as a plain integer: 1e2 and 1.0 are
  // refused although their values are whole. 9223372036854775808 is INT64_MAX + 1.
  struct IntCase {
    const char* text;
    int64_t min, max;
    bool ok;
  } ints[] = {
      {"300", 0, 255, false},
      {"255", 0, 255, true},
      {"-128", -128, 127, true},
      {"128", -128, 127, false},
      {"1.5", INT64_MIN, INT64_MAX, false},
      {"1e2", INT64_MIN, INT64_MAX, false},
      {"1.0", INT64_MIN, INT64_MAX, false},
      {"9223372036854775808", INT64_MIN, INT64_MAX, false},
      {"-0", -1, 1, true},
  };
  for (const auto& tc : ints) {
    SCOPED_TRACE(tc.text);
    int64_t v;
    EXPECT_EQ(json::ParseInt(tc.text, tc.min, tc.max, v), tc.ok);
  }
  // The unsigned form refuses a minus sign even in "-0", which ParseInt accepts. The last two
  // texts are 2^64 - 1, the largest value that fits, and 2^64.
  uint64_t u;
  EXPECT_FALSE(json::ParseUint("-1", UINT64_MAX, u));
  EXPECT_FALSE(json::ParseUint("-0", UINT64_MAX, u));
  EXPECT_TRUE(json::ParseUint("18446744073709551615", UINT64_MAX, u));
  EXPECT_FALSE(json::ParseUint("18446744073709551616", UINT64_MAX, u));
}

TEST(ParseValue, RepeatedKeyKeepsLastValueOnce) {
  // The later "a" replaces the earlier one even though the kind changes from number to object, and
  // the object keeps one member per key.
  auto v = json::ParseValue(R"({"a": 1, "b": [true, null], "a": {"c": "d"}})");
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_EQ(v->object.size(), 2u);
  const json::Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->kind, json::Value::Kind::Object);
  EXPECT_EQ(a->find("c")->string, "d");
  EXPECT_EQ(v->find("b")->array.size(), 2u);
}

TEST(ParseValue, ManyRepeatedKeys) {
  std::string in = "{";
  // i % 100 yields the keys k0 to k99, so with "end" there are 101 members. k7 is last written at
  // i = 1907; the next time would be 2007, past the loop.
  for (int i = 0; i < 2000; ++i)
    in += "\"k" + std::to_string(i % 100) + "\":" + std::to_string(i) + ",";
  in += "\"end\":0}";
  auto v = json::ParseValue(in);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->object.size(), 101u);
  EXPECT_EQ(v->find("k7")->number, 1907);
}

TEST(ParseValue, Failures) {
  auto big = json::ParseValue(R"({"a": [1e999]})");
  EXPECT_TRUE(support::Is(big.error(), json::ErrNumberRange));
  EXPECT_TRUE(support::Is(json::ParseValue("{").error(), json::ErrSyntax));
  std::string deep(json::MaxDepth + 1, '[');
  EXPECT_TRUE(support::Is(json::ParseValue(deep).error(), json::ErrTooDeep));
}

TEST(ParseValue, DeepValueBuildsWithoutRecursion) {
  std::string deep = std::string(json::MaxDepth, '[') + std::string(json::MaxDepth, ']');
  auto v = json::ParseValue(deep);
  ASSERT_TRUE(v.ok());
  json::Buffer out;
  json::Writer w(out);
  json::WriteValue(w, *v);
  EXPECT_EQ(std::string_view(out), deep);
}

TEST(WriteValue, SortsKeysByBytes) {
  // Keys sort by byte value: B (42) before a (61) before b (62), and the accented key last because
  // it starts with C3. The nested object is sorted the same way. The lone surrogate escape has
  // already become U+FFFD in parsing.
  auto v = json::ParseValue(
      "{\"b\": 1, \"a\": {\"z\": null, \"Z\": false}, \"\xC3\xA9\": \"<\\ud83d\", \"B\": [2.5, "
      "\"x\"]}");
  ASSERT_TRUE(v.ok());
  json::Buffer out;
  json::Writer w(out);
  json::WriteValue(w, *v);
  EXPECT_FALSE(w.error());
  EXPECT_EQ(out,
            "{\"B\":[2.5,\"x\"],\"a\":{\"Z\":false,\"z\":null},\"b\":1,"
            "\"\xC3\xA9\":\"\\u003c\xEF\xBF\xBD\"}");
}

}  // namespace
