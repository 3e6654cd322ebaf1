// The paged formats: PDF and page images (PNG), laid out with Pango and
// drawn with Cairo. Both share one layout engine that places the model's
// paragraphs line by line on pages of the chosen size (Letter or A4, 1-inch
// margins) and hands over each page as soon as it is full, so that memory
// is bounded by one page and the paragraph in progress.
#ifndef JWHOST_PDF_WRITER_H
#define JWHOST_PDF_WRITER_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/font_table.h"
#include "jwhost/model.h"

namespace jwhost {

class OutputTarget;
struct ConvertOptions;

// A PDF of every page in options.page's range, fonts embedded and subset.
std::unique_ptr<ModelSink> MakePdfWriter(OutputTarget& out, const ConvertOptions& options);

// One PNG image per page at options.page.dpi. With options.page.pageFiles
// and a file target the pages become files of their own,
// PageImagePath(out.path(), N) of jwhost/layout.h, put in place when the document has been
// converted (the target's own file is not kept); otherwise (and always for
// standard output, a device or a pipe) the target receives the first chosen
// page alone.
std::unique_ptr<ModelSink> MakePngWriter(OutputTarget& out, const ConvertOptions& options);

// Run once by a batch before it forks the processes that convert its
// documents side by side: loads fontconfig's configuration and caches,
// which every process then shares instead of loading them again.
void PreparePagedProcesses();

// The family that a font of the font table (`name`, `kind`) is drawn with:
// the font table's family (core/font_table.h) when fontconfig has it
// installed, else its metric-compatible face (Times, Tms Rmn: Liberation
// Serif; Helvetica, Helv, Arial: Liberation Sans; Courier: Liberation
// Mono; a name the table does not know: itself when installed, else the
// face of its kind, else Liberation Serif).
std::string InstalledFamily(const std::string& name, uint32_t kind = 0);
std::string DrawnFamily(const FontFace& face);

}  // namespace jwhost

#endif  // JWHOST_PDF_WRITER_H
