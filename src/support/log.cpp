#include "support/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "support/json_writer.h"
#include "support/stdout.h"

namespace logging {
namespace {

enum Level : unsigned char { kError = 1, kWarn = 2, kInfo = 4 };

std::string_view levelText(Level level) {
  switch (level) {
    case kError: return "error";
    case kWarn: return "warn";
    default: return "info";
  }
}

// The comparison is exact: "INFO" or "debug" admit nothing at all.
unsigned admittedLevels(std::string_view option) {
  if (option == "info") return kInfo | kWarn | kError;
  if (option == "warn") return kWarn | kError;
  if (option == "error") return kError;
  return 0;
}

// One key of a record: the fixed keys carry a text, attributes their value.
struct Entry {
  std::string_view key;
  std::string_view text;
  const AttribValue* value = nullptr;
};

void writeValue(json::Writer& w, const AttribValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    w.string(*s);
  } else if (const auto* i = std::get_if<int64_t>(&value)) {
    w.integer(*i);
  } else if (const auto* u = std::get_if<uint64_t>(&value)) {
    w.unsignedInteger(*u);
  } else if (const auto* d = std::get_if<double>(&value)) {
    // JSON has no form for these; the record is kept with the value's text.
    if (std::isnan(*d)) {
      w.string("NaN");
    } else if (std::isinf(*d)) {
      w.string(*d > 0 ? "+Inf" : "-Inf");
    } else {
      w.number(*d);
    }
  } else if (const auto* b = std::get_if<bool>(&value)) {
    w.boolean(*b);
  } else if (const auto* dur = std::get_if<Duration>(&value)) {
    w.string(FormatDuration(dur->value));
  } else if (const auto* err = std::get_if<support::Error>(&value)) {
    if (*err) {
      w.string(err->message());
    } else {
      w.null();
    }
  }
}

class KitLogger final : public Log {
 public:
  KitLogger(std::string id, unsigned admitted, int fd)
      : id_(std::move(id)), admitted_(admitted), fd_(fd) {}

  support::Error Error(std::string_view msg, support::Error err) override {
    record(kError, msg, &err, nullptr);
    return err;
  }
  support::Error ErrorA(std::string_view msg, support::Error err,
                        const std::vector<Attrib>& attribs) override {
    record(kError, msg, &err, &attribs);
    return err;
  }
  void Info(std::string_view msg) override { record(kInfo, msg, nullptr, nullptr); }
  void InfoA(std::string_view msg, const std::vector<Attrib>& attribs) override {
    record(kInfo, msg, nullptr, &attribs);
  }
  void Warn(std::string_view msg) override { record(kWarn, msg, nullptr, nullptr); }
  void WarnA(std::string_view msg, const std::vector<Attrib>& attribs) override {
    record(kWarn, msg, nullptr, &attribs);
  }
  PreparedRecord PrepareError(std::string_view msg, const support::Error& err) const override {
    PreparedRecord prepared;
    prepared.fd = fd_;
    render(kError, msg, &err, nullptr, prepared.line);
    return prepared;
  }

 private:
  // Builds the record in the calling thread and hands it to the kernel in
  // one write, so concurrent records never interleave and no lock is taken.
  // Write failures are ignored: logging never fails its caller.
  void record(Level level, std::string_view msg, const support::Error* err,
              const std::vector<Attrib>* attribs) const {
    std::string line;
    if (render(level, msg, err, attribs, line)) (void)support::WriteAll(fd_, line);
  }

  // The record's line, line feed included, into line; false (and line left
  // empty) when the level filter does not admit it.
  bool render(Level level, std::string_view msg, const support::Error* err,
              const std::vector<Attrib>* attribs, std::string& line) const {
    // The filter follows the operation's level even when an attribute named
    // "level" replaces the text written.
    if ((admitted_ & level) == 0) return false;

    std::vector<Entry> entries;
    entries.reserve(4 + (attribs ? attribs->size() : 0));
    entries.push_back({"level", levelText(level)});
    entries.push_back({"id", id_});
    entries.push_back({"msg", msg});
    if (err && *err) entries.push_back({"error", err->message()});
    if (attribs) {
      for (const Attrib& a : *attribs) entries.push_back({a.key, {}, &a.value});
    }
    // Keys in ascending byte order; of equal keys the later one wins, and the
    // stable sort leaves it last in its run.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });

    json::Buffer text;
    text.reserve(128);
    json::Writer w(text);
    w.beginObject();
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (i + 1 < entries.size() && entries[i + 1].key == e.key) continue;
      w.key(e.key);
      if (e.value) {
        writeValue(w, *e.value);
      } else {
        w.string(e.text);
      }
    }
    w.endObject();
    text.push_back('\n');
    line.assign(text);
    return true;
  }

