/*
 * Tests parse_patch_notes, which turns a small Markdown dialect into blocks made of styled text
 * runs. Each table row pairs a source text with the exact blocks expected, built by short helper
 * functions, and check compares the two as whole vectors. One test covers how lines form blocks,
 * the other how text inside a block splits into runs. The PrintTo overloads make a mismatch
 * readable.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "news/news.h"

namespace launcher::news {

// Readable failure output.
void PrintTo(const Run& r, std::ostream* os) {
  *os << "{\"" << r.text << "\"" << (r.bold ? " bold" : "") << (r.italic ? " italic" : "") << (r.code ? " code" : "");
  if (r.link) *os << " -> " << *r.link;
  *os << "}";
}
// gtest finds PrintTo through the namespace of its argument, so these overloads must stay outside
// the unnamed namespace below, or failures fall back to gtest's default printing.
void PrintTo(const Block& b, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the names must keep the order of BlockKind, and a
  // new kind needs an entry here.
  const char* kinds[] = {"heading", "paragraph", "item", "rule"};
  *os << "\n  " << kinds[static_cast<int>(b.kind)] << " level=" << b.level << " indent=" << b.indent
      << " marker=" << b.marker.value_or("-") << " ";
  for (const Run& r : b.runs) PrintTo(r, os);
}

namespace {

// The general form, used directly where styles combine with a link, such as a bold link or a bare
// URL inside italics.
news::Run R(std::string text, bool bold, bool italic, bool code, std::optional<std::string> link = std::nullopt) {
  return news::Run{std::move(text), bold, italic, code, std::move(link)};
}
// This and the next helpers fix the flags in the order bold, italic, code. Neighbouring text of
// one style is expected as a single run, so splitting it in a table row would fail the comparison.
news::Run T(std::string text) { return R(std::move(text), false, false, false); }
news::Run B(std::string text) { return R(std::move(text), true, false, false); }
news::Run I(std::string text) { return R(std::move(text), false, true, false); }
news::Run BI(std::string text) { return R(std::move(text), true, true, false); }
news::Run C(std::string text) { return R(std::move(text), false, false, true); }
// Text and target are separate, so a bare URL is expected with the same string for both.
news::Run L(std::string text, std::string target) { return R(std::move(text), false, false, false, std::move(target)); }

Block H(int level, std::vector<news::Run> runs) {
  return Block{BlockKind::heading, level, 0, std::nullopt, std::move(runs)};
}
Block P(std::vector<news::Run> runs) { return Block{BlockKind::paragraph, 0, 0, std::nullopt, std::move(runs)}; }
// The marker is empty for bullets and normalised for numbers: "12)" is expected as "12.". Indent
// is a nesting step, not a column: 2 or 3 bytes of leading white space give 1, 4 give 2, and 8
// give 3, the cap. A single U+3000 is 3 bytes in UTF-8 and so gives 1.
Block Item(int indent, std::optional<std::string> marker, std::vector<news::Run> runs) {
  return Block{BlockKind::list_item, 0, indent, std::move(marker), std::move(runs)};
}
Block Rule() { return Block{BlockKind::rule, 0, 0, std::nullopt, {}}; }

// Expected blocks are compared in order and in every field, so a row also fails on an extra or
// missing block.
struct Case {
  std::string name;
  std::string markdown;
  std::vector<Block> expected;
};

void check(const std::vector<Case>& cases) {
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(parse_patch_notes(c.markdown), c.expected) << c.name;
}

// A heading takes one to four hashes followed by white space; with five, or glued to a word, the
// line stays a paragraph. Closing hashes are dropped even without a space before them, so "Learn
// C#" loses its last character. A rule needs at least three of the same character, so "--" is
// text. In "-*-" the star opens italics that run to the end of the line.
TEST(PatchNotes, Blocks) {
  // Lines without a blank line between them join with one space, and this also continues a list
  // item. A heading, a rule or a new item ends the open block without needing a blank line. List
  // numbers have at most three digits and need white space after the dot or parenthesis, which
  // keeps "1.5 million" as text.
  check({
      {"empty text", "", {}},
      {"only blank lines", "\n \n\t\r\n\u3000\n", {}},
      {"closed heading", "## Title ##", {H(2, {T("Title")})}},
      {"levels", "# One\n#### Four", {H(1, {T("One")}), H(4, {T("Four")})}},
      {"five hashes", "##### Five", {P({T("##### Five")})}},
      {"hash glued to a word", "#Tag", {P({T("#Tag")})}},
      {"trailing hashes without space", "### Learn C#", {H(3, {T("Learn C")})}},
      {"heading keeps inner hashes", "# a # b", {H(1, {T("a # b")})}},
      {"heading with runs", "# **New** zone", {H(1, {B("New"), T(" zone")})}},
      {"spaced dashes", "- - -", {Rule()}},
      {"stars", "***", {Rule()}},
      {"dashes", "---", {Rule()}},
      {"long dashes with tabs", "\t-----  ", {Rule()}},
      {"two dashes", "--", {P({T("--")})}},
      {"mixed dashes and stars", "-*-", {P({T("-"), I("-")})}},
      {"rule closes a paragraph", "text\n---\nmore", {P({T("text")}), Rule(), P({T("more")})}},
      {"bullets",
       "- a\n* b\n+ c\n\u2022 d",
       {Item(0, std::nullopt, {T("a")}), Item(0, std::nullopt, {T("b")}), Item(0, std::nullopt, {T("c")}),
        Item(0, std::nullopt, {T("d")})}},
      {"indents",
       "  - one\n    - two\n   - odd\n        - capped",
       {Item(1, std::nullopt, {T("one")}), Item(2, std::nullopt, {T("two")}), Item(1, std::nullopt, {T("odd")}),
        Item(3, std::nullopt, {T("capped")})}},
      {"indent counts bytes of white space", "\u3000- wide", {Item(1, std::nullopt, {T("wide")})}},
      {"numbered",
       "1. first\n12) twelfth\n  999. last",
       {Item(0, "1.", {T("first")}), Item(0, "12.", {T("twelfth")}), Item(1, "999.", {T("last")})}},
      {"four digits", "1234. no", {P({T("1234. no")})}},
      {"number without space", "1.5 million", {P({T("1.5 million")})}},
      {"item text loses leading white space", "-    spaced", {Item(0, std::nullopt, {T("spaced")})}},
      {"bare marker", "-", {P({T("-")})}},
      {"lines join", "one\n  two\nthree", {P({T("one two three")})}},
      {"blank line splits", "one\n\ntwo", {P({T("one")}), P({T("two")})}},
      {"lazy item continuation",
       "- item\ncontinued\n\npara",
       {Item(0, std::nullopt, {T("item continued")}), P({T("para")})}},
      {"item after paragraph", "para\n- item", {P({T("para")}), Item(0, std::nullopt, {T("item")})}},
      {"heading closes an item",
       "- item\n# Head\nafter",
       {Item(0, std::nullopt, {T("item")}), H(1, {T("Head")}), P({T("after")})}},
      {"carriage returns and trailing white space", "a \r\nb\u00a0\r\n", {P({T("a b")})}},
      {"paragraph loses leading white space", "   indented", {P({T("indented")})}},
  });
}

// A star opens a style only when something other than white space follows, so "5 * 3" and "rated
// 5*" stay literal. An open style is closed by a star even before a space: "*a * b" gives italic
// "a " and then plain " b". A style left open runs to the end of the block.
TEST(PatchNotes, Inline) {
  check({
      {"plain", "just text", {P({T("just text")})}},
      {"bold", "a **b** c", {P({T("a "), B("b"), T(" c")})}},
      {"italic", "a *b* c", {P({T("a "), I("b"), T(" c")})}},
      {"bold italic", "***x***", {P({BI("x")})}},
      {"escaped star", "\\*not italic\\*", {P({T("*not italic*")})}},
      {"every escape", "\\\\\\`\\*\\_\\[\\]\\(\\)\\#\\-\\+\\.\\!", {P({T("\\`*_[]()#-+.!")})}},
      {"other backslash", "a\\b \\", {P({T("a\\b \\")})}},
      {"star before space", "5 * 3", {P({T("5 * 3")})}},
      {"star at the end", "rated 5*", {P({T("rated 5*")})}},
      {"star before a letter runs to the end", "a *b c", {P({T("a "), I("b c")})}},
      {"star closes italic before space", "*a * b", {P({I("a "), T(" b")})}},
      {"unclosed bold", "**bold to the end", {P({B("bold to the end")})}},
      {"code", "use `a*b*c` now", {P({T("use "), C("a*b*c"), T(" now")})}},
      {"code keeps escapes and links", "`\\* [x](https://e.example)`", {P({C("\\* [x](https://e.example)")})}},
      {"single backtick", "it`s", {P({T("it`s")})}},
      {"escaped backtick is not a code start", "\\`a`", {P({T("`a`")})}},
      {"link",
       "see [the notes](https://e.example/n) now",
       {P({T("see "), L("the notes", "https://e.example/n"), T(" now")})}},
      {"link target trimmed", "[x]( http://e.example )", {P({L("x", "http://e.example")})}},
      {"site path link stays literal", "[updates](/updates/)", {P({T("[updates](/updates/)")})}},
      {"link inside bold", "**[x](https://e.example)**", {P({R("x", true, false, false, "https://e.example")})}},
      {"link text is literal", "[*a*](https://e.example)", {P({L("*a*", "https://e.example")})}},
      {"bracket without parenthesis",
       "[x] (https://e.example)",
       {P({T("[x] ("), L("https://e.example", "https://e.example"), T(")")})}},
      {"bare url",
       "go to https://e.example/a now",
       {P({T("go to "), L("https://e.example/a", "https://e.example/a"), T(" now")})}},
      {"bare url trailing punctuation",
       "(see https://e.example/a).",
       {P({T("(see "), L("https://e.example/a", "https://e.example/a"), T(").")})}},
      {"bare url ends at angle bracket",
       "<http://e.example>",
       {P({T("<"), L("http://e.example", "http://e.example"), T(">")})}},
      {"bare url glued to a letter", "xhttps://e.example", {P({T("xhttps://e.example")})}},
      {"bare url glued to a digit", "1https://e.example", {P({T("1https://e.example")})}},
      {"bare url glued to a Cyrillic letter", "\u0436https://e.example", {P({T("\u0436https://e.example")})}},
      {"bare url after punctuation",
       "(https://e.example)",
       {P({T("("), L("https://e.example", "https://e.example"), T(")")})}},
      {"bare url in code", "`https://e.example`", {P({C("https://e.example")})}},
      {"bare url ends at unicode space",
       "https://e.example\u3000x",
       {P({L("https://e.example", "https://e.example"), T("\u3000x")})}},
      {"bare url keeps its italic",
       "*see https://e.example now*",
       {P({I("see "), R("https://e.example", false, true, false, "https://e.example"), I(" now")})}},
      {"ill-formed bytes pass through", "a\xff\xfe b", {P({T("a\xff\xfe b")})}},
  });
}

}  // namespace
}  // namespace launcher::news
