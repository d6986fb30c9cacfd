// Draws the five default-pattern pictures and writes them, as PNG files, into
// a C++ source of byte arrays that the support library compiles in:
//
//   make_patterns <output.cpp>
//
// The pictures are drawn with integer arithmetic and a fixed pseudo-random
// sequence, so the output is the same on every run and machine (for a given
// zlib).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom

  Picture(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}

  void set(int x, int y, uint8_t grey, uint8_t alpha) {
    uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = p[1] = p[2] = grey;
    p[3] = alpha;
  }
};

constexpr uint8_t kDarkGrey = 53;

// 48 x 48: a black cross through the centre, solid within 8 pixels of it and
// dotted (2 on, 2 off) towards the edges, on transparency.
Picture drawCross() {
  Picture p(48, 48);
  auto armDistance = [](int v) { return v < 24 ? 23 - v : v - 24; };  // 0 at the centre
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      const bool onVertical = x == 23 || x == 24;
      const bool onHorizontal = y == 23 || y == 24;
      if (!onVertical && !onHorizontal) continue;
      const int d = onVertical && onHorizontal ? 0 : armDistance(onVertical ? y : x);
      if (d < 8 || ((d - 8) / 2) % 2 == 0) p.set(x, y, 0, 255);
    }
  }
  return p;
}

// 50 x 50: a grid of 3-pixel dark grey lines, two vertical and two
// horizontal per tile, on transparency.
Picture drawGrid() {
  Picture p(50, 50);
  auto onLine = [](int v) { return v % 25 >= 11 && v % 25 < 14; };
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) {
      if (onLine(x) || onLine(y)) p.set(x, y, kDarkGrey, 255);
    }
  }
  return p;
}

// 48 x 48: opaque fine noise in dark greys from 53 upwards.
Picture drawNoise() {
  Picture p(48, 48);
  uint32_t state = 0x2545F491u;  // xorshift32, fixed seed
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      p.set(x, y, static_cast<uint8_t>(kDarkGrey + state % 24), 255);
    }
  }
  return p;
}

// 48 x 48: a checkerboard of 12 x 12 squares, dark grey and transparent.
Picture drawCheckerboard() {
  Picture p(48, 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      if ((x / 12 + y / 12) % 2 == 0) p.set(x, y, kDarkGrey, 255);
    }
  }
  return p;
}

// 48 x 48: dark grey stripes at 45 degrees, two per tile, on transparency,
// anti-aliased by 4 x 4 supersampling. Sample positions are kept in eighths
// of a pixel so everything stays integer.
Picture drawStripes() {
  Picture p(48, 48);
  constexpr int kPeriod = 24 * 8;  // along x + y, in eighths; 48 / 24 = 2 stripes
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      int covered = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const int sum = (8 * x + 2 * i + 1) + (8 * y + 2 * j + 1);
          if (sum % kPeriod < kPeriod / 2) ++covered;
        }
      }
      if (covered > 0) p.set(x, y, kDarkGrey, static_cast<uint8_t>((covered * 255 + 8) / 16));
    }
  }
  return p;
}

void appendBigEndian(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void appendChunk(std::string& out, const char type[4], const std::string& data) {
  appendBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.append(type, 4);
  out += data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + typeAt),
                    static_cast<uInt>(4 + data.size()));
  appendBigEndian(out, static_cast<uint32_t>(crc));
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters each row with the filter whose output has the smallest sum of
// absolute values, the usual heuristic for good compression.
std::vector<uint8_t> filterRows(const Picture& pic) {
  const size_t stride = static_cast<size_t>(pic.width) * 4;
  std::vector<uint8_t> out;
  out.reserve((stride + 1) * pic.height);
  std::vector<uint8_t> zero(stride, 0), candidate(stride), best(stride);
  for (int y = 0; y < pic.height; ++y) {
    const uint8_t* row = &pic.rgba[y * stride];
    const uint8_t* up = y > 0 ? &pic.rgba[(y - 1) * stride] : zero.data();
    long bestCost = -1;
    uint8_t bestType = 0;
    for (uint8_t type = 0; type < 5; ++type) {
      long cost = 0;
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= 4 ? row[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
        int predicted = 0;
        switch (type) {
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = (a + b) / 2; break;
          case 4: predicted = paeth(a, b, c); break;
          default: break;
        }
        candidate[i] = static_cast<uint8_t>(row[i] - predicted);
        const int s = static_cast<int8_t>(candidate[i]);
        cost += s < 0 ? -s : s;
      }
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        bestType = type;
        best.swap(candidate);
      }
    }
    out.push_back(bestType);
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

bool encodePNG(const Picture& pic, std::string& png) {
  png.assign("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBigEndian(header, static_cast<uint32_t>(pic.width));
  appendBigEndian(header, static_cast<uint32_t>(pic.height));
  header.push_back(8);  // bit depth
  header.push_back(6);  // colour type: RGBA
  header.push_back(0);  // deflate
  header.push_back(0);  // adaptive filtering
  header.push_back(0);  // not interlaced
  appendChunk(png, "IHDR", header);

  const std::vector<uint8_t> raw = filterRows(pic);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, raw.data(),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  compressed.resize(size);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", std::string());
  return true;
}

void appendArray(std::string& src, int index, const std::string& png) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string name = "kPatternPNG" + std::to_string(index);
  src += "extern const unsigned char " + name + "[] = {";
  for (size_t i = 0; i < png.size(); ++i) {
    if (i % 16 == 0) src += "\n   ";
    const auto b = static_cast<unsigned char>(png[i]);
    src += " 0x";
    src.push_back(kHex[b >> 4]);
    src.push_back(kHex[b & 0xF]);
    src.push_back(',');
  }
  src += "\n};\n";
  src += "extern const std::size_t " + name + "Size = sizeof(" + name + ");\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_patterns <output.cpp>\n", stderr);
    return 2;
  }
  const Picture pictures[] = {drawCross(), drawGrid(), drawNoise(), drawCheckerboard(),
                              drawStripes()};
  std::string src =
      "// Generated by tools/make_patterns: the default-pattern PNG pictures.\n"
      "#include <cstddef>\n\n"
      "namespace pattern::detail {\n\n";
  int index = 0;
  for (const Picture& pic : pictures) {
    std::string png;
    if (!encodePNG(pic, png)) {
      std::fputs("make_patterns: compression failed\n", stderr);
      return 1;
    }
    appendArray(src, index++, png);
  }
  src += "}  // namespace pattern::detail\n";

  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(src.data(), 1, src.size(), f) == src.size();
  if (std::fclose(f) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
