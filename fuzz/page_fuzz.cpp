// Page files: the input is one page's JSON, handled the way a page worker
// handles it. Every top-level layer that parses is converted, its image
// references and overrides decorated, its extras gathered and its file
// encoded; a layer that fails to convert is skipped as the worker skips it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_meter.h"
#include "convert/convert.h"
#include "fuzz_check.h"
#include "input/arena.h"
#include "input/parser.h"
#include "large_stack.h"
#include "output/sketch_json.h"
#include "support/log.h"

namespace {

// Warnings of the parser and the converters build log records; send them to
// a sink so that building them is exercised without flooding the terminal.
const bool kLoggerInstalled = [] {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) logging::SetLogger(logging::NewKitLoggerFd("fuzz", "info", fd));
  return true;
}();

void run(const uint8_t* data, size_t size) {
  (void)kLoggerInstalled;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  layer::Arena arena;
  support::Result<layer::Vec<layer::Layer>> layers = page::New(input, arena)->Parse();
  if (!layers.ok()) return;

  convert::LayerSymbolMasterMap masters;
  for (const layer::Layer& l : *layers) {
    support::Result<sketch::Layer> out = convert::ConvertLayer(l);
    if (!out.ok()) continue;
    convert::DecorateImagePaths("https://cdn.example.com/", *out);
    sketch::ExtensionExtraLayer extras;
    extras.bitmapBounds = convert::GetBitmapBounds(*out);
    extras.imageResults = convert::GetImageResults(*out);
    extras.fonts = convert::GetFonts();
    out->extensionExtraLayer = std::move(extras);
    masters.FindAllSymbolMasterIDs(l.base.objectID, *out);
    // Encoding may fail (a number that overflowed to infinity); the worker
    // treats that as fatal, which is not a fault of the code.
    support::Result<std::string> file = sketch::EncodeLayerFile(*out);
    if (file.ok()) fuzz::Require(!file->empty() && file->back() == '\n', "file without line feed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetPeak();
  // The meter's counts are plain: the main thread only waits meanwhile.
  fuzz::RunOnWorkerStack([&] { run(data, size); });
  // Tape, input tree, output tree and file text: a few hundred bytes per
  // input byte. An archived text may add up to the text conversion's cap,
  // which mutated pages do not reach.
  fuzz::RequirePeakWithin(size, size_t{16} << 20, 2048);
  return 0;
}
