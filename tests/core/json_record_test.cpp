/*
 * These tests check the strict JSON reader on a small record. read_sample() takes the usual path
 * of a document: parse the text, open the value as a record with a list of known fields, then
 * fetch each field with its type, passing on the first error. The tables of accepted and refused
 * texts run through it, while number ranges, nesting, NUL bytes and bad UTF-8 are also tried on
 * parse() directly.
 */
#include "core/json_record.h"

#include <gtest/gtest.h>

namespace launcher::json {
namespace {

// A small record with the field kinds the documents use.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
};

// The order of the field names matters: a record may also come as an array, whose items are
// matched to the fields by position, so ["c", 7] gives name "c" and count 7. A fourth item has no
// field and is refused.
Result<Sample> read_sample(std::string_view text) {
  auto value = parse(text);
  if (!value) return fail(value.error());
  auto r = Record::open(*value, {"name", "count", "note"}, "struct Sample");
  if (!r) return fail(r.error());
  Sample s;
  auto name = r->required_string("name");
  if (!name) return fail(name.error());
  auto count = r->required_u32("count");
  if (!count) return fail(count.error());
  auto note = r->optional_string("note");
  if (!note) return fail(note.error());
  return Sample{*name, *count, *note};
}

TEST(JsonRecord, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::string name;
    std::uint32_t count;
    std::optional<std::string> note;
  };
  // 4294967295 is the largest 32-bit value and must survive unchanged. A null note and an absent
  // one both read as no value.
  const Case cases[] = {
      {R"({"name":"a","count":1})", "a", 1, std::nullopt},
      {R"({"count":4294967295,"extra":[1,{"x":2}],"name":"b","note":null})", "b", 4294967295u, std::nullopt},
      {R"(["c", 7, "hi"])", "c", 7, "hi"},
      {R"(["c", 7])", "c", 7, std::nullopt},
      {" \t\r\n{\"name\":\"d\",\"count\":0} \n\t\r ", "d", 0, std::nullopt},
      // Unknown keys may repeat: only the record's own fields must be unique.
      {R"({"name":"e","count":2,"x":1,"x":2})", "e", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().chain_text();
    EXPECT_EQ(s->name, c.name);
    EXPECT_EQ(s->count, c.count);
    EXPECT_EQ(s->note, c.note);
  }
}

TEST(JsonRecord, RejectedFormsNameTheProblem) {
  struct Case {
    std::string_view text;
    std::string_view message_part;
  };
  // The first occurrence of a repeated known field does not win; the document is refused. Counts
  // must be written as integers, so 1.0 fails although its value is whole, and 4294967296 is one
  // above the 32-bit range.
  const Case cases[] = {
      {R"({"name":"a","count":1,"name":"b"})", "duplicate field `name`"},
      {R"({"name":"a"})", "missing field `count`"},
      {R"(["a"])", "missing field `count`"},
      {R"(["a", 1, "n", 4])", "invalid length 4"},
      {R"({"name":"a","count":-1})", "field `count`"},
      {R"({"name":"a","count":1.5})", "field `count`"},
      {R"({"name":"a","count":1.0})", "field `count`"},
      {R"({"name":"a","count":4294967296})", "field `count`"},
      {R"({"name":"a","count":1e400})", ""},
      {R"({"name":"a","count":"1"})", "field `count`"},
      {R"({"name":5,"count":1})", "field `name`"},
      {R"({"name":"a","count":1} x)", ""},
      {R"({"name":"a","count":1}{})", ""},
      {R"({"name":"a","count":1)", ""},
      {"\"just text\"", "expected struct Sample"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_FALSE(s) << c.text;
    // Only a part of the message is compared, so the text around it may change.
    EXPECT_NE(s.error().message().find(c.message_part), std::string::npos)
        << c.text << " gave: " << s.error().message();
  }
}

TEST(JsonRecord, U64RangeAndDeepNesting) {
  auto v = parse("18446744073709551615");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_u64(*v, "size").value(), 18446744073709551615ull);
  // The same value, 2^64 - 1, fits 64 bits but must be refused for 32 bits, not truncated.
  EXPECT_FALSE(to_u32(*v, "size"));
  EXPECT_FALSE(to_u64(parse("-1").value(), "size"));

  // The brackets are never closed, so an error is due at any depth; what counts is that parse()
  // returns instead of exhausting the stack. The balanced 100 levels below must still be accepted.
  std::string deep(100000, '[');
  EXPECT_FALSE(parse(deep));
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse(ok));
}

// The whole buffer is the document: a NUL byte ends nothing, so whatever
// follows it must be white space too (and a NUL is not white space).
TEST(JsonRecord, NulByteAnywhereIsRefused) {
  using namespace std::string_view_literals;
  const std::string_view valid = R"({"name":"a","count":1})";
  // The document has to be good on its own, or the refusals below would prove nothing about the
  // suffix.
  ASSERT_TRUE(read_sample(valid));
  const std::string_view suffixes[] = {
      "\0 }}} not json {{{"sv, "\n\0{{{ garbage"sv, "\0"sv, " \0 "sv, "\0{\"name\":\"b\",\"count\":2}"sv,
  };
  for (std::string_view suffix : suffixes) {
    // Both parts carry their length, so the NUL bytes are copied instead of ending the text.
    const std::string text = std::string(valid) + std::string(suffix);
    auto s = read_sample(text);
    ASSERT_FALSE(s) << "accepted a document followed by " << testing::PrintToString(std::string(suffix));
    EXPECT_NE(s.error().message().find("NUL"), std::string::npos) << s.error().message();
  }
  // Inside the value a NUL is refused as well, in a string or between tokens.
  for (std::string_view text : {"{\"name\":\"a\0\",\"count\":1}"sv, "{\"name\":\"a\",\0\"count\":1}"sv, "\0"sv}) {
    EXPECT_FALSE(parse(text)) << testing::PrintToString(std::string(text));
  }
}

// The quotes are in place, so the byte between them is the only reason to refuse.
TEST(JsonRecord, InvalidUtf8IsRefused) { EXPECT_FALSE(parse("\"\xff\"")); }

}  // namespace
}  // namespace launcher::json
