// End-to-end cases. Every expected trace below is written out by hand from
// the document's content: the section start with its font table, then per
// read call the character state, the paragraph format, the characters and
// the break that ends the call.
#include "tests/e2e/cases.h"

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jwwriter/document.h"

namespace {

using jwt::ContentBuilder;
using jwt::DocumentSpec;
using jwt::RulerSpec;
using jwt::SplitSizes;
using jwt::TabWord;

// --- documents ---------------------------------------------------------------

// A document with one font, "Roman" (kind byte 0x22), default font 1, no
// default tab stops (tab interval 0), and only ruler 1 in the chain.
DocumentSpec BaseSpec(uint8_t version) {
  DocumentSpec spec;
  spec.header.version = version;
  spec.header.defaultFont = 1;
  spec.info.words = {0, 0, 0, 0, 0, 0, 0};
  if (version != 0) spec.fontTable.fonts = {jwt::FontSpec(0x22, "Roman")};
  return spec;
}

// Ruler 2: right aligned (code 1), left indent 100, first line -20 relative
// (80 absolute), right indent 50, spacing bytes 1, 3, 2. The leading word of
// versions 7 and 8 is 2, which would read as centred if it were taken as the
// flags word.
RulerSpec Ruler2() {
  RulerSpec r;
  r.sequence = 2;
  r.leadingWord = 2;
  r.flags = 1;
  r.leftIndent = 100;
  r.firstLine = -20;
  r.rightIndent = 50;
  r.spaceBefore = 1;
  r.spaceAfter = 3;
  r.lineSpacing = 2;
  return r;
}

RulerSpec PlainRuler(uint16_t sequence) {
  RulerSpec r;
  r.sequence = sequence;
  return r;
}

std::vector<uint8_t> Write(const DocumentSpec& spec) { return jwt::WriteDocument(spec); }

// --- expected traces -----------------------------------------------------------

const char kOpened[] = "> VwStreamOpen 0\n";

const char kRomanSection[] =
    "OutSectionStart 0 0 0\n"
    "OutFontTableStart\n"
    "OutFontEntry 0 4130 \"Roman\"\n"
    "OutFontTableEnd\n"
    "> VwStreamSection 0\n";

// The default paragraph format with no tab stops.
const char kDefaultFormat[] =
    "OutProperty 13 0 0 0\n"
    "OutProperty 12 1 0 0\n"
    "OutParaSpacing 2 240 0 0\n"
    "OutProperty 21 0 0 0\n"
    "OutProperty 23 0 0 0\n";

// Ruler2() as reported.
const char kRuler2Format[] =
    "OutProperty 13 100 50 80\n"
    "OutProperty 12 3 0 0\n"
    "OutParaSpacing 2 240 60 180\n"
    "OutProperty 21 0 0 0\n"
    "OutProperty 23 0 0 0\n";

// The start of a read call in the initial character state with font 1.
const char kState24Font1[] = "OutCharHeight 24\nOutFont 1\n";

const char kReadReturned[] = "> VwStreamRead 0\n";

// --- the chain start of every version ----------------------------------------

// "Hi", a paragraph end, "yo": two read calls under ruler 2.
void AddVersionCase(std::vector<EndToEndCase>& cases, std::string name, DocumentSpec spec) {
  spec.rulers = {PlainRuler(1), Ruler2()};
  ContentBuilder(2).Text("Hi").ParagraphEnd().Text("yo").Fill(spec);
  std::string trace = kOpened;
  if (spec.header.version == 0) {
    // Version 0 keeps font table type 0 and no fonts: the block of type 0 is
    // the font table, with no entries; the font number stays 0.
    trace +=
        "OutSectionStart 0 0 0\n"
        "OutFontTableStart\n"
        "OutFontTableEnd\n"
        "> VwStreamSection 0\n";
  } else {
    trace += kRomanSection;
  }
  const std::string state =
      spec.header.version == 0 ? "OutCharHeight 24\nOutFont 0\n" : "OutCharHeight 24\nOutFont 1\n";
  trace += state + kRuler2Format +
           "OutChar 72\n"
           "OutChar 105\n"
           "OutBreak 1 0\n" +
           kReadReturned + state + kRuler2Format +
           "OutChar 121\n"
           "OutChar 111\n"
           "OutBreak 2 0\n" +
           kReadReturned;
  cases.push_back({std::move(name), Write(spec), trace, 1});
}

// Bytes before the chain that the magic scan has to pass over: a magic cut
// off by 00, then "5A FE 5A 5A" right before the chain's own 5A FE F0 0D, so
// that a 5A that breaks a partial match must be read again as a new start.
std::vector<uint8_t> ScanGarbage() { return {0x5A, 0xFE, 0xF0, 0x00, 0x5A, 0xFE, 0x5A, 0x5A}; }

void AddVersionCases(std::vector<EndToEndCase>& cases) {
  for (uint8_t v = 0; v <= 8; ++v) {
    AddVersionCase(cases, "version" + std::to_string(v) + "_plain_chain_start", BaseSpec(v));
  }
  {
    DocumentSpec spec = BaseSpec(1);
    spec.header.extensionWord = 1;  // chain at 369, no scan
    AddVersionCase(cases, "version1_extension_chain_at_369", spec);
  }
  // Versions 2 to 8 with a non-zero extension word scan for the magic from
  // a start that depends on n; n = 200 puts the scan across the first
  // 512-byte read, negative values move the start back.
  const std::pair<uint8_t, int16_t> scans[] = {{2, 10},  {3, 0}, {4, -10}, {5, 10},
                                               {6, 200}, {7, 5}, {8, -3}};
  for (const auto& [v, n] : scans) {
    DocumentSpec spec = BaseSpec(v);
    spec.header.extensionWord = 0x0101;
    spec.header.extensionN = n;
    spec.header.scanGarbage = ScanGarbage();
    const std::string sign = n < 0 ? "minus" : "";
    AddVersionCase(
        cases,
        "version" + std::to_string(v) + "_magic_scan_n" + sign + std::to_string(n < 0 ? -n : n),
        spec);
  }
  {
    // No font table block: no font table is reported, and the section start
    // goes on to the streams all the same.
    DocumentSpec spec = BaseSpec(0);
    spec.fontTable.present = false;
    spec.rulers = {PlainRuler(1), Ruler2()};
    ContentBuilder(2).Text("ok").Fill(spec);
    std::string trace = kOpened;
    trace +=
        "OutSectionStart 0 0 0\n"
        "> VwStreamSection 0\n"
        "OutCharHeight 24\n"
        "OutFont 0\n";
    trace += kRuler2Format;
    trace +=
        "OutChar 111\n"
        "OutChar 107\n"
        "OutBreak 2 0\n"
        "> VwStreamRead 0\n";
    cases.push_back({"version0_without_font_table_reads_on", Write(spec), trace, 1});
  }
}

// --- format codes --------------------------------------------------------------

void AddAttributeCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(2);
  ContentBuilder(1)
      .Attr(2, true)
      .Text("a")
      .Attr(3, true)
      .Text("b")
      .Attr(4, true)
      .Attr(12, true)
      .Text("c")
      .Attr(11, true)
      .Text("d")
      .Attr(10, true)  // superscript off first, then subscript on
      .Text("e")
      .Attr(10, false)  // code 41 with param 0: only the bit that is set is reported
      .Text("f")
      .Attr(2, false)
      .Text("g")
      .ParagraphEnd()
      .Attr(2, false)  // bold already off: reported as off all the same
      .Text("h")
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutProperty 8 2 1 0\n"
                      "OutChar 97\n"
                      "OutProperty 8 3 1 0\n"
                      "OutChar 98\n"
                      "OutProperty 8 4 1 0\n"
                      "OutProperty 8 12 1 0\n"
                      "OutChar 99\n"
                      "OutProperty 8 11 1 0\n"
                      "OutChar 100\n"
                      "OutProperty 8 11 0 0\n"
                      "OutProperty 8 10 1 0\n"
                      "OutChar 101\n"
                      "OutProperty 8 10 0 0\n"
                      "OutChar 102\n"
                      "OutProperty 8 2 0 0\n"
                      "OutChar 103\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n"
                      // Italic, underline and strike-through are still on.
                      "OutCharHeight 24\n"
                      "OutFont 1\n"
                      "OutProperty 8 3 1 0\n"
                      "OutProperty 8 4 1 0\n"
                      "OutProperty 8 12 1 0\n" +
                      kDefaultFormat +
                      "OutProperty 8 2 0 0\n"
                      "OutChar 104\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"attributes_on_and_off", Write(spec), trace, 1});
}

void AddFontAndHeightCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(3);
  ContentBuilder(1)
      .Font(7)
      .Text("a")
      .Height(120)  // 120 / 5 = 24
      .Text("b")
      .Height(4)  // 4 / 5 = 0, taken as 24
      .Text("c")
      .Height(23)  // 4
      .Text("d")
      .Height(65535)  // 13107
      .Text("e")
      .ParagraphEnd()
      .Text("f")
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutFont 7\n"
                      "OutChar 97\n"
                      "OutCharHeight 24\n"
                      "OutChar 98\n"
                      "OutCharHeight 24\n"
                      "OutChar 99\n"
                      "OutCharHeight 4\n"
                      "OutChar 100\n"
                      "OutCharHeight 13107\n"
                      "OutChar 101\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n"
                      "OutCharHeight 13107\n"
                      "OutFont 7\n" +
                      kDefaultFormat +
                      "OutChar 102\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"font_and_character_height", Write(spec), trace, 1});
}

void AddSpecialCharacterCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(4);
  const uint8_t five = 5;
  const uint8_t controls[] = {9, 10, 233, 31, 32};
  ContentBuilder(1)
      .Text("a")
      .Special(1)
      .Text("b")
      .Special(3)
      .Special(4)
      .Special(6)
      .Special(7)
      .Text("c")
      .Special(8)   // code 48 param 2, then the text byte 5
      .Special(9)   // param 7
      .Special(10)  // param 4
      .Code(48, 3)  // a field code with another param: the byte 5 gives nothing
      .Bytes(std::span<const uint8_t>(&five, 1))
      .Code(47)  // not a field code: the byte 5 gives nothing
      .Bytes(std::span<const uint8_t>(&five, 1))
      .Code(40)
      .Code(128)
      .Code(191)
      .Code(13)
      .Bytes(controls)
      .ParagraphEnd()
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutChar 97\n"
                      "OutSpecialChar 1\n"
                      "OutChar 98\n"
                      "OutSpecialChar 3\n"
                      "OutSpecialChar 4\n"
                      "OutSpecialChar 6\n"
                      "OutSpecialChar 7\n"
                      "OutChar 99\n"
                      "OutSpecialChar 8\n"
                      "OutSpecialChar 9\n"
                      "OutSpecialChar 10\n"
                      "OutChar 233\n"
                      "OutChar 32\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 + kDefaultFormat +
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"special_characters_and_control_bytes", Write(spec), trace, 1});
}

