/*
 * Pins how free-form launch text is split into arguments, how the look switches and that text
 * merge with passed-through arguments, and how rain modes map to names and tune text. The
 * splitting and merging tests are tables whose rows go through check(), which compares either an
 * argument list or an error message. The rain test walks ALL_RAIN_MODES beside two parallel arrays
 * instead. Error texts are compared word for word, so rewording one in the settings code means
 * changing it here as well.
 */
#include "settings/game_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher::settings {
namespace {

using Args = std::vector<std::string>;

constexpr std::string_view kNul = "Launch arguments cannot contain a NUL character";
constexpr std::string_view kOpenQuote = "Close the double quote in Extra launch arguments";
constexpr std::string_view kTuneValue = "-mmo-real-tune needs comma-separated key=value pairs";

// Either the arguments or the error message expected.
struct Expect {
  // Not looked at when error is set, so failing rows leave it empty.
  Args args;
  std::string_view error;
};

// A failed ASSERT returns from this helper only, so the calling loop still runs its remaining
// rows. That is why the label matters: it tells which row failed. The ASSERT also keeps the error
// from being read on a success, and the value from being read on a failure.
void check(const Result<Args>& got, const Expect& want, const std::string& label) {
  if (!want.error.empty()) {
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().message(), want.error) << label;
  } else {
    ASSERT_TRUE(got) << label << ": " << got.error().message();
    EXPECT_EQ(*got, want.args) << label;
  }
}

