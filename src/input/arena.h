// Storage for texts that could not stay views into the document JSON
// (strings with escapes or invalid UTF-8). Input trees point into it, so an
// arena must outlive every tree decoded with it. Not thread-safe: one arena
// per parse task.
#pragma once

#include <memory_resource>
#include <string_view>

namespace layer {

class Arena {
 public:
  Arena() : resource_(4096) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// Copies s into the arena and returns a view of the copy.
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    auto* p = static_cast<char*>(resource_.allocate(s.size(), 1));
    std::char_traits<char>::copy(p, s.data(), s.size());
    return {p, s.size()};
  }
  /// Raw storage of n bytes (for building a text in place).
  char* allocate(std::size_t n) {
    return static_cast<char*>(resource_.allocate(n ? n : 1, 1));
  }
  std::pmr::memory_resource* resource() { return &resource_; }

 private:
  std::pmr::monotonic_buffer_resource resource_;
};

}  // namespace layer