// Breaks set by codes 14 and 15 are reported after the next text byte.
void AddBreakCodeCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(5);
  ContentBuilder(1)
      .Text("p")
      .Break()   // code 14, value 0
      .Code(24)  // value 3: "xyz"
      .Text("xyz")
      .Code(15)
      .Text("q")
      .ParagraphEnd()
      .Text("r")
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutChar 112\n"
                      "OutChar 120\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 + kDefaultFormat +
                      "OutChar 121\n"
                      "OutChar 122\n"
                      "OutChar 113\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      // The carriage return right after the break: an empty paragraph.
                      kState24Font1 + kDefaultFormat +
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 + kDefaultFormat +
                      "OutChar 114\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"break_codes_end_the_paragraph_after_one_more_byte", Write(spec), trace, 1});
}

// --- rulers and tab stops --------------------------------------------------------

// Ruler changes inside a paragraph, read in one call (the first four breaks
// are answered 0): a new ruler is reported at the top of the next paragraph;
// a ruler code for the ruler in effect reports nothing; a ruler that is not
// in the chain gives the default format. The end of the text answered with 0
// gives one more end-of-text break and nothing else.
void AddRulerChangeCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(6);
  RulerSpec r2 = PlainRuler(2);
  r2.flags = 1;
  RulerSpec r3 = PlainRuler(3);
  r3.flags = 2;
  r3.leftIndent = 720;
  r3.firstLine = 360;
  r3.spaceBefore = 2;
  r3.lineSpacing = 3;
  spec.rulers = {PlainRuler(1), r2, r3};
  ContentBuilder(2)
      .Text("ab")
      .Ruler(3)
      .Text("cd")
      .ParagraphEnd()
      .Text("ef")
      .Ruler(3)
      .Text("g")
      .ParagraphEnd()
      .Ruler(9)
      .Text("h")
      .ParagraphEnd()
      .Text("i")
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 +
                      "OutProperty 13 0 0 0\n"
                      "OutProperty 12 3 0 0\n"
                      "OutParaSpacing 2 240 0 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 97\n"
                      "OutChar 98\n"
                      "OutChar 99\n"
                      "OutChar 100\n"
                      "OutBreak 1 0\n"
                      "OutProperty 13 720 0 1080\n"
                      "OutProperty 12 2 0 0\n"
                      "OutParaSpacing 2 360 120 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 101\n"
                      "OutChar 102\n"
                      "OutChar 103\n"
                      "OutBreak 1 0\n"
                      "OutChar 104\n"
                      "OutBreak 1 0\n" +
                      kDefaultFormat +
                      "OutChar 105\n"
                      "OutBreak 2 0\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"ruler_changes_inside_paragraphs_in_one_call", Write(spec), trace, 5});
}

