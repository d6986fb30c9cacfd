/*
 * Checks how a text layer becomes an attributed string record. An archive is used first, then the
 * JSON string with its attributes, and with neither the record stays empty. The fixture installs a
 * process-wide logger that collects warnings, so tests can tell a silent empty record from a
 * reported one. The last tests cover the conversion of a single attribute set, both its defaults
 * and the values copied from the input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bplist/errors.h"
#include "support/log.h"
#include "testkit/base64.h"
#include "testkit/plist.h"
#include "text/text.h"

namespace text {
namespace {

// Keeps the warnings while installed as the process-wide logger.
class RecordingLog : public logging::Log {
 public:
  // Keeps a reference, so the vector must outlive the logger. The fixture ensures this by owning
  // the vector and removing the logger in TearDown.
  explicit RecordingLog(std::vector<std::string>& warnings) : warnings_(warnings) {}
  // Hands the error back unchanged and records nothing, so the list holds warnings alone.
  support::Error Error(std::string_view, support::Error err) override { return err; }
  support::Error ErrorA(std::string_view, support::Error err,
                        const std::vector<logging::Attrib>&) override {
    return err;
  }
  void Info(std::string_view) override {}
  void InfoA(std::string_view, const std::vector<logging::Attrib>&) override {}
  // Copies the text, because the view need not stay valid after the call.
  void Warn(std::string_view msg) override { warnings_.emplace_back(msg); }
  void WarnA(std::string_view msg, const std::vector<logging::Attrib>&) override {
    warnings_.emplace_back(msg);
  }

 private:
  std::vector<std::string>& warnings_;
};

class NewAttributedStringTest : public testing::Test {
 protected:
  void SetUp() override { logging::SetLogger(std::make_unique<RecordingLog>(warnings_)); }
  // Must run before warnings_ is destroyed, or the process-wide logger would be left with a
  // dangling reference.
  void TearDown() override { logging::SetLogger(nullptr); }

  // Fills both the archived and the JSON form. A test switches one off by passing an empty string,
  // or absent attributes.
  static layer::Layer textLayer(std::string_view archive, std::string_view string,
                                layer::List<layer::StringAttribute> attributes) {
    layer::Layer l;
    l.base.cls = "text";
    l.base.objectID = "L1";
    l.textLayer.emplace();
    l.textLayer->attributedString.archivedAttributedString.archive = archive;
    l.textLayer->attributedString.string = string;
    l.textLayer->attributedString.attributes = std::move(attributes);
    return l;
  }

  std::vector<std::string> warnings_;
};

// Sets the range alone; everything else stays absent, so converted attributes show their defaults.
layer::StringAttribute stringAttribute(int64_t location, int64_t length) {
  layer::StringAttribute a;
  a.location = location;
  a.length = length;
  return a;
}

// Both forms are filled in, so the result shows which one is preferred.
TEST_F(NewAttributedStringTest, ArchiveWinsOverJSON) {
  testkit::plist::Writer w;
  testkit::plist::ArchiveBuilder a(w);
  int root = a.Object("NSAttributedString", {{"NSString", w.Ascii("archived")}});
  std::string archive = testkit::Base64(a.Finish(root));
  auto r = NewAttributedString(textLayer(archive, "json", {{stringAttribute(0, 4)}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->cls, "NSConcreteAttributedString");
  ASSERT_TRUE(r->value);
  EXPECT_EQ(r->value->cls, "NSConcreteAttributedString");
  EXPECT_EQ(r->value->text, "archived");
  // The JSON fields stay absent: the two forms are never mixed in this record.
  EXPECT_FALSE(r->string);
  EXPECT_FALSE(r->attributes);

  // Errors of the archived form pass up unchanged.
  auto bad = NewAttributedString(textLayer("YWJj", "json", {{stringAttribute(0, 4)}}));
  // An unreadable archive is an error even though usable JSON is at hand; there is no fallback to
  // it.
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(support::Is(bad.error(), bplist::ErrInvalidHeader));
}

// Attributes are neither sorted nor clipped: location 3 stays ahead of location 0, and 3 + 9 = 12
// runs past the five characters of "Hello".
TEST_F(NewAttributedStringTest, JSONFormKeepsAttributeOrder) {
  auto r =
      NewAttributedString(textLayer("", "Hello", {{stringAttribute(3, 9), stringAttribute(0, 1)}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->cls, "attributedString");
  EXPECT_FALSE(r->value);
  EXPECT_EQ(r->string, "Hello");
  ASSERT_TRUE(r->attributes);
  ASSERT_EQ(r->attributes->size(), 2u);
  EXPECT_EQ((*r->attributes)[0].cls, "stringAttribute");
  EXPECT_EQ((*r->attributes)[0].location, 3);
  EXPECT_EQ((*r->attributes)[0].length, 9);  // not checked against the text
  EXPECT_EQ((*r->attributes)[1].location, 0);
  // The input sets no ligature, so this is the default of 1.
  EXPECT_EQ((*r->attributes)[1].attributes.ligature, 1);
  EXPECT_TRUE(warnings_.empty());
}

// All four cases succeed with an empty record, and only the warning count differs. Text without
// attributes is silent, whether the list is empty or absent. Missing text warns once, with or
// without a text layer.
TEST_F(NewAttributedStringTest, NeitherFormGivesAnEmptyRecord) {
  struct Case {
    const char* name;
    layer::Layer l;
    size_t warnings;
  } cases[] = {
      {"text without attributes", textLayer("", "Hello", layer::Vec<layer::StringAttribute>{}), 0},
      {"text with absent attributes", textLayer("", "Hello", std::nullopt), 0},
      {"no text", textLayer("", "", {{stringAttribute(0, 1)}}), 1},
      {"no text fields at all",
       [] {
         layer::Layer l;
         l.base.objectID = "L1";
         return l;
       }(),
       1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one fixture, so warnings from an earlier case would otherwise be counted
    // again.
    warnings_.clear();
    auto r = NewAttributedString(tc.l);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->cls, "");
    EXPECT_FALSE(r->value);
    EXPECT_FALSE(r->string);
    EXPECT_FALSE(r->attributes);
    ASSERT_EQ(warnings_.size(), tc.warnings);
    if (tc.warnings > 0) {
      // The message carries the layer's objectID, so every case that warns has to set it to L1.
      EXPECT_EQ(warnings_[0], "text layer L1 is missing attributtedString object");
    }
  }
}

// Uses no fixture, so this test installs no logger. The layer has no text, which is the path that
// warns, and the call must still succeed.
TEST(NewAttributedString, WarnsNowhereWithoutLogger) {
  layer::Layer l;
  l.textLayer.emplace();
  auto r = NewAttributedString(l);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->cls, "");
}

// An absent kerning gives 0 with applyKerning true, and an absent colour gives opaque black.
// Absent lists stay absent instead of turning into empty ones.
TEST(NewStringAttributeAttribute, Defaults) {
  layer::StringAttributeAttribute in;
  auto out = NewStringAttributeAttribute(in);
  EXPECT_EQ(out.kerning, 0);
  EXPECT_TRUE(out.applyKerning);
  EXPECT_EQ(out.ligature, 1);
  EXPECT_EQ(out.msAttributedStringColorAttribute.cls, "color");
  EXPECT_EQ(out.msAttributedStringColorAttribute.alpha, 1);
  EXPECT_EQ(out.msAttributedStringColorAttribute.red, 0);
  EXPECT_EQ(out.msAttributedStringColorAttribute.green, 0);
  EXPECT_EQ(out.msAttributedStringColorAttribute.blue, 0);
  EXPECT_EQ(out.msAttributedStringFontAttribute.cls, "fontDescriptor");
  EXPECT_FALSE(out.msAttributedStringFontAttribute.attributes.featureSettings);
  EXPECT_EQ(out.paragraphStyle.cls, "paragraphStyle");
  EXPECT_FALSE(out.paragraphStyle.tabStops);
  EXPECT_FALSE(out.paragraphStyle.textLists);
}

// Zeros that are present must not be taken for missing values: ligature 0 stays 0 instead of the
// default 1, and kerning 0.0 turns applyKerning off, where an absent kerning leaves it on.
TEST(NewStringAttributeAttribute, CopiesPresentValues) {
  layer::StringAttributeAttribute in;
  in.kerning = 0.0;
  in.ligature = 0;
  // The numbers are positional, in the order alpha, blue, green, red; four different values expose
  // any swap. The class given here is replaced by "color" in the output.
  in.msAttributedStringColorAttribute = layer::MSAttributedStringColorAttribute{
      std::optional<std::string_view>("ignored"), 0.5, 0.25, 0.125, 1};
  in.msAttributedStringFontAttribute.attributes.name = "Helvetica";
  in.msAttributedStringFontAttribute.attributes.size = 14;
  in.msAttributedStringFontAttribute.attributes.featureSettings =
      layer::Vec<layer::FeatureSettingsItem>{{1, 2}};
  in.msAttributedStringTextTransformAttribute = 2;
  in.underlineStyle = 1;
  in.strikethroughStyle = 3;
  in.paragraphStyle.alignment = 4;
  in.paragraphStyle.maximumLineHeight = 20;
  in.paragraphStyle.tabStops =
      layer::Vec<layer::TabStop>{{std::nullopt, 1, 28, R"({"a": 1})"}, {std::nullopt, 0, 56, ""}};
  // Present but empty, to check that it does not come out as absent.
  in.paragraphStyle.textLists = layer::Vec<layer::TextListItem>{};

  auto out = NewStringAttributeAttribute(in);
  EXPECT_EQ(out.kerning, 0);
  EXPECT_FALSE(out.applyKerning);
  EXPECT_EQ(out.ligature, 0);
  const auto& c = out.msAttributedStringColorAttribute;
  EXPECT_EQ(c.cls, "color");
  EXPECT_EQ(c.alpha, 0.5);
  EXPECT_EQ(c.blue, 0.25);
  EXPECT_EQ(c.green, 0.125);
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(out.msAttributedStringFontAttribute.attributes.name, "Helvetica");
  EXPECT_EQ(out.msAttributedStringFontAttribute.attributes.size, 14);
  ASSERT_TRUE(out.msAttributedStringFontAttribute.attributes.featureSettings);
  EXPECT_EQ(out.msAttributedStringFontAttribute.attributes.featureSettings->at(0).typeID, 2);
  EXPECT_EQ(out.msAttributedStringTextTransformAttribute, 2u);
  EXPECT_EQ(out.underlineStyle, 1);
  EXPECT_EQ(out.strikethroughStyle, 3);
  EXPECT_EQ(out.paragraphStyle.alignment, 4);
  EXPECT_EQ(out.paragraphStyle.maximumLineHeight, 20);
  ASSERT_TRUE(out.paragraphStyle.tabStops);
  ASSERT_EQ(out.paragraphStyle.tabStops->size(), 2u);
  // The options text passes through as it stands, and empty text stays empty.
  EXPECT_EQ((*out.paragraphStyle.tabStops)[0].options, R"({"a": 1})");
  EXPECT_EQ((*out.paragraphStyle.tabStops)[0].location, 28);
  EXPECT_EQ((*out.paragraphStyle.tabStops)[1].options, "");
  ASSERT_TRUE(out.paragraphStyle.textLists);
  EXPECT_TRUE(out.paragraphStyle.textLists->empty());

  // Reuses the same input with one field changed, to show that a kerning other than zero is copied
  // too.
  in.kerning = 2.5;
  EXPECT_EQ(NewStringAttributeAttribute(in).kerning, 2.5);
}

}  // namespace
}  // namespace text
