/*
 * Checks how the object kinds print as text and as JSON, and how they compare, name themselves as
 * keys, expose their values and evaluate. Objects come straight from the New...Obj functions, so
 * no property list is decoded. The larger tests walk a table of named cases, and SCOPED_TRACE puts
 * the case name into a failure.
 */
#include "bplist/object.h"

#include <gtest/gtest.h>

#include <limits>

namespace bplist {
namespace {

// Equality on NaN is false even against itself, so the tests compare its printed forms or expect
// Compare to fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Object, TextForms) {
  struct Case {
    const char* name;
    ObjectPtr o;
    std::string text;
    std::string json;
  } cases[] = {
      {"true", NewBooleanObj(true), "true", "1"},
      {"false", NewBooleanObj(false), "false", "0"},
      {"negative integer", NewIntegerObj(-12), "-12", "-12"},
      {"real", NewRealObj(1.5), "1.5", "1.5"},
      {"whole real", NewRealObj(5.0), "5", "5"},
      {"large real without exponent", NewRealObj(1e21), "1000000000000000000000",
       "1000000000000000000000"},
      {"NaN", NewRealObj(kNaN), "NaN", "null"},
      {"infinity", NewRealObj(kInf), "+Inf", "null"},
      {"minus infinity", NewRealObj(-kInf), "-Inf", "null"},
      {"date", NewDateObj(0), "2001-01-01T00:00:00Z", "\"2001-01-01T00:00:00Z\""},
      {"data", NewDataObj("hi!?"), "hi!?", "\"aGkhPw==\""},
      {"UID", NewUIDObj(3), "3", "{\"CF$UID\":3}"},
      {"archive null", NewStringObj("$null"), "$null", "null"},
      {"plain string", NewStringObj("abc"), "abc", "\"abc\""},
      {"empty string", NewStringObj(""), "", "\"\""},
      {"quote gets three backslashes", NewStringObj("a\"b"), "a\"b", R"("a\\\"b")"},
      {"backslash gets four", NewStringObj("a\\b"), "a\\b", R"("a\\\\b")"},
      {"non-ASCII is escaped twice", NewStringObj("\xC3\xA9"), "\xC3\xA9", R"("\\u00e9")"},
      {"line feed", NewStringObj("a\nb"), "a\nb", R"("a\\nb")"},
      {"array", NewArrayObj({NewIntegerObj(1), NewStringObj("x")}), "1x", "[1,\"x\"]"},
      {"dictionary in key order",
       NewDictionaryObj({{"b", NewIntegerObj(2)}, {"a", NewIntegerObj(1)}}), "a=1b=2",
       "{\"a\":1,\"b\":2}"},
      {"dictionary key with a quote", NewDictionaryObj({{"k\"\n", NewBooleanObj(true)}}),
       "k\"\n=true", R"({"k\"\u000a":1})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.o->String(), tc.text);
    EXPECT_EQ(tc.o->MarshalJSON(), tc.json);
  }
}

TEST(Object, ContainersMadeInTheSameSecondShareTheirKey) {
  ObjectPtr a = NewArrayObj({});
  ObjectPtr b = NewArrayObj({NewIntegerObj(1)});
  ObjectPtr d = NewDictionaryObj({});
  // Retry once if the clock ticked between the two constructions.
  if (a->ObjectKey() != b->ObjectKey()) {
    a = NewArrayObj({});
    b = NewArrayObj({NewIntegerObj(1)});
  }
  // An array's key does not depend on its contents: an empty array and one with an element get the
  // same key within a second. Such keys cannot tell containers apart.
  EXPECT_EQ(a->ObjectKey(), b->ObjectKey());
  EXPECT_EQ(a->ObjectKey().substr(0, 2), "a-");
  EXPECT_EQ(d->ObjectKey().substr(0, 2), "d-");
  EXPECT_EQ(NewStringObj("k")->ObjectKey(), "k");
}

// Kind counts as well as value: integer 5 and real 5.0 differ although both print as 5. Containers
// compare by content, so separately built arrays can be equal.
TEST(Object, Compare) {
  ObjectPtr arr = NewArrayObj({NewIntegerObj(1), NewStringObj("x")});
  struct Case {
    const char* name;
    ObjectPtr a, b;
    bool want;
  } cases[] = {
      {"integer and real of one value", NewIntegerObj(5), NewRealObj(5.0), false},
      {"equal reals", NewRealObj(0.5), NewRealObj(0.5), true},
      {"NaN differs from itself", NewRealObj(kNaN), NewRealObj(kNaN), false},
      {"integer and UID", NewIntegerObj(1), NewUIDObj(1), false},
      {"string and data of one text", NewStringObj("a"), NewDataObj("a"), false},
      {"absent other", NewStringObj("a"), nullptr, false},
      {"equal arrays", arr, NewArrayObj({NewIntegerObj(1), NewStringObj("x")}), true},
      {"arrays of other lengths", arr, NewArrayObj({NewIntegerObj(1)}), false},
      {"equal dictionaries", NewDictionaryObj({{"a", arr}}), NewDictionaryObj({{"a", arr}}), true},
      {"dictionaries with other keys", NewDictionaryObj({{"a", arr}}),
       NewDictionaryObj({{"b", arr}}), false},
      {"same instant", NewDateObj(60), NewDateObj(60), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.a->Compare(tc.b), tc.want);
  }
}

TEST(Object, ValueKinds) {
  ObjectPtr arr = NewArrayObj({});
  // std::get throws if the variant holds another alternative, so this checks the kind as well as
  // the pointer.
  EXPECT_EQ(std::get<const Array*>(arr->Value()), AsArray(arr));
  EXPECT_EQ(KindName(NewUIDObj(1)->Value()), "int64");
  EXPECT_EQ(KindName(NewRealObj(1)->Value()), "float64");
  EXPECT_EQ(KindName(NewDateObj(1)->Value()), "date");
  EXPECT_EQ(KindName(arr->Value()), "array");
  EXPECT_EQ(KindName(NewDictionaryObj({})->Value()), "dictionary");
  // NewDateObj counts seconds from the reference date, while Date holds Unix seconds, so an input
  // of 1 comes out as the offset plus 1.
  EXPECT_EQ(std::get<Date>(NewDateObj(1)->Value()).unixSeconds, ReferenceDateOffset + 1);
}

TEST(Object, EvalOfScalarsIsTheObjectItself) {
  ObjectPtr s = NewStringObj("x");
  EXPECT_EQ(s->Eval().get(), s.get());
  ObjectPtr arr = NewArrayObj({s});
  ObjectPtr e = arr->Eval();
  // Evaluating an array builds a new one even when nothing inside changes, but a scalar element is
  // shared and not copied.
  EXPECT_NE(e.get(), arr.get());
  EXPECT_EQ(AsArray(e)->at(0).get(), s.get());
}

}  // namespace
}  // namespace bplist