// Ruler 1 is found by the open but not indexed, and the search for a ruler
// that is not indexed starts after it: naming ruler 1 gives the default
// format, even though ruler 1 in the file says otherwise.
void AddRulerOneCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(2);
  RulerSpec r1 = PlainRuler(1);
  r1.flags = 3;
  r1.leftIndent = 500;
  RulerSpec r2 = PlainRuler(2);
  r2.flags = 2;
  r2.leftIndent = 200;
  spec.rulers = {r1, r2};
  ContentBuilder(1)
      .Text("a")
      .Ruler(2)
      .ParagraphEnd()
      .Text("b")
      .Ruler(1)
      .ParagraphEnd()
      .Text("c")
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutChar 97\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 +
                      "OutProperty 13 200 0 200\n"
                      "OutProperty 12 2 0 0\n"
                      "OutParaSpacing 2 240 0 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 98\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 + kDefaultFormat +
                      "OutChar 99\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"ruler_one_gives_the_default_format", Write(spec), trace, 1});
}

// Explicit and default tab stops. Tab interval 720, extent 3000 - 0, trim
// 100: the default stops end before 3000 - right indent - 100.
void AddTabStopCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(7);
  spec.info.words = {3000, 0, 720, 0, 100, 0, 0};
  RulerSpec r2 = PlainRuler(2);
  r2.rightIndent = 200;  // limit 2700
  r2.tabs = {
      0x0325,               // kind 1 (right), leader 1 ('.'), position 400
      TabWord(2, 2, 400),   // same position: skipped
      TabWord(3, 0, 1000),  // decimal, no leader
      TabWord(0, 3, 800),   // before the last one: skipped; defaults start after 800
  };
  RulerSpec r3 = PlainRuler(3);
  r3.leftIndent = 360;  // no explicit tabs, limit 2900: defaults from 720
  RulerSpec r4 = PlainRuler(4);
  r4.tabs = {TabWord(1, 1, 100)};
  r4.tabCount = 33;  // above 32: no explicit tab stops
  RulerSpec r5 = PlainRuler(5);
  r5.rightIndent = 740;          // limit 2160, itself not reported
  r5.tabs = {TabWord(2, 2, 0)};  // position 0 is reported
  spec.rulers = {PlainRuler(1), r2, r3, r4, r5};
  ContentBuilder(2)
      .Text("a")
      .Ruler(3)
      .ParagraphEnd()
      .Text("b")
      .Ruler(4)
      .ParagraphEnd()
      .Text("c")
      .Ruler(5)
      .ParagraphEnd()
      .Text("d")
      .Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 +
                      "OutProperty 13 0 200 0\n"
                      "OutProperty 12 1 0 0\n"
                      "OutParaSpacing 2 240 0 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutTabStop 3 46 46 400\n"
                      "OutTabStop 4 46 0 1000\n"
                      "OutTabStop 1 46 0 1440\n"
                      "OutTabStop 1 46 0 2160\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 97\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 +
                      "OutProperty 13 360 0 360\n"
                      "OutProperty 12 1 0 0\n"
                      "OutParaSpacing 2 240 0 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutTabStop 1 46 0 720\n"
                      "OutTabStop 1 46 0 1440\n"
                      "OutTabStop 1 46 0 2160\n"
                      "OutTabStop 1 46 0 2880\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 98\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 +
                      "OutProperty 13 0 0 0\n"
                      "OutProperty 12 1 0 0\n"
                      "OutParaSpacing 2 240 0 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutTabStop 1 46 0 720\n"
                      "OutTabStop 1 46 0 1440\n"
                      "OutTabStop 1 46 0 2160\n"
                      "OutTabStop 1 46 0 2880\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 99\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 +
                      "OutProperty 13 0 740 0\n"
                      "OutProperty 12 1 0 0\n"
                      "OutParaSpacing 2 240 0 0\n"
                      "OutProperty 21 0 0 0\n"
                      "OutTabStop 2 46 95 0\n"
                      "OutTabStop 1 46 0 720\n"
                      "OutTabStop 1 46 0 1440\n"
                      "OutProperty 23 0 0 0\n"
                      "OutChar 100\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"explicit_and_default_tab_stops", Write(spec), trace, 1});
}

