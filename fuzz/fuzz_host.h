// A small host for the fuzz targets: a file object over the fuzz input that
// can short-read and can be made to fail every further read, and output
// routines that log every call with its arguments so that two readings can
// be compared call by call.
//
// Kept apart from the test toolkit on purpose: the fuzz targets must build
// with nothing but the filter and the standard library, and this host is
// small enough to be checked by eye.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jwfilter.h"

namespace jwfuzz {

// Aborts with a message; libFuzzer and the replay mains report the abort.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// The host file: the bytes of the fuzz input, served at most `chunk` bytes
// per read (1 to 512), a seek past the end succeeds and reads there deliver
// nothing. A seek to a negative position fails and leaves the file without a
// position: reads deliver nothing until a seek succeeds. (The filter reads
// after a failed seek all the same; a file that went on reading from where it
// last stood would make the bytes depend on the size of the earlier reads.)
// Once `failReads` is set every read reports failure.
struct FuzzFile {
  HostFile host;  // first member: the filter passes &host back to us
  const uint8_t* data = nullptr;
  size_t size = 0;
  static constexpr int64_t kNoPosition = -1;
  int64_t pos = 0;  // kNoPosition after a failed seek
  uint32_t chunk = 512;
  bool failReads = false;
  uint64_t reads = 0;

  FuzzFile(const uint8_t* bytes, size_t length, uint32_t chunkSize) : data(bytes), size(length) {
    chunk = chunkSize == 0 || chunkSize > 512 ? 512 : chunkSize;
    host.hostOp1 = nullptr;
    host.read = &Read;
    host.hostOp3 = nullptr;
    host.seek = &Seek;
    host.hostOp5 = nullptr;
  }

  static int32_t JW_CALL Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
    auto* self = reinterpret_cast<FuzzFile*>(file);
    ++self->reads;
    if (self->failReads) {
      *count = 0;
      return 1;
    }
    uint64_t want = size < self->chunk ? size : self->chunk;
    uint64_t have = self->pos >= 0 && self->pos < static_cast<int64_t>(self->size)
                        ? self->size - static_cast<uint64_t>(self->pos)
                        : 0;
    uint64_t n = want < have ? want : have;
    if (n > 0) std::memcpy(buffer, self->data + self->pos, static_cast<size_t>(n));
    self->pos += static_cast<int64_t>(n);
    *count = static_cast<uint32_t>(n);
    return 0;
  }

  static int32_t JW_CALL Seek(HostFile* file, uint32_t origin, int32_t offset) {
    auto* self = reinterpret_cast<FuzzFile*>(file);
    if (origin != 0) Fail("the filter seeks with an origin other than 0");
    if (offset < 0) {
      self->pos = kNoPosition;
      return 1;
    }
    self->pos = offset;
    return 0;
  }
};

// One output call: the routine id and its arguments (the tab stop record's
// fields and the font name copied out, since their storage is the filter's).
struct Call {
  uint32_t id;
  uint32_t a, b, c, d;
  std::string name;
  bool operator==(const Call&) const = default;
};

// How the host answers OutBreak; chosen by a fuzz input byte.
enum BreakPolicy : uint8_t {
  kStopEveryBreak,  // 1 to every break: one paragraph per read call
  kStopAtEnd,       // 0 to paragraph breaks, 1 to the end of the text
  kStopByPattern,   // bit n of `pattern` answers break n (1 stops)
  kStopEveryNth,    // 1 to every `pattern`-th break and to the end
  kReadOnAfterEnd,  // like kStopAtEnd, but answers 0 to the first `pattern` & 3 ends
  kHighHalfNoise,   // answers 0x10001 (low half 1: stop) and 0x20000 (low half 0)
  kPolicyCount
};

