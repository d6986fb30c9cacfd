/*
 * Checks a lookup that recognises content by its size and MD5 digest and gives the PNG stored in
 * the matching row, or nothing. A small table pins down how rows of equal size are treated, and
 * the built-in table is compared row by row. Its images are read by a chunk walker and a CRC
 * routine written here, so no image library is needed.
 */
#include "support/pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using pattern::DefaultPDFPattern;

TEST(PatternTest, OnlyTheFirstRowOfTheSameSizeIsExamined) {
  const DefaultPDFPattern table[] = {
      {3, "900150983cd24fb0d6963f7d28e17f72", "first"},   // MD5 of "abc"
      {3, "d16fb36f0911f878998c136191af705e", "second"},  // MD5 of "xyz"
      {4, "e2fc714c4727ee9395f324cd2e7f331f", "third"},   // MD5 of "abcd"
  };
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string_view> want;
  } cases[] = {
      {"size and digest match", "abc", "first"},
      {"later row with the same size is never examined", "xyz", std::nullopt},
      {"match further down", "abcd", "third"},
      {"size matches, digest does not", "abce", std::nullopt},
      {"no row of that size", "ab", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Finding no match is a success that holds nullopt, so failure and absence are checked apart.
    auto got = pattern::NormalizeWith(table, tc.content);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, tc.want);
  }
}

// Each char goes through uint8_t first; where char is signed, a byte such as 0x89 would otherwise
// fill the higher bits with ones. The caller makes sure four bytes are there.
uint32_t bigEndian(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

uint32_t crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : data) {
    crc ^= uint8_t(c);
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Walks the chunks of a PNG file, checking each CRC; returns the IHDR data.
std::string checkPNG(std::string_view png) {
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string header;
  std::string types;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = bigEndian(png, at);
    // A chunk is its data plus 12 bytes: length, type and CRC. One that runs past the end stops
    // the walk, and the check of at below then fails.
    if (at + 12 + length > png.size()) break;
    const std::string_view typeAndData = png.substr(at + 4, 4 + length);
    EXPECT_EQ(bigEndian(png, at + 8 + length), crc32(typeAndData)) << typeAndData.substr(0, 4);
    types += std::string(typeAndData.substr(0, 4)) + " ";
    if (typeAndData.substr(0, 4) == "IHDR") header = std::string(typeAndData.substr(4));
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, "IHDR IDAT IEND ");
  return header;
}

TEST(PatternTest, DefaultTable) {
  struct Row {
    int64_t size;
    const char* md5;
    uint32_t side;
  } want[] = {
      {6540, "70808f98c74a0281630445906e5b3f4d", 48},
      {5578, "b885b8e20ff1bfef67c7ebf7c628b722", 50},
      {10466, "17b3729686d565f7ae5db896009e47f2", 48},
      {5813, "637d144c92a92a75addf503f3031d04f", 48},
      {5589, "a5e5b2d0369a5a95c05b7c6cf3b5ae03", 48},
  };
  auto table = pattern::DefaultPDFPatterns();
  ASSERT_EQ(table.size(), 5u);
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].size, want[i].size);
    EXPECT_EQ(table[i].md5Hash, want[i].md5);
    const std::string header = checkPNG(table[i].pngContent);
    // The fixed reads below need all 13 bytes.
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(bigEndian(header, 0), want[i].side);  // width
    EXPECT_EQ(bigEndian(header, 4), want[i].side);  // height
    EXPECT_EQ(header.substr(8),
              std::string("\x08\x06\x00\x00\x00", 5));  // 8-bit RGBA, not interlaced
  }
}

TEST(PatternTest, OrdinaryContentIsKept) {
  // 6540 and 10466 are sizes in the built-in table, so for these only the digest can tell the zero
  // bytes apart.
  for (size_t size : {size_t{0}, size_t{100}, size_t{6540}, size_t{10466}}) {
    SCOPED_TRACE(size);
    auto got = pattern::Normalize(std::string(size, '\0'));
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->has_value());
  }
}

}  // namespace
