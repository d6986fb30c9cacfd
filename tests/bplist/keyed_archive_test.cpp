/*
 * Tests the unpacking of keyed archives into object trees, and the rewriting of class dictionaries
 * in such trees by Eval. Most Parse cases build bytes with Writer and ArchiveBuilder, pass them to
 * parse, and check the tree, the printed text or both. Failure has two forms: an error Result, or
 * an ok Result holding a null object with a message on standard output. A test therefore checks
 * ok() and the pointer before following it. The Eval cases use no bytes and build their trees
 * directly with the New...Obj functions.
 */
#include "bplist/keyed_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "bplist/plist_test_util.h"
#include "testkit/plist.h"

namespace bplist {
namespace {

using testkit::plist::ArchiveBuilder;
using plist_test::CaptureStdout;
using testkit::plist::Writer;

MATCHER_P(IsErr, target, "") { return support::Is(arg, target); }

struct Parsed {
  support::Result<ObjectPtr> result;
  std::string out;
};

// The capture has to exist before Parse runs, because recovery messages are printed during the
// call. Finish restores standard output while the return value is built; the destructor's second
// Finish then finds file_ null and changes nothing.
Parsed parse(const std::string& data) {
  CaptureStdout capture;
  auto r = NewBPList(data).Parse();
  return {std::move(r), capture.Finish()};
}

// Gives null both for a dict that is not a dictionary and for an absent key, so EXPECT_FALSE on
// the result can show that an entry was removed.
ObjectPtr entry(const ObjectPtr& dict, std::string_view key) {
  const Dictionary* d = AsDictionary(dict);
  return d ? Lookup(*d, key) : nullptr;
}

TEST(Parse, WithoutReaderFails) {
  auto r = BPlist().Parse();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), IsErr(ErrReaderNotSet));
  EXPECT_EQ(r.error().message(), "bplist: reader is not set");
}

TEST(Parse, ResolvesClassesAndStrings) {
  Writer w;
  ArchiveBuilder a(w);
  int str = a.Object("NSMutableString", {{"NS.string", w.Ascii("hi")}});
  auto p = parse(a.Finish(str));
  ASSERT_TRUE(p.result.ok()) << p.result.error().message();
  ObjectPtr root = *p.result;
  ASSERT_TRUE(root);
  // The two entries are the string and the class, whose reference has become a plain name under
  // "<class>".
  EXPECT_EQ(AsDictionary(root)->size(), 2u);
  EXPECT_EQ(entry(root, "<class>")->String(), "NSMutableString");
  EXPECT_EQ(entry(root, "NS.string")->String(), "hi");
  EXPECT_EQ(p.out, "");
}

TEST(Parse, WithoutRootResolvesObjectZero) {
  Writer w;
  ArchiveBuilder a(w);
  a.Add(w.Ascii("unused"));
  // With -1 as root the result must be object 0, the "$null" string, and neither a null pointer
  // nor the string added after it.
  auto p = parse(a.Finish(-1));
  ASSERT_TRUE(p.result.ok());
  ASSERT_TRUE(*p.result);
  EXPECT_EQ((*p.result)->String(), "$null");
}

TEST(Parse, DropsClassListsEverywhere) {
  Writer w;
  ArchiveBuilder a(w);
  int inner = a.Add(w.Dict(std::vector<std::pair<std::string, int>>{
      {"$classes", w.Array({w.Ascii("X")})}, {"kept", w.Int(1)}}));
  int root = a.Object("Outer", {{"inner", a.U(inner)}});
  auto p = parse(a.Finish(root));
  ASSERT_TRUE(p.result.ok() && *p.result);
  ObjectPtr in = entry(*p.result, "inner");
  ASSERT_TRUE(in);
  // String() joins key=value pairs, so "kept=1" alone shows that "$classes" was dropped even from
  // a dictionary that no object uses as its class.
  EXPECT_EQ(in->String(), "kept=1");
}

TEST(Parse, SharesAnObjectReferredToTwice) {
  Writer w;
  ArchiveBuilder a(w);
  int shared = a.Object("NSColor", {{"NSWhite", w.Ascii("1")}});
  int root = a.Object("Pair", {{"first", a.U(shared)}, {"second", a.U(shared)}});
  auto p = parse(a.Finish(root));
  ASSERT_TRUE(p.result.ok() && *p.result);
  EXPECT_EQ(entry(*p.result, "first").get(), entry(*p.result, "second").get());
}

