// Plain diagnostic lines on standard output.
//
// Each message goes out with one write call, unbuffered, so messages of
// concurrent workers never interleave and nothing is lost when the process
// ends with _exit (as it does when memory runs out).
#pragma once

#include <span>
#include <string_view>

namespace support {

/// Writes text to standard output as one piece (no line feed added).
void Stdout(std::string_view text);

/// Writes all of data to fd, retrying short writes and EINTR. Returns false
/// on a write error.
bool WriteAll(int fd, std::string_view data);
/// The same for parts that follow each other, gathered into few calls.
bool WriteAll(int fd, std::span<const std::string_view> parts);

}  // namespace support