  const std::string id_;
  const unsigned admitted_;
  const int fd_;
};

// The installed logger, owned here and read without a lock by every thread.
// It is replaced only while no other thread logs, so the one it replaces is
// deleted at once. The last one stays until the process ends (no static
// destructor pulls it from under a thread that logs while the process
// exits).
std::atomic<Log*> installed{nullptr};

char* formatFraction(char* w, uint64_t& v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* formatInteger(char* w, uint64_t v) {
  do {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

}  // namespace

std::vector<Attrib> Attribs(std::initializer_list<AttribArg> values) {
  std::vector<Attrib> out;
  out.reserve((values.size() + 1) / 2);
  for (auto it = values.begin(); it != values.end();) {
    const AttribArg& key = *it++;
    Attrib a;
    a.key = key.isText ? std::get<std::string>(key.value) : std::string("(INVALID)");
    if (it != values.end()) {
      a.value = (it++)->value;
    } else {
      a.value = std::string("(MISSING)");
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::unique_ptr<Log> NewKitLogger(std::string id, std::string_view level) {
  return NewKitLoggerFd(std::move(id), level, 2);
}

std::unique_ptr<Log> NewKitLoggerFd(std::string id, std::string_view level, int fd) {
  return std::make_unique<KitLogger>(std::move(id), admittedLevels(level), fd);
}

void SetLogger(std::unique_ptr<Log> l) {
  delete installed.exchange(l.release(), std::memory_order_acq_rel);
}

bool HasLogger() { return installed.load(std::memory_order_acquire) != nullptr; }

support::Error Error(std::string_view msg, support::Error err) {
  Log* l = installed.load(std::memory_order_acquire);
  return l ? l->Error(msg, std::move(err)) : err;
}

support::Error ErrorA(std::string_view msg, support::Error err,
                      const std::vector<Attrib>& attribs) {
  Log* l = installed.load(std::memory_order_acquire);
  return l ? l->ErrorA(msg, std::move(err), attribs) : err;
}

void Info(std::string_view msg) {
  if (Log* l = installed.load(std::memory_order_acquire)) l->Info(msg);
}

void InfoA(std::string_view msg, const std::vector<Attrib>& attribs) {
  if (Log* l = installed.load(std::memory_order_acquire)) l->InfoA(msg, attribs);
}

void Warn(std::string_view msg) {
  if (Log* l = installed.load(std::memory_order_acquire)) l->Warn(msg);
}

void WarnA(std::string_view msg, const std::vector<Attrib>& attribs) {
  if (Log* l = installed.load(std::memory_order_acquire)) l->WarnA(msg, attribs);
}

PreparedRecord PrepareError(std::string_view msg, const support::Error& err) {
  Log* l = installed.load(std::memory_order_acquire);
  return l ? l->PrepareError(msg, err) : PreparedRecord{};
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Laid out from the end, as the longest text ("-2562047h47m16.854775808s")
  // fits easily.
  char buf[32];
  char* const end = buf + sizeof buf;
  char* w = end;
  const bool negative = d.count() < 0;
  uint64_t u = static_cast<uint64_t>(d.count());
  if (negative) u = 0 - u;

  if (u < 1000000000) {
    // Below one second: a single unit with a fraction.
    int precision = 0;
    *--w = 's';
    if (u == 0) {
      *--w = '0';
      return std::string(w, end);
    }
    if (u < 1000) {
      *--w = 'n';
    } else if (u < 1000000) {
      precision = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xC2';
    } else {
      precision = 6;
      *--w = 'm';
    }
    w = formatFraction(w, u, precision);
    w = formatInteger(w, u);
  } else {
    *--w = 's';
    w = formatFraction(w, u, 9);
    w = formatInteger(w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = formatInteger(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = formatInteger(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

}  // namespace logging