// --- streams of several blocks ---------------------------------------------------

// Four text blocks and two code blocks; block ends fall inside paragraphs
// and between a code and its text.
void AddSeveralBlocksCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(8);
  ContentBuilder(1)
      .Text("ab")
      .Attr(2, true)
      .Text("cd")
      .ParagraphEnd()
      .Text("ef")
      .Attr(2, false)
      .Text("gh")
      .Font(3)
      .Text("ij")
      .ParagraphEnd()
      .Fill(spec, SplitSizes{{4}, {4}});  // text "abcd" "\ref" "ghij" "\r"; codes 4 + 2
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutChar 97\n"
                      "OutChar 98\n"
                      "OutProperty 8 2 1 0\n"
                      "OutChar 99\n"
                      "OutChar 100\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n"
                      "OutCharHeight 24\n"
                      "OutFont 1\n"
                      "OutProperty 8 2 1 0\n" +
                      kDefaultFormat +
                      "OutChar 101\n"
                      "OutChar 102\n"
                      "OutProperty 8 2 0 0\n"
                      "OutChar 103\n"
                      "OutChar 104\n"
                      "OutFont 3\n"
                      "OutChar 105\n"
                      "OutChar 106\n"
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n"
                      "OutCharHeight 24\n"
                      "OutFont 3\n" +
                      kDefaultFormat +
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"text_and_codes_over_several_blocks", Write(spec), trace, 1});
}

