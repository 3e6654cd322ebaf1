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
                  &MakePdfWriter,
                  nullptr};
const Format kPng{"png",
                  {},
                  kPngExtensions,
                  "image/png",
                  "one PNG image per page, NAME-1.png, NAME-2.png, ... (--dpi, --pages)",
                  true,
                  &MakePngWriter,
                  nullptr};

// Their writers take turns within a process; batches run them in processes.
constexpr BatchRule kPagedRule{true, &PreparePagedProcesses};
const FormatRow kPdfRow(kPdf, 60, kPagedRule);
const FormatRow kPngRow(kPng, 70, kPagedRule);

}  // namespace

}  // namespace jwhost
