// The standard streams the program is started with.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "driver/driver.h"

namespace driver {

bool prepareStandardStreams() {
  // A caller may start the program with a standard stream closed. The
  // first file opened would then take that descriptor, and log records or
  // diagnostic lines would be written into an output file. Descriptors are
  // handed out lowest first and the loop fills them in order, so /dev/null
  // lands on the closed one itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened;
    do {
      opened = ::open("/dev/null", O_RDWR);
    } while (opened < 0 && errno == EINTR);
    // Without /dev/null there is nothing safe to put there, and no stream
    // to report on.
    if (opened < 0) return false;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // Records and diagnostics go out with plain writes; when the reader of a
  // pipe has gone they fail with EPIPE, which every writer ignores, and the
  // conversion goes on to its normal end.
  ::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) would otherwise end the process with
  // SIGXFSZ and no record; ignored, the write that passes it fails with
  // EFBIG, which ends the run with its error record like any other fault of
  // the machine.
  ::signal(SIGXFSZ, SIG_IGN);
  return true;
}

}  // namespace driver
