// The rows of the packaged XML formats: ODT and DOCX.
#include "core/format_registry.h"
#include "formats/package/docx_writer.h"
#include "formats/package/odt_writer.h"

namespace jwhost {

namespace {

constexpr std::string_view kOdtExtensions[] = {"odt"};
constexpr std::string_view kDocxExtensions[] = {"docx"};

const Format kOdt{"odt",
                  {},
                  kOdtExtensions,
                  "application/vnd.oasis.opendocument.text",
                  "an OpenDocument text document",
                  true,
                  &MakeWriterOf<OdtWriter>};
const Format kDocx{"docx",
                   {},
                   kDocxExtensions,
                   "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                   "a WordprocessingML (Office Open XML) document",
                   true,
                   &MakeWriterOf<DocxWriter>};

const FormatRow kOdtRow(kOdt, 30);
const FormatRow kDocxRow(kDocx, 40);

}  // namespace

}  // namespace jwhost
