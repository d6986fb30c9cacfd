// Structured logging: one compact JSON object per line on standard error.
//
// Code everywhere reports through the process-wide functions below; the
// driver installs the one logger (NewKitLogger + SetLogger) before any worker
// starts. Every record is built in the calling thread and written with a
// single write call, so records of concurrent workers never interleave and
// no lock is taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace logging {

/// A duration attribute, written as its text form ("1.5s", "2m3.5s", "750ms").
struct Duration {
  std::chrono::nanoseconds value{0};
};

/// The value of one attribute.
using AttribValue =
    std::variant<std::string, int64_t, uint64_t, double, bool, Duration, support::Error>;

struct Attrib {
  std::string key;
  AttribValue value;
};

/// One argument of Attribs(): a key or a value.
struct AttribArg {
  AttribArg(std::string_view s) : value(std::string(s)), isText(true) {}  // NOLINT
  AttribArg(const char* s) : value(std::string(s)), isText(true) {}        // NOLINT
  AttribArg(const std::string& s) : value(s), isText(true) {}             // NOLINT
  AttribArg(int v) : value(int64_t{v}) {}                                 // NOLINT
  AttribArg(long v) : value(int64_t{v}) {}                                // NOLINT
  AttribArg(long long v) : value(int64_t{v}) {}                           // NOLINT
  AttribArg(unsigned v) : value(uint64_t{v}) {}                           // NOLINT
  AttribArg(unsigned long v) : value(uint64_t{v}) {}                      // NOLINT
  AttribArg(unsigned long long v) : value(uint64_t{v}) {}                 // NOLINT
  AttribArg(double v) : value(v) {}                                       // NOLINT
  AttribArg(bool v) : value(v) {}                                         // NOLINT
  AttribArg(Duration v) : value(v) {}                                     // NOLINT
  AttribArg(support::Error v) : value(std::move(v)) {}                    // NOLINT
  AttribValue value;
  bool isText = false;
};

/// Builds attributes from alternating keys and values. An odd count gets the
/// value "(MISSING)" appended; a key that is not a text becomes "(INVALID)".
std::vector<Attrib> Attribs(std::initializer_list<AttribArg> values);

/// An error record rendered ahead of time, for a path that must not
/// allocate when it reports: it writes line to fd later with plain write
/// calls.
struct PreparedRecord {
  std::string line;  // the whole record, line feed included; empty: none
  int fd = -1;       // where the logger writes its records
};

/// The abstract logger.
class Log {
 public:
  virtual ~Log() = default;
  /// The record Error(msg, err) would write, byte for byte, without writing
  /// it; an empty line when the level filter admits no error record. A
  /// logger that writes no lines prepares none.
  virtual PreparedRecord PrepareError(std::string_view msg, const support::Error& err) const {
    return {};
  }
  virtual support::Error Error(std::string_view msg, support::Error err) = 0;
  virtual support::Error ErrorA(std::string_view msg, support::Error err,
                                const std::vector<Attrib>& attribs) = 0;
  virtual void Info(std::string_view msg) = 0;
  virtual void InfoA(std::string_view msg, const std::vector<Attrib>& attribs) = 0;
  virtual void Warn(std::string_view msg) = 0;
  virtual void WarnA(std::string_view msg, const std::vector<Attrib>& attribs) = 0;
};

/// The JSON-lines logger on standard error. `level` is "info", "warn" or
/// "error" (exact); any other text admits no record at all.
std::unique_ptr<Log> NewKitLogger(std::string id, std::string_view level);

/// A logger writing to the given file descriptor (tests use a pipe or file).
std::unique_ptr<Log> NewKitLoggerFd(std::string id, std::string_view level, int fd);

/// Installs the process-wide logger (null: none), deleting the one it
/// replaces. Only while no other thread logs: before workers start, or
/// after they have all been joined.
void SetLogger(std::unique_ptr<Log> l);

/// True when a logger is installed.
bool HasLogger();

// Process-wide forwarding functions; they do nothing when no logger is
// installed (the error functions then return err unchanged).
support::Error Error(std::string_view msg, support::Error err = {});
support::Error ErrorA(std::string_view msg, support::Error err,
                      const std::vector<Attrib>& attribs);
void Info(std::string_view msg);
void InfoA(std::string_view msg, const std::vector<Attrib>& attribs);
void Warn(std::string_view msg);
void WarnA(std::string_view msg, const std::vector<Attrib>& attribs);
/// The installed logger's PrepareError; none without a logger.
PreparedRecord PrepareError(std::string_view msg, const support::Error& err);

/// Text form of a duration: "2m3.5s", "1.5s", "750ms", "1.5µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace logging
