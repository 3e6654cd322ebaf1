// What jwconv prints of itself: --help, --list-formats, --version.
#ifndef JWCONV_HELP_H
#define JWCONV_HELP_H

#include <string>

#include "jwhost/formats.h"

namespace jwconv {

// ".txt .text": a format's extensions, for messages.
std::string Extensions(const jwhost::Format& f);
// "text (.txt .text), html (.html .htm), ...": every format, for messages.
std::string FormatsWithExtensions();
// --help: the options, then one line per format of the table.
void PrintHelp();
// --list-formats: one line per format (name, extensions, type, description).
void PrintFormats();
// --version.
void PrintVersion();

}  // namespace jwconv

#endif  // JWCONV_HELP_H