// The log and the break answers of one reading. `cap` bounds the work: once
// the log holds `cap` calls the file fails every further read and every break
// is answered 1, so reading ends after at most one more block's bytes.
struct Recorder {
  std::vector<Call> log;
  FuzzFile* file = nullptr;
  size_t cap = 20000;
  bool capped = false;
  BreakPolicy policy = kStopEveryBreak;
  uint32_t pattern = 0;
  uint64_t breaks = 0;     // breaks answered so far, across read calls
  int endsReadOn = 0;      // ends of the text answered 0 so far
  uint32_t lastBreak = 0;  // kind of the break answered last
  int32_t lastAnswer = 0;  // the answer given to it
  // With `proc` set, the position is saved during every break answered 1
  // (VwStreamTell and VwGetData from within OutBreak).
  ProcRecord* proc = nullptr;
  bool stopSaved = false;
  uint8_t atStop[kSaveAreaSize] = {};

  void Add(Call call) {
    if (capped) return;
    log.push_back(std::move(call));
    if (log.size() >= cap) {
      capped = true;
      if (file != nullptr) file->failReads = true;
    }
  }

  int32_t AnswerBreak(uint32_t kind) {
    const uint64_t n = breaks++;
    int32_t answer = 1;
    if (!capped) {
      switch (policy) {
        case kStopEveryBreak:
          answer = 1;
          break;
        case kStopAtEnd:
          answer = kind == kBreakEndOfText ? 1 : 0;
          break;
        case kStopByPattern:
          answer = kind == kBreakEndOfText || ((pattern >> (n % 32)) & 1) != 0 ? 1 : 0;
          break;
        case kStopEveryNth:
          answer = kind == kBreakEndOfText || n % ((pattern & 7) + 1) == 0 ? 1 : 0;
          break;
        case kReadOnAfterEnd:
          if (kind != kBreakEndOfText) {
            answer = 0;
          } else if (endsReadOn < static_cast<int>(pattern & 3)) {
            ++endsReadOn;
            answer = 0;
          }
          break;
        case kHighHalfNoise:
          answer = kind == kBreakEndOfText || (n & 1) != 0 ? 0x10001 : 0x20000;
          break;
        default:
          break;
      }
    }
    lastBreak = kind;
    lastAnswer = answer;
    return answer;
  }
};

inline Recorder* RecorderOf(uintptr_t word1) { return reinterpret_cast<Recorder*>(word1); }

// The second host word carries a fixed tag: the filter must hand both words
// back unchanged.
inline constexpr uintptr_t kWord2Tag = 0x5A5A1234u;

inline void CheckWords(uintptr_t word2) { Check(word2 == kWord2Tag, "host word 2 changed"); }