// Objects made in a thread's scratch memory read as those made on the heap,
// archive after archive in the same reused memory; a nested scratch takes
// nothing back from the one around it, and heap objects outlive both.
TEST(Parse, InScratchMemory) {
  Writer w;
  ArchiveBuilder a(w);
  int data = a.Object("NSMutableData", {{"NS.bytes", w.Data("\x01\x02")}});
  int dict = a.Object("NSDictionary", {{"NS.keys", w.Array({w.Utf16(u"k\u00e9")})},
                                       {"NS.objects", w.Array({a.U(data)})}});
  int root = a.Object("Outer", {{"d", a.U(dict)}, {"n", w.Int(7)}});
  const std::string archive = a.Finish(root);
  auto onHeap = parse(archive);
  ASSERT_TRUE(onHeap.result.ok() && *onHeap.result);
  const std::string want = (*onHeap.result)->MarshalJSON();

  ObjectPtr before = NewStringObj("made before");
  for (int round = 0; round < 3; ++round) {
    // Declared before p, so p's objects are destroyed first; the other order would end the scratch
    // while p still points into it.
    Scratch scratch;
    auto p = parse(archive);
    ASSERT_TRUE(p.result.ok() && *p.result);
    EXPECT_EQ((*p.result)->MarshalJSON(), want);
    {
      Scratch inner;
      EXPECT_EQ(NewStringObj("inner")->String(), "inner");
    }
    // Made after the inner scratch closed: placed over the objects above if
    // closing it had taken their memory back.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(NewStringObj(std::string(100, 'x'))->Weight(), 101u);
    EXPECT_EQ((*p.result)->MarshalJSON(), want);
  }
  EXPECT_EQ(before->String(), "made before");
}

TEST(Parse, KeepsClassDictionaryWithoutClassName) {
  Writer w;
  ArchiveBuilder a(w);
  // There is no class name here to stand for the class, so "<class>" must hold the dictionary
  // itself, less its "$classes" list.
  int cls = a.Add(w.Dict(std::vector<std::pair<std::string, int>>{
      {"$classes", w.Array({w.Ascii("X")})}, {"other", w.Ascii("y")}}));
  int root = a.Add(w.Dict(std::vector<std::pair<std::string, int>>{{"$class", a.U(cls)}}));
  auto p = parse(a.Finish(root));
  ASSERT_TRUE(p.result.ok() && *p.result);
  ObjectPtr c = entry(*p.result, "<class>");
  ASSERT_TRUE(AsDictionary(c));
  EXPECT_EQ(c->String(), "other=y");
}

TEST(Parse, Errors) {
  Writer w;
  int empty = w.Array({});
  // An "$objects" array that is present but empty gives an error Result, while an "$objects" of
  // the wrong type gives the recovered form tested below.
  std::string noObjects = w.Finish(w.Dict(std::vector<std::pair<std::string, int>>{
      {"$objects", empty}, {"$top", w.Dict(std::vector<std::pair<int, int>>{})}}));
  auto p = parse(noObjects);
  ASSERT_FALSE(p.result.ok());
  EXPECT_THAT(p.result.error(), IsErr(ErrParsingObjectsFailed));

  p = parse("bplist01");
  ASSERT_FALSE(p.result.ok());
  EXPECT_THAT(p.result.error(), IsErr(ErrInvalidHeader));
}

