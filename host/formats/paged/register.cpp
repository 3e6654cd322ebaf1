// The rows of the paged formats: PDF and page images.
#include "core/format_registry.h"
#include "formats/paged/pdf_writer.h"

namespace jwhost {

namespace {

constexpr std::string_view kPdfExtensions[] = {"pdf"};
constexpr std::string_view kPngExtensions[] = {"png"};

const Format kPdf{"pdf",
                  {},
                  kPdfExtensions,
                  "application/pdf",
                  "PDF pages as printed (--page-size, --pages), fonts embedded",
                  true,
                  &MakePdfWriter};
const Format kPng{"png",
                  {},
                  kPngExtensions,
                  "image/png",
                  "one PNG image per page, NAME-1.png, NAME-2.png, ... (--dpi, --pages)",
                  true,
                  &MakePngWriter};

const FormatRow kPdfRow(kPdf, 60);
const FormatRow kPngRow(kPng, 70);

}  // namespace

}  // namespace jwhost
