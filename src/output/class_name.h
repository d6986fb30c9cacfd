// ClassName: the "<class>" of an output record.
//
// Every output class is one of the converter's own constant names, and a
// page's records carry a dozen of them per layer. Held as std::string, the
// longer ones ("MSGraphicsContextSettings") were a heap allocation each.
// ClassName is a view of static text instead. Its constructors are
// consteval, so only a literal or a constant can become a class name, and
// no view can outlive the text it points at.
#pragma once

#include <string_view>

namespace sketch {

class ClassName {
 public:
  constexpr ClassName() = default;
  consteval ClassName(const char* name) : name_(name) {}
  consteval ClassName(std::string_view name) : name_(name) {}

  constexpr operator std::string_view() const { return name_; }
  constexpr bool empty() const { return name_.empty(); }

  friend constexpr bool operator==(ClassName a, std::string_view b) { return a.name_ == b; }

 private:
  std::string_view name_;
};

}  // namespace sketch
