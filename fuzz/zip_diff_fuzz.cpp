// Differential: the same bytes through the program's zip reader and through
// libzip, a reader written by others. Where both take the archive, they
// must list the same names in the same order, and an entry both can read
// must hold the same bytes. Where they differ, the difference must be one
// the program makes on purpose:
//  - it takes names as the bytes the directory stores, where libzip refuses
//    a whole archive whose UTF-8-flagged names are not valid UTF-8 or hold
//    control characters, or an empty name, and cuts a name at a NUL byte
//    (refusing the directory, libzip may even read another end record it
//    finds in an entry's data);
//  - it passes over extra fields that do not parse (some writers pad
//    them), where libzip refuses the archive, and refuses an AES-encrypted
//    entry (method 99) when it is read, where libzip refuses an archive
//    whose AES entry lacks its extra field;
//  - it refuses archives that can be read more than one way (a second end
//    record, entries that overlap, bytes outside every entry, ...: see
//    archive/directory.h), which libzip may take;
//  - it refuses to read an entry whose local header disagrees with the
//    directory, which libzip may read from the directory's values (or,
//    finding another end record in an entry's data, libzip may take that
//    one instead of such a directory), and an
//    entry whose deflate stream runs on past its declared size or is broken
//    after it, which libzip reads as far as the declared size.
// Any other difference aborts. FUZZ_DIFF_STATS=1 prints, at exit, how often
// each outcome was seen.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/data.h"
#include "archive/directory.h"
#include "fuzz_check.h"
#include "input_file.h"

namespace {

// Entries larger than this are not compared: the checks are the same at
// any size, and a fuzzer spends its time better elsewhere.
constexpr uint64_t kMaxCompared = uint64_t{16} << 20;

struct Stats {
  long bothRefuse = 0, onlyLibzipRefuses = 0, onlyWeRefuse = 0, bothTake = 0, namesAside = 0,
       otherEndRecord = 0;
  long sameData = 0, bothFailData = 0, onlyWeFailData = 0;
  ~Stats() {
    const char* want = std::getenv("FUZZ_DIFF_STATS");
    if (!want || std::string_view(want) != "1") return;
    std::fprintf(stderr,
                 "archives: both refuse %ld, only libzip refuses %ld, only we refuse %ld, "
                 "both take %ld, both take but names or extra fields libzip refuses %ld, "
                 "libzip takes another end record %ld\n"
                 "entries: same data %ld, both fail %ld, only we fail %ld\n",
                 bothRefuse, onlyLibzipRefuses, onlyWeRefuse, bothTake, namesAside,
                 otherEndRecord, sameData, bothFailData, onlyWeFailData);
  }
} stats;

// Names libzip refuses or changes, which the program takes as they are.
bool nameLibzipMayRefuse(std::string_view name) {
  if (name.empty()) return true;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

// The whole data of entry i as libzip reads it, or false.
bool libzipData(zip_t* z, zip_uint64_t i, uint64_t size, std::string& out) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return false;
  out.assign(size + 1, '\0');
  uint64_t got = 0;
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(f, out.data() + got, out.size() - got);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
    if (got == out.size()) break;
  }
  if (zip_fclose(f) != 0) ok = false;
  out.resize(got);
  return ok && got == size;
}

void run(const uint8_t* bytes, size_t size) {
  fuzz::InputFile& input = fuzz::InputFile::Get();
  input.Write(bytes, size);

  auto file = archive::File::Open(input.path());
  fuzz::Require(file.ok(), "input file cannot be opened");
  auto records = archive::ReadDirectory(*file);

  int code = 0;
  zip_t* z = zip_open(input.path().c_str(), ZIP_RDONLY, &code);
  if (!records.ok() || !z) {
    if (!records.ok() && !z) {
      ++stats.bothRefuse;
    } else if (!records.ok()) {
      ++stats.onlyWeRefuse;  // on purpose: every refusal names its rule
    } else {
      ++stats.onlyLibzipRefuses;
      bool deliberate = false;
      for (const auto& r : *records) {
        // An AES-encrypted entry (method 99) without its AES extra field
        // makes libzip refuse the archive; the program refuses the entry.
        deliberate = deliberate || nameLibzipMayRefuse(r.name) || !r.extraParses || r.method == 99;
      }
      fuzz::Require(deliberate, "libzip refuses an archive the program takes, on purpose or not");
    }
    if (z) zip_discard(z);
    return;
  }
  // libzip may pass over a directory whose names it refuses and read
  // another end record it finds, inside an entry's data, say: with such
  // names its reading says nothing of the program's.
  for (const auto& r : *records) {
    if (nameLibzipMayRefuse(r.name) || !r.extraParses) {
      ++stats.namesAside;
      zip_discard(z);
      return;
    }
  }
  zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0 || static_cast<uint64_t>(count) != records->size()) {
    // libzip weighs the end records it finds by how well their entries'
    // local headers agree with the directory, and may take another one (an
    // empty archive's, found inside an entry's data) over a directory with
    // an entry whose local header disagrees. The program takes the last
    // end record and refuses that entry when it is read.
    bool faulty = false;
    for (const auto& r : *records) faulty = faulty || r.fault;
    fuzz::Require(faulty, "the readers count different entries");
    ++stats.otherEndRecord;
    zip_discard(z);
    return;
  }
  ++stats.bothTake;
  for (size_t i = 0; i < records->size(); ++i) {
    const archive::Record& r = (*records)[i];
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    fuzz::Require(name && r.name == name, "the readers name an entry differently");
    if (r.fault || r.size > kMaxCompared || r.compSize > kMaxCompared) continue;
    auto ours = archive::ReadData(*file, r);
    std::string theirs;
    bool theirsOk = libzipData(z, i, r.size, theirs);
    if (ours.ok() && theirsOk) {
      fuzz::Require(ours->view() == theirs, "the readers read different data");
      ++stats.sameData;
    } else if (!ours.ok() && !theirsOk) {
      ++stats.bothFailData;
    } else {
      fuzz::Require(!ours.ok(), "the program reads an entry that libzip cannot");
      // Both check the data against the directory's sizes and CRC-32, but
      // libzip stops once it has the declared bytes: a stream that runs on
      // past them, or that is broken after them (or altogether, for an
      // empty entry), it reads; the program refuses it.
      bool deliberate = support::Is(ours.error(), archive::ErrSizeMismatch) ||
                        support::Is(ours.error(), archive::ErrCompressedData);
      if (!deliberate) std::fprintf(stderr, "entry %zu: %.*s\n", i, int(ours.error().message().size()), ours.error().message().data());
      fuzz::Require(deliberate, "libzip reads an entry that the program cannot");
      ++stats.onlyWeFailData;
    }
  }
  zip_discard(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(data, size);
  return 0;
}
