// The font table (font_table.h).
#include "core/font_table.h"

#include <array>
#include <cctype>

namespace jwhost {

namespace {

// MapFont compares keys with the result of Key for equality, so a key holding a space, a hyphen or
// a capital would not match.
struct Row {
  const char* key;     // the name's letters and digits, lower case
  const char* family;  // the family editors know
  FontGeneric generic;
};

// The names such documents give their fonts. Faces by generic family:
// Liberation Serif, Sans and Mono have the widths of Times New Roman, Arial
// and Courier New.
constexpr Row kRows[] = {
    {"timesnewroman", "Times New Roman", FontGeneric::kSerif},
    {"times", "Times New Roman", FontGeneric::kSerif},
    {"timesroman", "Times New Roman", FontGeneric::kSerif},
    {"tmsrmn", "Times New Roman", FontGeneric::kSerif},
    {"tmsroman", "Times New Roman", FontGeneric::kSerif},
    {"roman", "Times New Roman", FontGeneric::kSerif},
    {"dutch", "Times New Roman", FontGeneric::kSerif},
    {"cgtimes", "Times New Roman", FontGeneric::kSerif},
    {"liberationserif", "Liberation Serif", FontGeneric::kSerif},
    {"arial", "Arial", FontGeneric::kSans},
    {"helvetica", "Arial", FontGeneric::kSans},
    {"helv", "Arial", FontGeneric::kSans},
    {"swiss", "Arial", FontGeneric::kSans},
    {"sansserif", "Arial", FontGeneric::kSans},
    {"univers", "Arial", FontGeneric::kSans},
    {"liberationsans", "Liberation Sans", FontGeneric::kSans},
    {"courier", "Courier New", FontGeneric::kMono},
    {"couriernew", "Courier New", FontGeneric::kMono},
    {"courier10", "Courier New", FontGeneric::kMono},
    {"modern", "Courier New", FontGeneric::kMono},
    {"pica", "Courier New", FontGeneric::kMono},
    {"elite", "Courier New", FontGeneric::kMono},
    {"lineprinter", "Courier New", FontGeneric::kMono},
    {"lettergothic", "Courier New", FontGeneric::kMono},
    {"prestige", "Courier New", FontGeneric::kMono},
    {"liberationmono", "Liberation Mono", FontGeneric::kMono},
};

// Subscripted by the value of FontGeneric, so the order here has to be that of the enum.
constexpr std::array<const char*, 3> kFaces = {"Liberation Serif", "Liberation Sans",
                                               "Liberation Mono"};

// "Tms Rmn" becomes "tmsrmn" and "Courier 10" becomes "courier10". The casts to unsigned char are
// needed because the ctype functions are undefined for negative values.
std::string Key(std::string_view name) {
  std::string k;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      k.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return k;
}

}  // namespace

const char* FontFace::Css() const {
  return generic == FontGeneric::kSans   ? "sans-serif"
         : generic == FontGeneric::kMono ? "monospace"
                                         : "serif";
}

const char* FontFace::Docx() const {
  return generic == FontGeneric::kSans   ? "swiss"
         : generic == FontGeneric::kMono ? "modern"
                                         : "roman";
}

const char* FontFace::Odf() const { return Docx(); }

// The name decides first; kind counts only when no row matches. The last field of the result tells
// whether the name was found in the table.
FontFace MapFont(std::string_view name, uint32_t kind) {
  const std::string key = Key(name);
  for (const Row& r : kRows) {
    if (key == r.key) {
      return {r.family, kFaces[static_cast<size_t>(r.generic)], r.generic, true};
    }
  }
  FontGeneric generic = FontGeneric::kSerif;
  const uint32_t byte = kind & 0xFF;
  // The low byte is used only when bits 8 to 15 are 0x10 or nothing is set above bit 7; any other
  // kind stays serif. 0x1022 gives byte 0x22 and so sans, while 0x0122 is left as serif.
  if ((kind & 0xFF00) == 0x1000 || kind <= 0xFF) {
    if ((byte >> 4) == 2) generic = FontGeneric::kSans;
    // Tested after sans so that it wins: byte 0x21 has high nibble 2, but its low two bits are 1,
    // which makes it mono.
    if ((byte >> 4) == 3 || (byte & 0x03) == 1) generic = FontGeneric::kMono;
  }
  // An unlisted name is kept as the document spells it, not as its key; only the face and the
  // generic come from kind.
  return {std::string(name), kFaces[static_cast<size_t>(generic)], generic, false};
}

}  // namespace jwhost
