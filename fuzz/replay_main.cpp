// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every regular file under a named directory, is read whole and
// handed to LLVMFuzzerTestOneInput once. Linked with each fuzz target so that
// the seed corpora (and any crash input kept next to them) run under ctest
// with the ordinary compiler and sanitizers.
//
// Exit status: 0 when every input ran, 1 when an argument cannot be read or
// names no input at all (an empty corpus would otherwise pass silently). A
// fault in the target ends the process the way the fault does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool readFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Files of a directory tree, sorted so that runs are reproducible.
bool collect(const fs::path& arg, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::file_status st = fs::status(arg, ec);
  if (ec) return false;
  if (fs::is_regular_file(st)) {
    files.push_back(arg);
    return true;
  }
  if (!fs::is_directory(st)) return false;
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(arg, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) return false;
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], files)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  std::string bytes;
  for (const fs::path& f : files) {
    if (!readFile(f, bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      return 1;
    }
    // Name the input first, so that a crash below is attributed to it.
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", f.c_str(), bytes.size());
    // A copy of exactly the input's size: reads past the end then reach
    // memory the sanitizers watch.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
  }
  std::fprintf(stderr, "replay: %zu inputs ok\n", files.size());
  return 0;
}
