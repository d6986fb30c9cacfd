// Generic JSON values, built from the reader's tape and written with the
// writer. Both walks use an explicit stack: values may nest as deep as the
// reader allows.
#include "support/json_value.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "support/json_reader.h"

namespace json {

// Scans linearly by exact bytes without looking at kind: a value ParseValue filled as another kind
// has an empty object, so it gives nullptr. The pointer refers into object and dies when that
// vector reallocates.
const Value* Value::find(std::string_view key) const {
  for (const auto& member : object) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

namespace {

// Objects with more members than this look up repeated keys through a hash
// map instead of a scan, so a hostile object cannot cost quadratic time.
constexpr std::size_t kLinearMembers = 16;

std::string stringOf(const Tape& tape, uint32_t t) {
  std::string_view body = tape.stringBody(t);
  // An unmarked body is copied as it stands. Decoding may outgrow the reserve, since one bad byte
  // becomes the three bytes of U+FFFD; out then simply grows.
  if (!tape[t].needsDecoding) return std::string(body);
  std::string out;
  out.reserve(body.size());
  AppendUnescaped(body, out);
  return out;
}

}  // namespace

support::Result<Value> ParseValue(std::string_view text) {
  Tape tape;
  if (support::Error err = Tokenize(text, tape)) return err;

  struct Frame {
    Value* value;
    uint32_t pos;  // next child token
    uint32_t end;
    // Maps a key to its position in value->object; null for arrays and small objects, which are
    // scanned.
    std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index;
  };
  std::vector<Frame> stack;

  // Fills v from token t; a container is sized to its children once, so
  // pointers to its elements stay valid while they are filled.
  auto fill = [&](Value& v, uint32_t t) -> support::Error {
    // operator[] builds a Token by value; binding it to a const reference keeps it alive for the
    // whole call.
    const Token& tok = tape[t];
    switch (tok.kind) {
      case Kind::Null:
        v.kind = Value::Kind::Null;
        break;
      case Kind::False:
      case Kind::True:
        v.kind = Value::Kind::Bool;
        v.boolean = tok.kind == Kind::True;
        break;
      case Kind::Number:
        v.kind = Value::Kind::Number;
        // 1e999 fails here, while 1e-999 underflows to zero and passes.
        if (!ParseDouble(tape.raw(t), v.number)) {
          return support::Wrap(
              ErrNumberRange,
              tape.describe(t) + ": number " + std::string(tape.raw(t)) + " does not fit float64");
        }
        break;
      case Kind::String:
        v.kind = Value::Kind::String;
        v.string = stringOf(tape, t);
        break;
      case Kind::Array:
      case Kind::Object: {
        std::size_t n = 0;
        // Hops over whole subtrees, so only direct children count. In an object keys count too:
        // {"a":1,"b":[2,3]} visits tokens 1, 2, 3 and 4, giving n = 4 and two members.
        for (uint32_t i = t + 1; i < tok.next; i = tape[i].next) ++n;
        Frame f{&v, t + 1, tok.next, nullptr};
        if (tok.kind == Kind::Array) {
          v.kind = Value::Kind::Array;
          v.array.reserve(n);
        } else {
          v.kind = Value::Kind::Object;
          v.object.reserve(n / 2);
          if (n / 2 > kLinearMembers) {
            f.index = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
          }
        }
        stack.push_back(std::move(f));
        break;
      }
    }
    return {};
  };

  Value root;
  // A scalar root pushes no frame, so the loop below is skipped.
  if (support::Error err = fill(root, 0)) return err;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos >= f.end) {
      stack.pop_back();
      continue;
    }
    Value* parent = f.value;
    Value* slot;
    uint32_t t;
    if (parent->kind == Value::Kind::Array) {
      t = f.pos;
      // Step past the child's subtree now: fill may push a frame and reallocate stack, after which
      // f dangles.
      f.pos = tape[t].next;
      slot = &parent->array.emplace_back();
    } else {
      // A key token is always directly followed by its value's token.
      t = f.pos + 1;
      f.pos = tape[t].next;
      std::string key = stringOf(tape, t - 1);
      // A repeated key keeps its first position and takes the later value.
      std::size_t found = parent->object.size();
      if (f.index) {
        auto it = f.index->find(key);
        if (it != f.index->end()) found = it->second;
      } else {
        for (std::size_t i = 0; i < parent->object.size(); ++i) {
          if (parent->object[i].first == key) {
            found = i;
            break;
          }
        }
      }
      if (found < parent->object.size()) {
        // The earlier value's frames are already popped, so nothing points into it. Without the
        // reset, {"a":[1],"a":[2]} would append to the old list and give [1,2].
        slot = &parent->object[found].second;
        *slot = Value();
      } else {
        parent->object.emplace_back(std::move(key), Value());
        // The view must be of the stored key, as the local one has been moved from. It stays valid
        // because the reserve keeps members from moving. Here found equals the old size, which is
        // the new member's index.
        if (f.index) f.index->emplace(parent->object.back().first, found);
        slot = &parent->object.back().second;
      }
    }
    if (support::Error err = fill(*slot, t)) return err;
  }
  return root;
}

// A number the writer refuses, such as NaN, does not stop the walk; the writer records the error.
void WriteValue(Writer& w, const Value& v) {
  struct Frame {
    const Value* value;
    std::size_t pos;
    std::vector<uint32_t> order;  // objects: members by key bytes
  };
  std::vector<Frame> stack;

  auto emit = [&](const Value& x) {
    switch (x.kind) {
      case Value::Kind::Null:
        w.null();
        break;
      case Value::Kind::Bool:
        w.boolean(x.boolean);
        break;
      case Value::Kind::Number:
        w.number(x.number);
        break;
      case Value::Kind::String:
        w.string(x.string);
        break;
      case Value::Kind::Array:
        w.beginArray();
        stack.push_back(Frame{&x, 0, {}});
        break;
      case Value::Kind::Object: {
        w.beginObject();
        Frame f{&x, 0, {}};
        f.order.resize(x.object.size());
        for (uint32_t i = 0; i < f.order.size(); ++i) f.order[i] = i;
        // Sorts positions, leaving the const value untouched: keys "b", "a" give order {1, 0}.
        // Equal keys keep their member order.
        std::stable_sort(f.order.begin(), f.order.end(), [&x](uint32_t a, uint32_t b) {
          return x.object[a].first < x.object[b].first;
        });
        stack.push_back(std::move(f));
        break;
      }
    }
  };

  emit(v);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Value* x = f.value;
    if (x->kind == Value::Kind::Array) {
      if (f.pos == x->array.size()) {
        w.endArray();
        stack.pop_back();
        continue;
      }
      // pos advances before emit runs, since emit may push a frame and invalidate f.
      emit(x->array[f.pos++]);
    } else {
      if (f.pos == x->object.size()) {
        w.endObject();
        stack.pop_back();
        continue;
      }
      // This refers into the value, not the frame, so it outlives a reallocation of stack.
      const auto& member = x->object[f.order[f.pos++]];
      w.key(member.first);
      emit(member.second);
    }
  }
}

}  // namespace json