inline void JW_CALL LogChar(uint32_t ch, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutChar, ch, 0, 0, 0, {}});
}
inline void JW_CALL LogSpecial(uint32_t code, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutSpecialChar, code, 0, 0, 0, {}});
}
inline void JW_CALL LogHeight(uint32_t height, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutCharHeight, height & 0xFFFF, 0, 0, 0, {}});
}
inline void JW_CALL LogTabStop(const TabStopRecord* stop, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutTabStop,
                       static_cast<uint32_t>(stop->tabType),
                       static_cast<uint32_t>(stop->tabChar),
                       static_cast<uint32_t>(stop->tabLeader),
                       static_cast<uint32_t>(stop->tabPosition),
                       {}});
}
inline int32_t JW_CALL LogBreak(uint32_t kind, uint32_t second, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  Check(kind == kBreakParagraph || kind == kBreakEndOfText, "break kind other than 1 or 2");
  Recorder* r = RecorderOf(w1);
  r->Add({kOutBreak, kind, second, 0, 0, {}});
  const int32_t answer = r->AnswerBreak(kind);
  if ((answer & 0xFFFF) == kBreakAnswerStop && r->proc != nullptr) {
    VwStreamTell(nullptr, r->proc);
    VwGetData(r->atStop, r->proc);
    r->stopSaved = true;
  }
  return answer;
}
inline void JW_CALL LogSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutSectionStart, a, b, c, 0, {}});
}
inline void JW_CALL LogFont(uint32_t font, uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutFont, font, 0, 0, 0, {}});
}
inline void JW_CALL LogSpacing(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uintptr_t w1,
                               uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutParaSpacing, a, b, c, d, {}});
}
inline void JW_CALL LogFontTableStart(uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutFontTableStart, 0, 0, 0, 0, {}});
}
inline void JW_CALL LogFontEntry(uint32_t number, uint32_t kind, const char* name, uintptr_t w1,
                                 uintptr_t w2) {
  CheckWords(w2);
  // The name is at most 30 bytes and always terminated.
  size_t n = 0;
  while (n <= 30 && name[n] != '\0') ++n;
  Check(n <= 30, "font name longer than 30 bytes");
  RecorderOf(w1)->Add({kOutFontEntry, number, kind, 0, 0, std::string(name, n)});
}
inline void JW_CALL LogFontTableEnd(uintptr_t w1, uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutFontTableEnd, 0, 0, 0, 0, {}});
}
inline void JW_CALL LogProperty(uint32_t selector, uint32_t a, uint32_t b, uint32_t c, uintptr_t w1,
                                uintptr_t w2) {
  CheckWords(w2);
  RecorderOf(w1)->Add({kOutProperty, selector, a, b, c, {}});
}

// Registers the logging routines on a record (after VwLocalUp) and the two
// host words.
inline void RegisterLog(ProcRecord* proc, Recorder* recorder) {
  auto reg = [proc](int id, auto fn) { VwSetSoRtn(id, reinterpret_cast<void*>(fn), proc); };
  reg(kOutChar, static_cast<OutCharFn>(&LogChar));
  reg(kOutSpecialChar, static_cast<OutSpecialCharFn>(&LogSpecial));
  reg(kOutCharHeight, static_cast<OutCharHeightFn>(&LogHeight));
  reg(kOutTabStop, static_cast<OutTabStopFn>(&LogTabStop));
  reg(kOutBreak, static_cast<OutBreakFn>(&LogBreak));
  reg(kOutSectionStart, static_cast<OutSectionStartFn>(&LogSection));
  reg(kOutFont, static_cast<OutFontFn>(&LogFont));
  reg(kOutParaSpacing, static_cast<OutParaSpacingFn>(&LogSpacing));
  reg(kOutFontTableStart, static_cast<OutFontTableStartFn>(&LogFontTableStart));
  reg(kOutFontEntry, static_cast<OutFontEntryFn>(&LogFontEntry));
  reg(kOutFontTableEnd, static_cast<OutFontTableEndFn>(&LogFontTableEnd));
  reg(kOutProperty, static_cast<OutPropertyFn>(&LogProperty));
  VwSetUser(reinterpret_cast<uintptr_t>(recorder), kWord2Tag, proc);
}

// True when a block header anywhere in the file (the magic 5A FE F0 0D,
// at any offset) declares more than `limit` decoded bytes. A header whose
// length lies past the end of the file reads with 0xFF bytes there, which
// makes the length negative, so only complete lengths count.
inline bool HasBlockBomb(const uint8_t* doc, size_t size, int32_t limit) {
  for (size_t p = 0; p + 20 <= size; ++p) {
    if (doc[p] != 0x5A || doc[p + 1] != 0xFE || doc[p + 2] != 0xF0 || doc[p + 3] != 0x0D) continue;
    const uint32_t length = static_cast<uint32_t>(doc[p + 16]) | doc[p + 17] << 8 |
                            doc[p + 18] << 16 | static_cast<uint32_t>(doc[p + 19]) << 24;
    if (static_cast<int32_t>(length) > limit) return true;
  }
  return false;
}

// Reads a whole file into memory (replay mains).
inline bool ReadFileBytes(const char* path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

}  // namespace jwfuzz
