// The code page of these documents unless the user says otherwise, shared
// by every reader of the process.
#ifndef JWHOST_CORE_CODE_PAGE_H
#define JWHOST_CORE_CODE_PAGE_H

#include "jwhost/encoding.h"

namespace jwhost {

// Windows-1252, made once for the process and never changed: the decoder
// that DecoderFor gives for its names and a reader without one uses. Its
// bytes below 0x80 are ASCII, so a reader that has it passes runs of them
// on as they are.
const CharDecoder& Windows1252();

}  // namespace jwhost

#endif  // JWHOST_CORE_CODE_PAGE_H