// Broken references must end in the recovered form: an ok Result, a null object and one message
// without a line feed.
TEST(Parse, RecoversFromBrokenReferences) {
  struct Case {
    const char* name;
    std::function<std::string()> build;
    std::string out;
  } cases[] = {
      {"top object not a dictionary",
       [] {
         Writer w;
         return w.Finish(w.Ascii("x"));
       },
       "bplist: recovered from interface conversion: bplist.Object is *bplist.stringObj, not "
       "*bplist.dictionaryObj"},
      {"$top not a dictionary",
       [] {
         Writer w;
         return w.Finish(w.Dict(std::vector<std::pair<std::string, int>>{
             {"$top", w.Int(1)}, {"$objects", w.Array({w.Ascii("$null")})}}));
       },
       "bplist: recovered from interface conversion: bplist.Object is *bplist.numberObj, not "
       "*bplist.dictionaryObj"},
      {"root not a UID",
       [] {
         Writer w;
         // The number 0 would be a valid index into "$objects", but the root must be a UID object,
         // so the type decides and not the value.
         return w.Finish(w.Dict(std::vector<std::pair<std::string, int>>{
             {"$top", w.Dict(std::vector<std::pair<std::string, int>>{{"root", w.Int(0)}})},
             {"$objects", w.Array({w.Ascii("$null")})}}));
       },
       "bplist: recovered from interface conversion: bplist.Object is *bplist.numberObj, not "
       "*bplist.uidObj"},
      {"$objects not an array",
       [] {
         Writer w;
         return w.Finish(
             w.Dict(std::vector<std::pair<std::string, int>>{{"$objects", w.Ascii("$null")}}));
       },
       "bplist: recovered from interface conversion: bplist.Object is *bplist.stringObj, not "
       "*bplist.arrayObj"},
      {"root beyond the objects",
       [] {
         Writer w;
         ArchiveBuilder a(w);
         return a.Finish(7);
       },
       "bplist: recovered from runtime error: index out of range [7] with length 1"},
      {"UID beyond the objects",
       [] {
         Writer w;
         ArchiveBuilder a(w);
         // "$null", the class and the object itself make three entries, hence the length of 3 in
         // the message.
         return a.Finish(a.Object("X", {{"ref", w.Uid(40)}}));
       },
       "bplist: recovered from runtime error: index out of range [40] with length 3"},
      {"object referring to itself",
       [] {
         Writer w;
         ArchiveBuilder a(w);
         // Index 0 is "$null" and 1 is the class, so the object being built gets index 2 and can
         // name itself in advance.
         return a.Finish(a.Object("X", {{"self", w.Uid(2)}}));
       },
       "bplist: recovered from object 2 refers to itself"},
      {"cycle through two objects",
       [] {
         Writer w;
         ArchiveBuilder a(w);
         // UID 3 is written before its target exists. The second object reuses class X and so
         // lands at index 3; the walk goes 2, 3, 2 and reports the index it meets again.
         int first = a.Object("X", {{"next", w.Uid(3)}});  // the class takes index 1
         a.Object("X", {{"next", a.U(first)}});
         return a.Finish(first);
       },
       "bplist: recovered from object 2 refers to itself"},
      {"long chain of references",
       [] {
         Writer w(2);
         ArchiveBuilder a(w);
         // Object i holds UID i + 1, and the string sits at 400. From root 1 that is 399 hops
         // without a repeat, so the depth limit has to stop it and not the cycle check. Indices
         // above 255 need the two-byte width.
         for (int i = 1; i < 400; ++i) a.Add(w.Uid(static_cast<uint64_t>(i + 1), 2));
         a.Add(w.Ascii("end"));
         return a.Finish(1);
       },
       "bplist: recovered from objects nested deeper than 256 levels"},
      {"exponential expansion through UIDs",
       [] {
         Writer w;
         ArchiveBuilder a(w);
         int e = a.Add(w.Ascii("leaf"));
         // Each round refers to the previous object twice, so 40 small arrays describe 2^40
         // leaves. There is no cycle and the depth stays far below 256, which leaves the expansion
         // limit to catch it.
         for (int i = 0; i < 40; ++i) e = a.Add(w.Array({a.U(e), a.U(e)}));
         return a.Finish(e);
       },
       "bplist: recovered from resolved tree expands beyond"},
      {"reader fault",
       [] {
         Writer w;
         return w.Finish(w.Array({0}));
       },
       "bplist: recovered from container at offset 8 contains itself"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = parse(tc.build());
    ASSERT_TRUE(p.result.ok()) << p.result.error().message();
    EXPECT_FALSE(*p.result);
    // A prefix match, because the expansion message goes on with text that is not fixed here.
    EXPECT_THAT(p.out, testing::StartsWith(tc.out));
    EXPECT_EQ(p.out.find('\n'), std::string::npos);
  }
}

TEST(Parse, TruncatedArchivesNeverCrash) {
  Writer w;
  ArchiveBuilder a(w);
  int str = a.Object("NSMutableString", {{"NS.string", w.Utf16(u"h\xE9llo")}});
  std::string full = a.Finish(a.Object("Root", {{"s", a.U(str)}, {"n", w.Real(1.5)}}));
  // Starts at 0 to cover empty input and stops one short of the full size, so that each prefix
  // lacks at least the last byte.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    auto p = parse(full.substr(0, n));
    // Every prefix lacks the real trailer: an error or the recovered outcome.
    EXPECT_TRUE(!p.result.ok() || !*p.result);
  }
}

