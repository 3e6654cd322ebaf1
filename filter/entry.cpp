// The exported entry points of the filter interface, all in this file: the
// entry table, the information items, the records, the output routine table,
// and thin wrappers over the document decoding for the stream entry points.
// Which names are exported, with their ordinals, is filter/exports.txt (the
// five names of the no-op routine are aliases made in filter/noop.c).
#include <cstring>

#include "decode/decode.h"
#include "filter/output.h"
#include "filter/proc_record.h"

namespace {

// The file formats that the filter reads, in the order VwGetInfo item 7
// reports them; the open reports the first name for every document.
struct FormatRow {
  uint16_t fileTypeId;
  const char* formatName;
};
constexpr FormatRow kFormatTable[] = {
    {1066, "JustWrite 1.0"},
    {1069, "JustWrite 2.0"},
    {1079, "Q&A Write 3.0"},
};
// The array takes its length from its rows, so a row added without raising kFormatCount stops the
// build; items 6 and 7 of VwGetInfo both rely on that count.
static_assert(sizeof(kFormatTable) / sizeof(kFormatTable[0]) == kFormatCount);

// Build texts: "Mmm dd yyyy" and "hh:mm:ss" as the compiler gives them; the
// build honours SOURCE_DATE_EPOCH for reproducible builds.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9);

// Stores the low byte first on any host, one byte at a time, so the buffer needs no alignment: 400
// (0x0190) becomes 90 01.
void PutWord(void* buffer, uint16_t value) {
  auto* out = static_cast<uint8_t*>(buffer);
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutDword(void* buffer, uint32_t value) {
  auto* out = static_cast<uint8_t*>(buffer);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void* Entry(auto fn) { return reinterpret_cast<void*>(fn); }

}  // namespace

extern "C" {

JW_EXPORT void* JW_CALL VwGetRtns(void** table, uint32_t version) {
  // Only the low 16 bits of the version count: 0x10001 is taken as 1.
  const uint16_t v = static_cast<uint16_t>(version);
  void* noOp = jw::NoOpAddress();
  // Hosts find a routine by its index, so the order of this list is part of the interface and the
  // null places must stay.
  void* const slots[kEntryTableBaseSlots] = {
      Entry(&VwStreamOpen),
      Entry(&VwStreamSection),
      Entry(&VwStreamRead),
      Entry(&VwStreamTell),
      Entry(&VwStreamSeek),
      Entry(&VwGetInfo),
      Entry(&VwGetData),
      Entry(&VwSetData),
      Entry(&VwLocalUp),
      Entry(&VwLocalDown),
      Entry(&VwAllocProc),
      Entry(&VwFreeProc),
      Entry(&VwSetUser),
      Entry(&VwSetSoRtn),
      noOp,
      nullptr,
      nullptr,
      noOp,
  };
  // The base slots are written for every version, so the table must have room for them even when
  // the version is 0.
  for (int i = 0; i < kEntryTableBaseSlots; ++i) table[i] = slots[i];
  // Later slots are written only when the version admits them; below that they keep what the host
  // had there.
  if (v >= kEntryTableVersionSlot19) table[kEntryTableBaseSlots] = noOp;
  if (v >= kEntryTableVersionAllSlots) {
    for (int i = kEntryTableBaseSlots + 1; i < kEntryTableSlots; ++i) table[i] = nullptr;
  }
  return table;
}

// Returns 1 after filling the buffer and 0, with the buffer untouched, for an unknown item. The
// buffer's size is not passed, so the host must provide enough room for the item it asks for.
JW_EXPORT uint32_t JW_CALL VwGetInfo(void* buffer, uint32_t item) {
  switch (static_cast<uint16_t>(item)) {
    case kInfoSaveAreaSize:
      PutWord(buffer, kSaveAreaSize);
      return 1;
    case kInfoSlotsOffset:
      PutWord(buffer, static_cast<uint16_t>(offsetof(ProcRecord, outputSlots)));
      return 1;
    case kInfoItem3:
      PutWord(buffer, 0);
      return 1;
    case kInfoItem4:
      PutWord(buffer, 400);
      return 1;
    case kInfoItem5:
      PutWord(buffer, 440);
      return 1;
    case kInfoFormatCount:
      PutWord(buffer, kFormatCount);
      return 1;
    case kInfoFormatIds:
      for (int i = 0; i < kFormatCount; ++i) {
        // Ids are packed two bytes apart, so the three rows fill six bytes.
        PutWord(static_cast<uint8_t*>(buffer) + std::ptrdiff_t{2} * i, kFormatTable[i].fileTypeId);
      }
      return 1;
    case kInfoBuildDate:
      // The copy includes the terminating zero: 12 bytes here, 9 for the time.
      std::memcpy(buffer, kBuildDate, sizeof(kBuildDate));
      return 1;
    case kInfoBuildTime:
      std::memcpy(buffer, kBuildTime, sizeof(kBuildTime));
      return 1;
    case kInfoItem10:
    case kInfoItem11:
      PutWord(buffer, 0);
      return 1;
    case kInfoItem12:
      PutDword(buffer, 0x12345678u);
      return 1;
    case kInfoItem13:
      PutDword(buffer, 0);
      return 1;
    default:
      return 0;
  }
}

JW_EXPORT ProcRecord* JW_CALL VwAllocProc(void) {
  jw::MemHandle handle = jw::MemAlloc(sizeof(ProcRecord));
  if (handle == nullptr) return nullptr;
  auto* proc = static_cast<ProcRecord*>(jw::MemLock(handle));
  // The record carries its own handle because VwFreeProc is given nothing but the pointer. The
  // block stays locked until then.
  proc->memHandle = handle;
  return proc;
}

JW_EXPORT void JW_CALL VwFreeProc(ProcRecord* proc) {
  // The handle is read out first, since the record holding it lies in the block about to be freed.
  jw::MemHandle handle = proc->memHandle;
  if (handle == nullptr) return;
  jw::MemUnlock(handle);
  jw::MemFree(handle);
}

// A failed allocation is reported only through a null *out. The output slots are reset in either
// case, which discards routines registered earlier.
JW_EXPORT void JW_CALL VwLocalUp(HostFile* file, LocalRecord** out, ProcRecord* proc) {
  LocalRecord* local = nullptr;
  jw::MemHandle handle = jw::MemAlloc(sizeof(LocalRecord));
  if (handle != nullptr) {
    local = static_cast<LocalRecord*>(jw::MemLock(handle));
    local->memHandle = handle;
    local->hostFile = file;
  }
  *out = local;
  jw::InstallDefaultRoutines(proc);
}

JW_EXPORT HostFile* JW_CALL VwLocalDown(LocalRecord* local, HostFile** out) {
  HostFile* file = local->hostFile;
  jw::MemHandle handle = local->memHandle;
  jw::MemUnlock(handle);
  jw::MemFree(handle);
  *out = file;
  return file;
}

JW_EXPORT void JW_CALL VwSetUser(uintptr_t word1, uintptr_t word2, ProcRecord* proc) {
  proc->userWord1 = word1;
  proc->userWord2 = word2;
}

// Copies the save area as it stands; VwStreamTell is the call that runs SavePosition.
JW_EXPORT void JW_CALL VwGetData(void* buffer80, ProcRecord* proc) {
  std::memcpy(buffer80, &proc->save, kSaveAreaSize);
}

// Replaces the save area alone. Stream buffers and the paragraph format lie outside it and stay as
// they were; VwStreamSeek is the call that runs RestorePosition.
JW_EXPORT void JW_CALL VwSetData(const void* buffer80, ProcRecord* proc) {
  std::memcpy(&proc->save, buffer80, kSaveAreaSize);
}

JW_EXPORT void* JW_CALL VwSetSoRtn(uint32_t id, void* routine, ProcRecord* proc) {
  // Null unregisters a routine. The no-op takes its place because CallRoutine calls the slot
  // without testing for null.
  if (routine == nullptr) routine = jw::NoOpAddress();
  const auto signedId = static_cast<int16_t>(static_cast<uint16_t>(id));
  // Ids outside the range, such as 0 or 0xFFFF (-1 once signed), store nothing, yet the routine is
  // still returned. Slots do not follow id order: id 113 goes to slot 30.
  if (signedId >= 1 && signedId <= kOutputSlotCount) {
    proc->outputSlots[jw::kSlotOfId[signedId]] = routine;
  }
  return routine;
}

JW_EXPORT int16_t JW_CALL VwStreamOpen(LocalRecord* local, uint32_t, uint32_t, void* fileInfo,
                                       ProcRecord* proc) {
  return jw::Open(local, fileInfo, proc);
}

// Works from values the open left in the record, such as chainStart, so VwStreamOpen must have
// succeeded first.
JW_EXPORT int16_t JW_CALL VwStreamSection(void*, ProcRecord* proc) {
  return jw::StartSection(proc);
}

JW_EXPORT int16_t JW_CALL VwStreamRead(LocalRecord* local, ProcRecord* proc) {
  return jw::Read(local, proc);
}

JW_EXPORT int16_t JW_CALL VwStreamTell(void*, ProcRecord* proc) { return jw::SavePosition(proc); }

JW_EXPORT int16_t JW_CALL VwStreamSeek(LocalRecord* local, ProcRecord* proc) {
  return jw::RestorePosition(local, proc);
}

}  // extern "C"

namespace jw {

void InstallDefaultRoutines(ProcRecord* proc) {
  for (void*& slot : proc->outputSlots) slot = NoOpAddress();
}

}  // namespace jw
