// A document record set up for driving the input layer directly: the record
// of VwAllocProc and VwLocalUp over an in-memory host file, with `local` set
// and the four coded streams connected the way the document open connects
// them. Shared by the byte reader, coded stream, block chain and property
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filter/proc_record.h"
#include "input/block_chain.h"
#include "input/byte_reader.h"
#include "input/coded_stream.h"
#include "jwfilter.h"
#include "jwtoolkit/memory_file.h"

namespace jwtest {

class InputRecord {
 public:
  explicit InputRecord(std::vector<uint8_t> bytes = {}) : file(std::move(bytes)) {
    proc = VwAllocProc();
    if (proc == nullptr) return;
    VwLocalUp(file.host(), &local, proc);
    proc->local = local;
    jw::ConnectStream(&proc->rulerStream, &proc->rulerMark, proc->rulerBuffer,
                      jw::kRulerBufferSize);
    jw::ConnectStream(&proc->infoStream, &proc->infoMark, proc->infoBuffer, jw::kInfoBufferSize);
    jw::ConnectStream(&proc->textStream, &proc->save.textMark, proc->textBuffer,
                      jw::kTextBufferSize);
    jw::ConnectStream(&proc->codeStream, &proc->save.codeMark, proc->codeBuffer,
                      jw::kCodeBufferSize);
    jw::ResetByteReader(proc);
  }
  ~InputRecord() {
    HostFile* back = nullptr;
    if (local != nullptr) VwLocalDown(local, &back);
    if (proc != nullptr) VwFreeProc(proc);
  }
  InputRecord(const InputRecord&) = delete;
  InputRecord& operator=(const InputRecord&) = delete;

  // The stream whose buffer holds `capacity` bytes: 80, 128 or 512 (text).
  jw::CodedStream* Stream(int capacity) {
    switch (capacity) {
      case jw::kRulerBufferSize:
        return &proc->rulerStream;
      case jw::kInfoBufferSize:
        return &proc->infoStream;
      default:
        return &proc->textStream;
    }
  }

  // Every byte of a stream up to its end (-1), at most `limit` of them.
  std::vector<uint8_t> ReadToEnd(jw::CodedStream* stream, size_t limit = 1 << 20) {
    std::vector<uint8_t> out;
    for (;;) {
      const int16_t b = jw::StreamGetByte(proc, stream);
      if (b < 0) break;
      out.push_back(static_cast<uint8_t>(b));
      if (out.size() > limit) {
        ADD_FAILURE() << "stream does not end";
        break;
      }
    }
    return out;
  }

  jwt::MemoryFile file;  // constructed first: the record refers to it
  ProcRecord* proc = nullptr;
  LocalRecord* local = nullptr;
};

// The host calls as short lines, for readable comparisons:
//   "seek 512", "read 512@512=1" (size asked, position read from, count),
//   a failed call ends in " fail".
inline std::vector<std::string> CallLog(const jwt::MemoryFile& file) {
  std::vector<std::string> out;
  for (const jwt::FileCall& c : file.calls()) {
    char line[96];
    if (c.kind == jwt::FileCallKind::kSeek) {
      std::snprintf(line, sizeof line, "seek %lld", static_cast<long long>(c.offset));
      if (c.origin != 0)
        std::snprintf(line, sizeof line, "seek %lld origin %u", static_cast<long long>(c.offset),
                      c.origin);
    } else {
      std::snprintf(line, sizeof line, "read %u@%lld=%u", c.size, static_cast<long long>(c.offset),
                    c.count);
    }
    std::string text = line;
    if (c.status != 0) text += " fail";
    out.push_back(text);
  }
  return out;
}

// Bytes 0, 1, 2, ... with the given period, so that any position can be told
// from its byte.
inline std::vector<uint8_t> Counting(size_t size, unsigned period = 251) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % period);
  return out;
}

}  // namespace jwtest
