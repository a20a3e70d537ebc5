/*
 * Parses JSON text into a tree of values and reads typed fields from it with errors that name the
 * field. parse feeds nlohmann's events to a builder that keeps a stack of open containers and
 * hands over either the root or the first error. Record::open then picks the listed fields out of
 * an object or a positional array, and the typed getters look them up and convert them. Records
 * point into the tree, so the parsed value must outlive them.
 */
#include "core/json_record.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace launcher::json {
namespace {

// With 128 containers open, the next "[" or "{" is refused. This bounds the depth of the tree for
// hostile or broken input.
constexpr std::size_t kMaxDepth = 128;

// Builds a Value tree from nlohmann's SAX events so that duplicate keys survive
// (nlohmann's own DOM silently keeps one of them).
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The events return true to go on; false makes nlohmann stop parsing.
  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(std::int64_t{v})); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(std::uint64_t{v})); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(double{v})); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value(Object{})); }
  bool key(string_t& k) override {
    // The key waits here until its value is complete, which for a nested container is only at its
    // closing bracket.
    pending_keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix: players never see it anyway.
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return fail_with(std::string(what));
  }

  // Call once after parsing, since the root is moved out. A recorded error wins over a partly
  // built root.
  Result<Value> take() {
    if (error_) return fail(*error_);
    return std::move(root_);
  }

 private:
  bool fail_with(std::string message) {
    // Keeps the first error only, so a later report cannot hide the cause.
    if (!error_) error_ = std::move(message);
    return false;
  }

  // Places a finished value into the innermost open container, or as the root.
  bool put(Value v) {
    // With no container open, the value is the whole document.
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value::Data& top = stack_.back().data();
    if (auto* obj = std::get_if<Object>(&top)) {
      // The last pending key belongs to the innermost object. In {"a":{"b":1}} the keys are a, b
      // when 1 arrives; b is used and removed, and closing the inner object then uses a.
      // emplace_back keeps duplicates and document order.
      obj->emplace_back(std::move(pending_keys_.back()), std::move(v));
      pending_keys_.pop_back();
    } else {
      std::get<Array>(top).push_back(std::move(v));
    }
    return true;
  }

  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail_with("nesting too deep");
    stack_.push_back(std::move(container));
    return true;
  }

  bool close() {
    // The container must leave the stack before put runs, so that its parent is on top and
    // receives it.
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }

  // Open containers, outermost first, held by value. Each joins its parent only when it closes, so
  // no pointers into growing arrays are needed.
  std::vector<Value> stack_;
  std::vector<std::string> pending_keys_;
  Value root_;
  std::optional<std::string> error_;
};

Error type_error(const Value& value, std::string_view field, std::string_view expected) {
  return Error(fmt::format("invalid type for field `{}`: {}, expected {}", field, value.describe(), expected));
}

// Converts either integer form with a range check instead of truncating: for 32 bits, 4294967295
// passes while 4294967296 and -1 are out of range. A number such as 1.0 is held as a double and is
// a type error.
template <class T>
Result<T> to_unsigned(const Value& value, std::string_view field, std::string_view type_name) {
  const auto& d = value.data();
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    if (*u > std::numeric_limits<T>::max()) {
      return fail(fmt::format("invalid value for field `{}`: {} is out of range for {}", field, *u, type_name));
    }
    return static_cast<T>(*u);
  }
  if (const auto* i = std::get_if<std::int64_t>(&d)) {
    if (*i < 0) {
      return fail(fmt::format("invalid value for field `{}`: {} is out of range for {}", field, *i, type_name));
    }
    // The sign was checked above, so the cast keeps the value and the comparison is between
    // unsigned numbers.
    if (static_cast<std::uint64_t>(*i) > std::numeric_limits<T>::max()) {
      return fail(fmt::format("invalid value for field `{}`: {} is out of range for {}", field, *i, type_name));
    }
    return static_cast<T>(*i);
  }
  return fail(type_error(value, field, type_name));
}

}  // namespace

std::string Value::describe() const {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
    std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
    std::string operator()(double d) const { return fmt::format("floating point `{}`", d); }
    std::string operator()(const std::string& s) const {
      // Long strings are cut to 40 bytes so that an error message does not carry a whole document.
      if (s.size() > 40) return fmt::format("string \"{}…\"", s.substr(0, 40));
      return fmt::format("string \"{}\"", s);
    }
    std::string operator()(const Array&) const { return "array"; }
    std::string operator()(const Object&) const { return "object"; }
  };
  return std::visit(Describe{}, data_);
}