TEST(Eval, Dictionaries) {
  ObjectPtr bytes = NewDataObj("\x01\x02");
  ObjectPtr data = NewDictionaryObj(
      {{"<class>", NewStringObj("NSMutableData")}, {"NS.bytes", bytes}, {"x", NewIntegerObj(1)}});
  ObjectPtr e = data->Eval();
  EXPECT_EQ(entry(e, "value").get(), bytes.get());
  EXPECT_EQ(entry(e, "<class>")->String(), "NSData");
  EXPECT_EQ(entry(e, "x")->String(), "1");
  // The bytes object itself moved to "value", as the pointer check above shows, so its old key
  // must be gone.
  EXPECT_FALSE(entry(e, "NS.bytes"));

  ObjectPtr uid = NewUIDObj(4);
  ObjectPtr plain = NewDictionaryObj({{"u", uid}, {"a", NewArrayObj({uid})}});
  // Without "<class>" there is nothing to rewrite: the same object comes back, with the UIDs
  // inside it untouched.
  EXPECT_EQ(plain->Eval().get(), plain.get());

  ObjectPtr numbered = NewDictionaryObj({{"<class>", NewStringObj("NSArray")},
                                         {"NS.object.2", NewStringObj("two")},
                                         {"NS.object.10", NewStringObj("ten")},
                                         {"other", NewStringObj("-")}});
  // Numbered keys are taken in text order, where "NS.object.10" sorts before "NS.object.2", and
  // "other" is left out.
  EXPECT_EQ(numbered->Eval()->String(), "tentwo");

  ObjectPtr usual =
      NewDictionaryObj({{"<class>", NewStringObj("NSMutableArray")},
                        {"NS.objects", NewArrayObj({NewStringObj("a"), NewStringObj("b")})}});
  ObjectPtr ua = usual->Eval();
  // The evaluated array has one element, the whole "NS.objects" array, so the two strings are
  // found one level further down.
  ASSERT_EQ(AsArray(ua)->size(), 1u);
  EXPECT_EQ(AsArray(AsArray(ua)->at(0))->size(), 2u);

  ObjectPtr dict =
      NewDictionaryObj({{"<class>", NewStringObj("NSDictionary")},
                        {"NS.keys", NewArrayObj({NewStringObj("a"), NewStringObj("b")})},
                        {"NS.objects", NewArrayObj({NewIntegerObj(1), NewIntegerObj(2)})}});
  ObjectPtr de = dict->Eval();
  EXPECT_EQ(AsDictionary(de)->size(), 2u);  // "<class>" and the one paired entry
  // Keys and values are not paired one by one: the text of the whole key array, "ab", becomes a
  // single key for the whole value array, whose text is "12".
  EXPECT_EQ(entry(de, "ab")->String(), "12");

  ObjectPtr other = NewDictionaryObj(
      {{"<class>", NewStringObj("NSColor")},
       {"inner", NewDictionaryObj({{"<class>", NewStringObj("NSArray")},
                                   {"NS.objects", NewArrayObj({NewStringObj("z")})}})}});
  // NSColor keeps its dictionary form, yet Eval still descends into it and turns the nested
  // NSArray into an array.
  EXPECT_EQ(AsArray(entry(other->Eval(), "inner"))->size(), 1u);
}

TEST(Eval, EvaluatorsReturnNonDictionariesUnchanged) {
  ObjectPtr s = NewStringObj("x");
  EXPECT_EQ(NSArrayEvaluator(s).get(), s.get());
  EXPECT_EQ(NSDataEvaluator(s).get(), s.get());
  EXPECT_EQ(NSDictionaryEvaluator(s).get(), s.get());
  EXPECT_EQ(ClassNameEvaluator(s).get(), s.get());
}

}  // namespace
}  // namespace bplist