// A run of 600 bytes, coded as one run element, crosses the first 512-byte
// text buffer; more than 255 bytes follow the ruler code, so a length code
// 0/170/602 carries the count.
void AddLongRunCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(4);
  ContentBuilder(1).Text(std::string(600, 'z')).ParagraphEnd().Text("q").Fill(spec);
  std::string zs;
  for (int i = 0; i < 600; ++i) zs += "OutChar 122\n";
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat + zs +
                      "OutBreak 1 0\n"
                      "> VwStreamRead 0\n" +
                      kState24Font1 + kDefaultFormat +
                      "OutChar 113\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"long_run_across_the_text_buffer", Write(spec), trace, 1});
}

// The code count runs out while text remains: one more byte, then the end
// of the text is reported; read on (breaks answered 0), the rest of the text
// comes out with end-of-text breaks.
void AddCodesEndFirstCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(2);
  ContentBuilder(1).Text("ab").RawCode(40, 1, 0).Text("cde").ParagraphEnd().Text("f").Fill(spec);
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutChar 97\n"
                      "OutChar 98\n"
                      "OutChar 99\n"
                      "OutChar 100\n"
                      "OutBreak 2 0\n"
                      "OutChar 101\n"
                      "OutBreak 2 0\n"
                      "OutChar 102\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"code_stream_ends_while_text_remains", Write(spec), trace, 3});
}

// The second of three text blocks is missing: the text of the first is
// followed by the end of the text; read on, the third block follows.
void AddMissingTextBlockCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(2);
  ContentBuilder(1).Text("abcdef").Fill(spec, SplitSizes{{2}, {}});
  spec.text[1].inChain = false;
  std::string trace = std::string(kOpened) + kRomanSection + kState24Font1 + kDefaultFormat +
                      "OutChar 97\n"
                      "OutChar 98\n"
                      "OutBreak 2 0\n"
                      "OutChar 101\n"
                      "OutChar 102\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"missing_text_block_ends_the_text", Write(spec), trace, 2});
}

// --- the font table ---------------------------------------------------------------

void AddFontTableCase(std::vector<EndToEndCase>& cases) {
  DocumentSpec spec = BaseSpec(3);
  std::array<uint8_t, 40> raw{};
  raw[4] = 0x22;
  raw[5] = 0x7F;
  const char thirty[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  for (int i = 0; i < 30; ++i) raw[9 + i] = static_cast<uint8_t>(thirty[i]);
  raw[39] = 'Z';  // byte 39 is never part of the name
  spec.fontTable.fonts = {
      jwt::FontSpec(0x01, "Arial"),
      jwt::FontSpec(0x00, ""),
      jwt::FontSpec(raw),
      jwt::FontSpec(0xFF, "Caf\xe9 \"Q\""),
  };
  ContentBuilder(1).Text("x").Fill(spec);
  std::string trace = std::string(kOpened) +
                      "OutSectionStart 0 0 0\n"
                      "OutFontTableStart\n"
                      "OutFontEntry 0 4097 \"Arial\"\n"
                      "OutFontEntry 1 4096 \"\"\n"
                      "OutFontEntry 2 4130 \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\"\n"
                      "OutFontEntry 3 4351 \"Caf\\xe9 \\x22Q\\x22\"\n"
                      "OutFontTableEnd\n"
                      "> VwStreamSection 0\n" +
                      kState24Font1 + kDefaultFormat +
                      "OutChar 120\n"
                      "OutBreak 2 0\n"
                      "> VwStreamRead 0\n";
  cases.push_back({"font_table_entries", Write(spec), trace, 1});
}

}  // namespace

std::vector<EndToEndCase> EndToEndCases() {
  std::vector<EndToEndCase> cases;
  AddVersionCases(cases);
  AddAttributeCase(cases);
  AddFontAndHeightCase(cases);
  AddSpecialCharacterCase(cases);
  AddBreakCodeCase(cases);
  AddRulerChangeCase(cases);
  AddRulerOneCase(cases);
  AddTabStopCase(cases);
  AddSeveralBlocksCase(cases);
  AddLongRunCase(cases);
  AddCodesEndFirstCase(cases);
  AddMissingTextBlockCase(cases);
  AddFontTableCase(cases);
  return cases;
}