Result<Value> parse(std::string_view text) {
  // The parser takes a NUL byte for the end of its input, as if the document
  // were a C string, so a value followed by a NUL and any garbage would pass.
  // No JSON text holds a raw NUL anywhere, so the whole buffer is checked first.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(fmt::format("invalid NUL byte at offset {}", nul));
  }
  TreeBuilder builder;
  // Exceptions stay inside this function: the SAX interface reports through parse_error.
  try {
    // Strict mode also refuses text after the first complete value. The returned flag is not
    // needed, because the builder keeps the error.
    nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& ex) {
    return fail(std::string(ex.what()));
  }
  return builder.take();
}

Result<std::string> to_string(const Value& value, std::string_view field) {
  if (const auto* s = value.string()) return *s;
  return fail(type_error(value, field, "a string"));
}

Result<bool> to_bool(const Value& value, std::string_view field) {
  if (const auto* b = value.boolean()) return *b;
  return fail(type_error(value, field, "a boolean"));
}

Result<std::uint32_t> to_u32(const Value& value, std::string_view field) {
  return to_unsigned<std::uint32_t>(value, field, "an unsigned 32-bit integer");
}

Result<std::uint64_t> to_u64(const Value& value, std::string_view field) {
  return to_unsigned<std::uint64_t>(value, field, "an unsigned 64-bit integer");
}

// Accepts an object by name or an array by position, in the order of `fields`. Keys of an object
// that are not listed are ignored, and an absent field is stored as a null pointer rather than
// refused, so the getters decide whether it is required.
Result<Record> Record::open(const Value& value, std::initializer_list<std::string_view> fields,
                            std::string_view record_name) {
  Record record;
  if (const Object* obj = value.object()) {
    for (std::string_view name : fields) {
      const Value* found = nullptr;
      // The scan goes on after a match, because a second one must be refused rather than silently
      // picked.
      for (const auto& [key, member] : *obj) {
        if (key != name) continue;
        if (found != nullptr) return fail(fmt::format("duplicate field `{}`", name));
        found = &member;
      }
      record.fields_.emplace_back(name, found);
    }
    return record;
  }
  if (const Array* arr = value.array()) {
    // A shorter array is accepted: with three fields and two elements, the third field counts as
    // absent. A longer one is an error.
    if (arr->size() > fields.size()) {
      return fail(fmt::format("invalid length {}, expected {} with at most {} elements", arr->size(), record_name,
                              fields.size()));
    }
    std::size_t i = 0;
    for (std::string_view name : fields) {
      record.fields_.emplace_back(name, i < arr->size() ? &(*arr)[i] : nullptr);
      ++i;
    }
    return record;
  }
  return fail(fmt::format("invalid type: {}, expected {}", value.describe(), record_name));
}

// Null means absent, but also a name that was not passed to open, even if the document has it. A
// new field must therefore be added to that list before a getter can see it.
const Value* Record::find(std::string_view field) const {
  for (const auto& [name, value] : fields_) {
    if (name == field) return value;
  }
  return nullptr;
}

Result<const Value*> Record::required(std::string_view field) const {
  const Value* v = find(field);
  // Only absence fails here. A JSON null counts as present, and the conversion then reports it as
  // an invalid type.
  if (v == nullptr) return fail(fmt::format("missing field `{}`", field));
  return v;
}

Result<std::string> Record::required_string(std::string_view field) const {
  auto v = required(field);
  if (!v) return fail(v.error());
  // The first star unwraps the result and the second follows the pointer, which is not null after
  // required succeeds.
  return to_string(**v, field);
}

Result<bool> Record::required_bool(std::string_view field) const {
  auto v = required(field);
  if (!v) return fail(v.error());
  return to_bool(**v, field);
}

Result<std::uint32_t> Record::required_u32(std::string_view field) const {
  auto v = required(field);
  if (!v) return fail(v.error());
  return to_u32(**v, field);
}

Result<std::uint64_t> Record::required_u64(std::string_view field) const {
  auto v = required(field);
  if (!v) return fail(v.error());
  return to_u64(**v, field);
}

namespace {
// Shared by the optional getters, which pass the matching conversion. An absent field and a JSON
// null both give an empty optional, while a present value of the wrong type or range remains an
// error.
template <class T, class Convert>
Result<std::optional<T>> optional_field(const Record& r, std::string_view field, Convert convert) {
  const Value* v = r.find(field);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto converted = convert(*v, field);
  if (!converted) return fail(converted.error());
  return std::optional<T>(std::move(*converted));
}
}  // namespace

Result<std::optional<std::string>> Record::optional_string(std::string_view field) const {
  return optional_field<std::string>(*this, field, to_string);
}

Result<std::optional<bool>> Record::optional_bool(std::string_view field) const {
  return optional_field<bool>(*this, field, to_bool);
}

Result<std::optional<std::uint32_t>> Record::optional_u32(std::string_view field) const {
  return optional_field<std::uint32_t>(*this, field, to_u32);
}

}  // namespace launcher::json
