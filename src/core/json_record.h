// Typed reading of the system's JSON documents (manifest, news, status,
// settings, pointer, file list). The rules every document shares:
//  - keys a record does not name are ignored; a named key given twice fails;
//  - a record may also be given as an array of its field values in field order;
//  - only JSON white space may follow the top-level value;
//  - numbers are range-checked for their type (no negative, fractional or too
//    large value for an unsigned field).
// Every failure names the field it concerns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace launcher::json {

class Value;
using Array = std::vector<Value>;
// Object members in document order; duplicates are kept so each reader decides.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                            Object>;
  Value() : data_(nullptr) {}
  explicit Value(Data data) : data_(std::move(data)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  const Object* object() const { return std::get_if<Object>(&data_); }
  const Array* array() const { return std::get_if<Array>(&data_); }
  const std::string* string() const { return std::get_if<std::string>(&data_); }
  const bool* boolean() const { return std::get_if<bool>(&data_); }
  // A short description for messages, like `string "abc"` or `floating point 1.5`.
  std::string describe() const;
  const Data& data() const { return data_; }
  Data& data() { return data_; }

 private:
  Data data_;
};

// Parses a whole document, all of `text` by its length. Syntax errors, invalid
// UTF-8, a NUL byte anywhere, anything but white space after the value, and
// nesting deeper than 128 levels fail.
Result<Value> parse(std::string_view text);

// Conversions of one value, `field` naming it in messages.
Result<std::string> to_string(const Value& value, std::string_view field);
Result<bool> to_bool(const Value& value, std::string_view field);
Result<std::uint32_t> to_u32(const Value& value, std::string_view field);
Result<std::uint64_t> to_u64(const Value& value, std::string_view field);

// One typed record: an object whose named keys are looked up, or an array whose
// elements are the fields in order.
class Record {
 public:
  // Fails when `value` is neither an object nor an array, when a named field is
  // given twice, or when an array has more elements than the record has fields.
  static Result<Record> open(const Value& value, std::initializer_list<std::string_view> fields,
                             std::string_view record_name);

  // The field's value, or null when it is absent.
  const Value* find(std::string_view field) const;
  // The field's value; "missing field `{}`" when absent.
  Result<const Value*> required(std::string_view field) const;

  Result<std::string> required_string(std::string_view field) const;
  Result<bool> required_bool(std::string_view field) const;
  Result<std::uint32_t> required_u32(std::string_view field) const;
  Result<std::uint64_t> required_u64(std::string_view field) const;
  // Absent or null gives none.
  Result<std::optional<std::string>> optional_string(std::string_view field) const;
  Result<std::optional<bool>> optional_bool(std::string_view field) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view field) const;

 private:
  std::vector<std::pair<std::string_view, const Value*>> fields_;
};

}  // namespace launcher::json