TEST(SplitExtraArguments, QuoteBackslashAndWhitespaceRules) {
  struct Case {
    // A std::string rather than a C string, because some rows hold a NUL and give their length
    // explicitly to keep it.
    std::string text;
    Expect want;
  };
  // Quotes group text without ending an argument, so a"b c"d is the single argument ab cd. They
  // also make an empty argument possible: "" gives one empty string, while blank text gives no
  // arguments. Backslashes are halved only in a run that touches a quote. In the row with two
  // backslashes, a space and then two more inside quotes, the first pair stays two and the second
  // becomes one.
  const Case cases[] = {
      {"", {{}, {}}},
      {" \t\r\n ", {{}, {}}},
      {"a b\t\tc\r\nd", {{"a", "b", "c", "d"}, {}}},
      {"\"\"", {{""}, {}}},
      {"\"\" \"\"", {{"", ""}, {}}},
      {"a\"b c\"d", {{"ab cd"}, {}}},
      {"\"/home/jo/My Games/x\" -windowed", {{"/home/jo/My Games/x", "-windowed"}, {}}},
      {"\"line\none\ttab\"", {{"line\none\ttab"}, {}}},
      {"a\"\"b", {{"ab"}, {}}},              // no doubled-quote escape: each quote toggles
      {"\"a\"\"b c\"", {{"ab c"}, {}}},      // ... so the space is quoted again
      {R"(\\\"x)", {{R"(\"x)"}, {}}},        // three backslashes: one backslash, literal quote
      {R"(\"x)", {{R"("x)"}, {}}},           // one backslash: literal quote
      {R"(\\"a b")", {{R"(\a b)"}, {}}},     // two backslashes: one backslash, quote toggles
      {R"(\\\\"a b")", {{R"(\\a b)"}, {}}},  // four: two backslashes, quote toggles
      {R"(a\b)", {{R"(a\b)"}, {}}},          // not before a quote: unchanged
      {R"(C:\dir\\ x\)", {{R"(C:\dir\\)", R"(x\)"}, {}}},
      {R"(\\ "\\" )", {{R"(\\)", R"(\)"}, {}}},
      {"h\xC3\xA9llo w\xC3\xB6rld \xE2\x80\xA6", {{"h\xC3\xA9llo", "w\xC3\xB6rld", "\xE2\x80\xA6"}, {}}},
      {"\"abc", {{}, kOpenQuote}},
      {"a\"b\"c\"", {{}, kOpenQuote}},
      {R"(\"")", {{}, kOpenQuote}},  // the escaped quote is literal, the next one opens
      {R"("a\")", {{}, kOpenQuote}},
      {std::string("a\0b", 3), {{}, kNul}},
      {std::string("\"a\0\"", 4), {{}, kNul}},
      {std::string("\"open\0", 6), {{}, kNul}},  // the NUL is reported before the open quote
  };
  // The brackets make leading and trailing whitespace visible in a failure message.
  for (const Case& c : cases) check(split_extra_arguments(c.text), c.want, "text [" + c.text + "]");
}

TEST(GameArguments, TuneEntriesMergeAtTheFront) {
  struct Case {
    std::string label;
    GameOptions options;
    // Already split, so quotes and whitespace have no meaning here, and an empty string or a
    // non-UTF-8 byte can be a valid element.
    Args passthrough;
    Expect want;
  };
  // Three bools in a row are easy to swap: the order is characters, creatures, capes, and capes
  // comes out as cloth=1.
  const auto opts = [](bool characters, bool creatures, bool capes, RainMode rain, std::string extra) {
    return GameOptions{characters, creatures, capes, rain, std::move(extra)};
  };
  // Tune values are joined as looks, then extra, then passthrough, but the plain arguments keep
  // passthrough before extra. With characters on, extra "-a -mmo-real-tune a=1 -b" and passthrough
  // "-mmo-real-tune b=2 -p" give characters=1,a=1,b=2 followed by -p -a -b. With no values to
  // join, the switch itself is left out. A tune value that is absent, empty, not valid UTF-8, or
  // really the next option fails the whole call, even when looks are on.
  const Case cases[] = {
      {"nothing at all", opts(false, false, false, RainMode::off, ""), {}, {{}, {}}},
      {"looks",
       opts(true, false, true, RainMode::heavy, ""),
       {},
       {{"-mmo-real-tune", "characters=1,cloth=1,weather=0,rain=1"}, {}}},
      {"every look in order",
       opts(true, true, true, RainMode::light, ""),
       {},
       {{"-mmo-real-tune", "characters=1,creatures=1,cloth=1,weather=0,rain=0.35"}, {}}},
      {"scheduled rain",
       opts(false, false, false, RainMode::scheduled, ""),
       {},
       {{"-mmo-real-tune", "weather=1,rain=-1"}, {}}},
      {"player's tune joins the looks",
       opts(false, true, false, RainMode::off, "-mmo-real-tune fov=90 -windowed"),
       {},
       {{"-mmo-real-tune", "creatures=1,fov=90", "-windowed"}, {}}},
      {"passthrough before extra", opts(false, false, false, RainMode::off, "-y"), {"-x"}, {{"-x", "-y"}, {}}},
      {"tune before both",
       opts(false, false, true, RainMode::off, "-y"),
       {"-x"},
       {{"-mmo-real-tune", "cloth=1", "-x", "-y"}, {}}},
      {"extra tunes come before passthrough tunes",
       opts(true, false, false, RainMode::off, "-a -mmo-real-tune a=1 -b"),
       {"-mmo-real-tune", "b=2", "-p"},
       {{"-mmo-real-tune", "characters=1,a=1,b=2", "-p", "-a", "-b"}, {}}},
      {"several tunes in one list",
       opts(false, false, false, RainMode::off, "-mmo-real-tune a=1 -mmo-real-tune b=2"),
       {},
       {{"-mmo-real-tune", "a=1,b=2"}, {}}},
      {"only the exact spelling is a tune",
       opts(false, false, false, RainMode::off, "-MMO-REAL-TUNE x"),
       {},
       {{"-MMO-REAL-TUNE", "x"}, {}}},
      {"passthrough keeps non-text arguments",
       opts(false, false, false, RainMode::off, ""),
       {"\xFF", ""},
       {{"\xFF", ""}, {}}},
      {"quoted extra stays one argument",
       opts(false, false, false, RainMode::off, "-log \"a b\""),
       {},
       {{"-log", "a b"}, {}}},
      {"tune last in extra", opts(false, false, false, RainMode::off, "-w -mmo-real-tune"), {}, {{}, kTuneValue}},
      {"tune followed by an option",
       opts(true, false, false, RainMode::off, "-mmo-real-tune -windowed"),
       {},
       {{}, kTuneValue}},
      {"tune followed by an empty argument",
       opts(false, false, false, RainMode::off, "-mmo-real-tune \"\""),
       {},
       {{}, kTuneValue}},
      {"tune followed by tune",
       opts(false, false, false, RainMode::off, "-mmo-real-tune -mmo-real-tune a=1"),
       {},
       {{}, kTuneValue}},
      {"tune last in passthrough", opts(false, false, false, RainMode::off, ""), {"-mmo-real-tune"}, {{}, kTuneValue}},
      {"tune value not text",
       opts(false, false, false, RainMode::off, ""),
       {"-mmo-real-tune", "a=\xFF"},
       {{}, kTuneValue}},
      {"split error returned unchanged", opts(true, false, false, RainMode::off, "\"open"), {}, {{}, kOpenQuote}},
  };
  for (const Case& c : cases) check(game_arguments(c.options, c.passthrough), c.want, c.label);
}

TEST(RainMode, NamesAndTuneEntriesRoundTrip) {
  // Both arrays are indexed by position in ALL_RAIN_MODES, which also sets the loop's bound, so a
  // new mode needs an entry in each.
  const std::string_view names[] = {"off", "scheduled", "light", "heavy"};
  const std::string_view entries[] = {"", "weather=1,rain=-1", "weather=0,rain=0.35", "weather=0,rain=1"};
  for (std::size_t i = 0; i < std::size(ALL_RAIN_MODES); ++i) {
    const RainMode mode = ALL_RAIN_MODES[i];
    // Ties the enumerator values to the list order, counting from 0.
    EXPECT_EQ(static_cast<std::size_t>(mode), i);
    EXPECT_EQ(rain_mode_name(mode), names[i]);
    EXPECT_EQ(rain_mode_from_name(names[i]), mode);
    // Off gives an empty entry, which is why the merge test sees no weather or rain keys for it.
    // Only scheduled uses weather=1; light and heavy use weather=0 with a fixed rain value.
    EXPECT_EQ(rain_tune_entry(mode), entries[i]);
  }
  // Names match exactly, including case and trailing spaces. An empty name is unknown too; it does
  // not mean off.
  for (std::string_view bad : {"", "Off", "HEAVY", "drizzle", "heavy "}) {
    EXPECT_EQ(rain_mode_from_name(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace launcher::settings
