// The font table of the writers: a document's font name and kind mapped to
// the family that editors know it by, a metric-compatible face that Debian
// ships (fonts-liberation2, fonts-dejavu-core) and a generic family. Every
// writer names fonts through it: the paged writers look the face up with
// fontconfig, DOCX writes it into fontTable.xml, ODT into its font face
// declarations, HTML into a font stack that ends in the generic family.
#ifndef JWHOST_FONT_TABLE_H
#define JWHOST_FONT_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace jwhost {

enum class FontGeneric : uint8_t { kSerif, kSans, kMono };

struct FontFace {
  std::string family;   // the name written into documents: "Times New Roman"
  const char* face;     // the metric-compatible face: "Liberation Serif"
  FontGeneric generic;  // what the family falls back to
  bool known = false;   // the name is one of the table's; else family is the name
  // The names each format gives the generic family.
  const char* Css() const;   // "serif", "sans-serif", "monospace"
  const char* Docx() const;  // w:family: "roman", "swiss", "modern"
  const char* Odf() const;   // style:font-family-generic: "roman", "swiss", "modern"
  bool Fixed() const { return generic == FontGeneric::kMono; }
  // The face's line pitch (ascent + descent + line gap) per point of size.
  double LinePitch() const { return generic == FontGeneric::kMono ? 1.1328 : 1.1499; }
};

// The face for a font entry: by its name (letters and digits only, any case:
// "Tms Rmn", "TmsRmn", "TMS RMN" are one), else by its kind byte (the low
// byte of `kind`: its high nibble 1 roman, 2 swiss, 3 modern, as Windows'
// pitch-and-family byte has them; low two bits 1 a fixed pitch), else serif.
FontFace MapFont(std::string_view name, uint32_t kind = 0);

}  // namespace jwhost

#endif  // JWHOST_FONT_TABLE_H
