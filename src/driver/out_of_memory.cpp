// Running out of memory ends the run like any other fatal condition: one
// error record and exit status 1, never an abort from an uncaught
// std::bad_alloc.
//
// By the time the handler runs nothing can be allocated, and there is no
// way back to Main that would not allocate: the record is rendered when the
// handler is installed and kept here, and the handler writes it with plain
// write calls and ends the process with _exit.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "driver/driver.h"
#include "support/log.h"
#include "support/stdout.h"

namespace driver {

const support::Error ErrOutOfMemory = support::Sentinel("cannot allocate memory");

namespace {

// The record and its descriptor, set by installOutOfMemoryHandler before
// any thread of the run starts and read by the handler only. The string
// holding the record is never destroyed, so that no static destructor
// frees its bytes while a thread may still run out of memory as the
// process exits.
std::string& preparedLine() {
  static auto* line = new std::string;
  return *line;
}
const char* recordData = nullptr;
size_t recordSize = 0;
int recordFd = -1;

// Whether the handler still writes its record: no longer once the run has
// written its fatal record, which stays the run's last.
std::atomic<bool> recordDue{false};

// Of the threads that run out of memory, the first writes the record; the
// others wait until it is out before they end the process too, since ending
// it earlier would cut the record off.
enum : int { kIdle, kReporting, kReported };
std::atomic<int> report{kIdle};

[[noreturn]] void onOutOfMemory() {
  int expected = kIdle;
  if (report.compare_exchange_strong(expected, kReporting)) {
    if (recordDue.load() && recordFd >= 0) {
      (void)support::WriteAll(recordFd, std::string_view(recordData, recordSize));
    }
    report.store(kReported);
    ::_exit(1);
  }
  while (report.load() != kReported) {
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(1);
}

}  // namespace

void installOutOfMemoryHandler() {
  logging::PreparedRecord record = logging::PrepareError("out of memory", ErrOutOfMemory);
  std::string& line = preparedLine();
  line = std::move(record.line);
  recordData = line.data();
  recordSize = line.size();
  recordFd = record.fd;
  recordDue.store(!line.empty());
  std::set_new_handler(onOutOfMemory);
}

void dropOutOfMemoryRecord() { recordDue.store(false); }

}  // namespace driver
