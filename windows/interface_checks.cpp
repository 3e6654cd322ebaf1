/*
 * Checks a loaded filter library from the host's side, using routine addresses from GetProcAddress
 * and the raw bytes of the records it hands out. RunInterfaceChecks runs the groups in turn; each
 * gathers mismatches in its own Faults and hands them to the shared Report as one result, so a
 * mismatch seldom ends a group early. Groups that need records allocate and free their own, so no
 * record passes from one group to the next. A record's life runs VwAllocProc, VwLocalUp, the calls
 * under test, VwLocalDown, VwFreeProc. Pointers are read from records as 4 bytes, which ties the
 * code to a 32-bit process.
 */
#include "windows/interface_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jwfilter.h"
#include "windows/win_file.h"

namespace jwwin {
namespace {

// The exported names in ordinal order (ordinal = index + 1).
constexpr const char* kExportNames[20] = {
    "VwAllocProc",      "VwDoSpecial",        "VwFreeProc",      "VwGetData",     "VwGetInfo",
    "VwGetRtns",        "VwGetSectionData",   "VwLocalDown",     "VwLocalUp",     "VwSetData",
    "VwSetSectionData", "VwSetSoRtn",         "VwSetUser",       "VwStreamClose", "VwStreamOpen",
    "VwStreamRead",     "VwStreamReadRecord", "VwStreamSection", "VwStreamSeek",  "VwStreamTell",
};
// The first entry is the reference: CheckExports compares the address of each name here with it.
constexpr const char* kNoOpNames[5] = {"VwDoSpecial", "VwGetSectionData", "VwSetSectionData",
                                       "VwStreamClose", "VwStreamReadRecord"};
// EntryTable slots 1 to 14, by the name whose routine they hold.
constexpr const char* kSlotNames[14] = {
    "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek",
    "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",    "VwLocalDown",
    "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",
};

// GlobalSize must report exactly this size. The 4-byte handle at 2952 ends at 2956, so 4 more
// bytes follow it inside the record.
constexpr size_t kProcRecordSize = 2960;
constexpr size_t kMemHandleOffset = 2952;

// Which id each output slot holds, as runs of consecutive ids.
struct SlotRun {
  // Counted from 1, so the array index is firstSlot - 1.
  int firstSlot;  // from 1
  int firstId;
  int count;
};
// The runs cover slots 1 to 114 without gap or overlap, and use each id from 1 to 114 once. For
// example {32, 109, 4} puts ids 109, 110, 111 and 112 in slots 32 to 35, and the next run starts
// at slot 36. A changed run must keep both properties, or CheckOutputSlots expects the wrong
// markers.
constexpr SlotRun kSlotRuns[] = {{1, 1, 30},   {31, 113, 1}, {32, 109, 4},
                                 {36, 31, 5},  {41, 104, 1}, {42, 36, 40},
                                 {82, 114, 1}, {83, 76, 28}, {111, 105, 4}};

// unsigned long has 32 bits on Windows, so eight digits show a whole address: 18 becomes
// 0x00000012.
std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(value));
  return text;
}
std::string Hex(const void* pointer) { return Hex(reinterpret_cast<uintptr_t>(pointer)); }

// Nothing checks the cast, so Fn must match the routine's real parameters and calling convention;
// a mismatch would upset the stack at the call.
template <typename Fn>
Fn As(void* routine) {
  return reinterpret_cast<Fn>(routine);
}

// Gives null for a name that is not exported, which CheckExports also uses to prove that a name is
// absent.
void* Proc(HMODULE filter, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(filter, name));
}
// GetProcAddress takes an ordinal in place of a name when the pointer's high bits are zero and the
// low 16 bits hold the number.
void* ProcByOrdinal(HMODULE filter, int ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(filter, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
}

// The index counts from 0, while slot numbers in messages and in kSlotRuns count from 1: index 30
// is slot 31. Copying the bytes tests the offset itself instead of a declared field.
void* RawSlot(const ProcRecord* proc, size_t index) {
  void* slot;
  std::memcpy(&slot, reinterpret_cast<const uint8_t*>(proc) + kSlotsOffset32 + 4 * index, 4);
  return slot;
}

void CheckExports(HMODULE filter, Report& report) {
  Faults faults;
  for (int i = 0; i < 20; ++i) {
    void* byName = Proc(filter, kExportNames[i]);
    void* byOrdinal = ProcByOrdinal(filter, i + 1);
    // Two failed lookups would compare equal below, so a missing name needs this expectation of
    // its own.
    faults.Expect(byName != nullptr, std::string(kExportNames[i]) + " not found by name");
    faults.Expect(byOrdinal == byName, std::string("ordinal ") + std::to_string(i + 1) + " gives " +
                                           Hex(byOrdinal) + ", " + kExportNames[i] + " by name " +
                                           Hex(byName));
  }
  // One past the last expected ordinal, to catch an export added at the end.
  faults.Expect(ProcByOrdinal(filter, 21) == nullptr, "ordinal 21 exists");
  faults.Expect(Proc(filter, "NoOpRoutine") == nullptr, "NoOpRoutine is exported by name");
  faults.Expect(Proc(filter, "_VwGetRtns") == nullptr && Proc(filter, "VwGetRtns@8") == nullptr,
                "a decorated name is exported");
  void* noOp = Proc(filter, kNoOpNames[0]);
  for (const char* name : kNoOpNames) {
    faults.Expect(Proc(filter, name) == noOp,
                  std::string(name) + " is not at the address of " + kNoOpNames[0]);
  }
  report.Result("exports: twenty names, ordinals 1-20, VwGetRtns = ordinal 6, five no-op aliases",
                faults);
}

// Takes one full table as the reference, checks it against the exports, then asks for tables at
// other versions and compares what was written with that reference.
void CheckEntryTable(HMODULE filter, Report& report) {
  Faults faults;
  auto getRtns = As<void*(JW_CALL*)(void**, uint32_t)>(Proc(filter, "VwGetRtns"));
  void* noOp = Proc(filter, "VwDoSpecial");
  void* table[kEntryTableSlots] = {};
  // Version 22 gets the full table; the table starts zeroed, so a slot left alone reads as null
  // here.
  getRtns(table, 22);
  for (int slot = 1; slot <= 14; ++slot) {
    faults.Expect(table[slot - 1] == Proc(filter, kSlotNames[slot - 1]),
                  "slot " + std::to_string(slot) + " is " + Hex(table[slot - 1]) + ", not " +
                      kSlotNames[slot - 1]);
  }
  for (int slot : {15, 18, 19}) {
    faults.Expect(table[slot - 1] == noOp, "slot " + std::to_string(slot) + " is " +
                                               Hex(table[slot - 1]) + ", not the no-op routine " +
                                               Hex(noOp));
  }
  // Null here may mean written as null or not written at all. The sentinel pass below tells the
  // two apart.
  for (int slot : {16, 17, 20, 21, 22}) {
    faults.Expect(table[slot - 1] == nullptr, "slot " + std::to_string(slot) + " is not null");
  }

  // Which slots a host of each interface version gets written; the rest of a
  // 23-slot table keeps its sentinel. Only the low 16 bits of the version count.
  struct VersionCase {
    uint32_t version;
    int slotsWritten;
  };
  // 0x00010012 has low bits 0x12 = 18, so 18 slots; 0xFFFF0016 has 0x16 = 22, so 22; 0x00130000
  // has 0, so 18. Version 21 still gets 19: slots 20 to 22 arrive together at 22.
  constexpr VersionCase kVersions[] = {{0, 18},          {18, 18},         {19, 19},
                                       {21, 19},         {22, 22},         {0xFFFF, 22},
                                       {0x00010012, 18}, {0xFFFF0016, 22}, {0x00130000, 18}};
  // Must differ from null and from the routine addresses, since a slot counts as written when it
  // no longer holds this value. A slot written with null is thus seen as written.
  void* const sentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));
  for (const VersionCase& c : kVersions) {
    // One slot more than the table has, so that a write past its end lands in this array and is
    // reported.
    void* versioned[kEntryTableSlots + 1];
    for (void*& slot : versioned) slot = sentinel;
    getRtns(versioned, c.version);
    for (int slot = 1; slot <= kEntryTableSlots + 1; ++slot) {
      const bool written = versioned[slot - 1] != sentinel;
      // Works in both directions: a slot within the count must change, and a slot beyond it must
      // not.
      faults.Expect(written == (slot <= c.slotsWritten),
                    "version " + Hex(c.version) + ": slot " + std::to_string(slot) +
                        (written ? " written" : " not written"));
      // An older host must get the same routines as the full table, just fewer of them.
      if (written) {
        faults.Expect(versioned[slot - 1] == table[slot - 1],
                      "version " + Hex(c.version) + ": slot " + std::to_string(slot) + " differs");
      }
    }
  }
  report.Result("entry table: slots 1-22, no-op in 15/18/19, interface versions", faults);
}

void CheckInformationItems(HMODULE filter, Report& report) {
  Faults faults;
  auto getInfo = As<uint32_t(JW_CALL*)(void*, uint32_t)>(Proc(filter, "VwGetInfo"));
  struct ItemCase {
    uint32_t item;
    std::vector<uint8_t> bytes;  // empty: returns 0 and writes nothing
  };
  const ItemCase kItems[] = {
      {1, {80, 0}},
      {2, {0xB8, 0x09}},  // 2488
      {3, {0, 0}},
      {4, {0x90, 0x01}},  // 400
      {5, {0xB8, 0x01}},  // 440
      {6, {3, 0}},
      {7, {0x2A, 0x04, 0x2D, 0x04, 0x37, 0x04}},  // 1066, 1069, 1079
      {10, {0, 0}},
      {11, {0, 0}},
      {12, {0x78, 0x56, 0x34, 0x12}},
      {13, {0, 0, 0, 0}},
      {0x00010001, {80, 0}},  // only the low 16 bits name the item
      {0, {}},
      {14, {}},
      {0xFFFF, {}},
      {0x00010000, {}},
  };
  // The expected bytes are in memory order, low byte first: 2488 is 0x09B8 and so appears as B8
  // 09.
  for (const ItemCase& c : kItems) {
    uint8_t buffer[32];
    // The filler makes stray writes visible. The longest expected value is 6 bytes, which leaves
    // at least 26 filler bytes to inspect.
    std::memset(buffer, 0xCC, sizeof(buffer));
    const uint32_t result = getInfo(buffer, c.item);
    const std::string name = "item " + Hex(c.item);
    faults.Expect(result == (c.bytes.empty() ? 0u : 1u),
                  name + " returned " + std::to_string(result));
    faults.Expect(std::memcmp(buffer, c.bytes.data(), c.bytes.size()) == 0, name + ": wrong value");
    // Starts right after the value; for an item with no bytes that is index 0, so the whole buffer
    // must be untouched.
    for (size_t i = c.bytes.size(); i < sizeof(buffer); ++i) {
      if (buffer[i] != 0xCC) {
        faults.Add(name + ": byte " + std::to_string(i) + " written beyond the value");
        // The first stray byte is enough; going on would add a message for each byte that follows.
        break;
      }
    }
  }

  // Items 8 and 9: "Mmm dd yyyy" and "hh:mm:ss", NUL included, nothing beyond.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[32];
  // 0x7F stays positive in a signed char, so the comparison with date[12] holds. A filler such as
  // 0xCC would turn negative there and never compare equal.
  std::memset(date, 0x7F, sizeof(date));
  faults.Expect(getInfo(date, 8) == 1, "item 8 failed");
  bool month = false;
  for (const char* m : kMonths) month = month || std::strncmp(date, m, 3) == 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A day below 10 is padded with a space, as in "Jan  5 2024": month at 0 to 2, day at 4 and 5,
  // year at 7 to 10, NUL at 11. Index 12 must still hold the filler.
  faults.Expect(month && date[3] == ' ' && (date[4] == ' ' || digit(date[4])) && digit(date[5]) &&
                    date[6] == ' ' && digit(date[7]) && digit(date[8]) && digit(date[9]) &&
                    digit(date[10]) && date[11] == '\0' && date[12] == 0x7F,
                "item 8 is not a 12-byte build date");
  char time[32];
  std::memset(time, 0x7F, sizeof(time));
  faults.Expect(getInfo(time, 9) == 1, "item 9 failed");
  // Eight characters and the NUL fill indexes 0 to 8, so index 9 is the first that must keep the
  // filler.
  faults.Expect(digit(time[0]) && digit(time[1]) && time[2] == ':' && digit(time[3]) &&
                    digit(time[4]) && time[5] == ':' && digit(time[6]) && digit(time[7]) &&
                    time[8] == '\0' && time[9] == 0x7F,
                "item 9 is not a 9-byte build time");
  report.Result("information items 0-14: values, sizes, low 16 bits of the item", faults);
}

// The five no-op names: called with 0, 3 and 6 arguments (the caller removes
// them), a record among the arguments stays as it was.
void CheckNoOpNames(HMODULE filter, Report& report) {
  Faults faults;
  auto allocProc = As<ProcRecord*(JW_CALL*)()>(Proc(filter, "VwAllocProc"));
  auto freeProc = As<void(JW_CALL*)(ProcRecord*)>(Proc(filter, "VwFreeProc"));
  ProcRecord* proc = allocProc();
  if (proc == nullptr) {
    faults.Add("VwAllocProc returned null");
    // Reported before leaving, so the group still has its result when no record is available.
    report.Result("no-op names", faults);
    return;
  }
  // Copies the record's raw bytes before the calls, so a change in a field this code does not know
  // about is found too.
  std::vector<uint8_t> before(kProcRecordSize);
  std::memcpy(before.data(), proc, kProcRecordSize);
  for (const char* name : kNoOpNames) {
    void* routine = Proc(filter, name);
    As<void(JW_CALL*)()>(routine)();
    // The snapshot is passed as the first argument on purpose: if a routine wrote through that
    // pointer, the snapshot would no longer match the record.
    As<void(JW_CALL*)(void*, uint32_t, ProcRecord*)>(routine)(before.data(), 1, proc);
    As<void(JW_CALL*)(uint32_t, uint32_t, uint32_t, uint32_t, void*, ProcRecord*)>(routine)(
        0xFFFFFFFF, 0, 7, 0x80000000, nullptr, proc);
    // Compared after each name, so the message points to the name just called. The snapshot is not
    // renewed, so a change is also reported for the names that follow.
    faults.Expect(std::memcmp(before.data(), proc, kProcRecordSize) == 0,
                  std::string(name) + " changed the record");
  }
  freeProc(proc);
  report.Result("no-op names: any arguments, nothing changes", faults);
}

// Both records are blocks of fixed, zero-filled global memory that keep their
// own handle; the host checks them with GlobalHandle and GlobalSize.
void CheckGlobalMemory(HMODULE filter, Report& report) {
  Faults faults;
  auto allocProc = As<ProcRecord*(JW_CALL*)()>(Proc(filter, "VwAllocProc"));
  auto freeProc = As<void(JW_CALL*)(ProcRecord*)>(Proc(filter, "VwFreeProc"));
  auto localUp =
      As<void(JW_CALL*)(HostFile*, LocalRecord**, ProcRecord*)>(Proc(filter, "VwLocalUp"));
  auto localDown = As<HostFile*(JW_CALL*)(LocalRecord*, HostFile**)>(Proc(filter, "VwLocalDown"));
  auto getData = As<void(JW_CALL*)(void*, ProcRecord*)>(Proc(filter, "VwGetData"));
  auto setData = As<void(JW_CALL*)(const void*, ProcRecord*)>(Proc(filter, "VwSetData"));

  // All three are held at once; if each were freed before the next allocation, the same address
  // could rightly come back and the comparison of addresses would mean nothing.
  ProcRecord* records[3] = {allocProc(), allocProc(), allocProc()};
  for (ProcRecord* proc : records) {
    if (proc == nullptr) {
      faults.Add("VwAllocProc returned null");
      continue;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
    HGLOBAL handle = GlobalHandle(proc);
    HGLOBAL memHandle;
    // A handle is 4 bytes in a 32-bit process. It is read by offset, so the check also fixes where
    // the handle lies.
    std::memcpy(&memHandle, bytes + kMemHandleOffset, 4);
    faults.Expect(handle != nullptr, "GlobalHandle of the record failed: not global memory");
    faults.Expect(memHandle == handle,
                  "memHandle " + Hex(memHandle) + " is not the block's " + Hex(handle));
    // An exact match: a larger block fails as well as a smaller one.
    faults.Expect(GlobalSize(handle) == kProcRecordSize,
                  "the record's block holds " + std::to_string(GlobalSize(handle)) + " bytes");
    size_t nonZero = 0;
    for (size_t i = 0; i < kProcRecordSize; ++i) {
      // The handle is the one part of a new record that is not zero, so bytes 2952 to 2955 are
      // left out of the count.
      if (i >= kMemHandleOffset && i < kMemHandleOffset + 4) continue;
      nonZero += bytes[i] != 0;
    }
    faults.Expect(nonZero == 0, std::to_string(nonZero) + " non-zero bytes in a new record");
    uint8_t save[kSaveAreaSize];
    // Filled with a non-zero value first, so that a VwGetData that writes nothing cannot pass as
    // zeros.
    std::memset(save, 0xCC, sizeof(save));
    getData(save, proc);
    // Comparing the buffer with itself shifted by one byte shows that each byte equals the next;
    // with the first byte 0, all of them are 0.
    faults.Expect(save[0] == 0 && std::memcmp(save, save + 1, sizeof(save) - 1) == 0,
                  "VwGetData on a new record is not 80 zero bytes");
  }
  faults.Expect(records[0] != records[1] && records[1] != records[2] && records[0] != records[2],
                "two records share an address");

  if (ProcRecord* proc = records[0]) {
    uint8_t pattern[kSaveAreaSize];
    // Gives each byte a different, non-zero value: 0xA0, 0xA1, 0xA2 and so on, up to 0xEF at index
    // 79. Shifted, swapped or missing bytes therefore show.
    for (size_t i = 0; i < sizeof(pattern); ++i) pattern[i] = static_cast<uint8_t>(0xA0 ^ i);
    setData(pattern, proc);
    uint8_t back[kSaveAreaSize] = {};
    getData(back, proc);
    // The round trip alone would pass wherever the bytes were kept; the second comparison proves
    // that they lie at the start of the record.
    faults.Expect(std::memcmp(back, pattern, sizeof(back)) == 0 &&
                      std::memcmp(proc, pattern, sizeof(pattern)) == 0,
                  "VwSetData/VwGetData do not copy the record's first 80 bytes");

    HostFile file{};
    LocalRecord* local = nullptr;
    localUp(&file, &local, proc);
    faults.Expect(local != nullptr, "VwLocalUp stored a null LocalRecord");
    if (local != nullptr) {
      // The LocalRecord is examined before VwLocalDown, and the pointer is not used after that
      // call.
      HGLOBAL handle = GlobalHandle(local);
      faults.Expect(handle != nullptr && GlobalSize(handle) >= 8,
                    "the LocalRecord is not a global memory block of 8 bytes or more");
      HostFile* stored;
      std::memcpy(&stored, local, 4);
      faults.Expect(stored == &file, "the LocalRecord does not begin with the HostFile");
      HostFile* out = nullptr;
      // The same HostFile is expected twice: as the return value and through the second argument.
      HostFile* result = localDown(local, &out);
      faults.Expect(result == &file && out == &file,
                    "VwLocalDown does not hand back the HostFile of VwLocalUp");
    }
  }
  // Freed only now because the checks above still read the records; null entries are skipped.
  for (ProcRecord* proc : records) {
    if (proc != nullptr) freeProc(proc);
  }

  // A record whose memHandle is zero (not one of the filter's) is left alone.
  std::vector<uint8_t> foreign(kProcRecordSize, 0);
  freeProc(reinterpret_cast<ProcRecord*>(foreign.data()));
  // The block belongs to the vector, so VwFreeProc must neither release it nor change a byte of
  // it.
  faults.Expect(foreign == std::vector<uint8_t>(kProcRecordSize, 0),
                "VwFreeProc touched a record whose memHandle is zero");
  report.Result("records: GlobalAlloc blocks of 2960 bytes, zero-filled, own handle; LocalRecord",
                faults);
}

// Every id lands in its slot at the offset of item 2; out-of-range ids store
// nothing; a null routine stores the no-op routine; VwLocalUp resets all.
void CheckOutputSlots(HMODULE filter, Report& report) {
  Faults faults;
  auto allocProc = As<ProcRecord*(JW_CALL*)()>(Proc(filter, "VwAllocProc"));
  auto freeProc = As<void(JW_CALL*)(ProcRecord*)>(Proc(filter, "VwFreeProc"));
  auto localUp =
      As<void(JW_CALL*)(HostFile*, LocalRecord**, ProcRecord*)>(Proc(filter, "VwLocalUp"));
  auto localDown = As<HostFile*(JW_CALL*)(LocalRecord*, HostFile**)>(Proc(filter, "VwLocalDown"));
  auto setSoRtn = As<void*(JW_CALL*)(uint32_t, void*, ProcRecord*)>(Proc(filter, "VwSetSoRtn"));
  void* noOp = Proc(filter, "VwDoSpecial");
  // Stand-ins that are only stored and compared, never called.
  auto marker = [](int id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x7000 + id)); };

  ProcRecord* proc = allocProc();
  if (proc == nullptr) {
    faults.Add("VwAllocProc returned null");
    report.Result("output slots", faults);
    return;
  }
  setSoRtn(kOutChar, marker(1), proc);  // before VwLocalUp: replaced by the defaults
  HostFile file{};
  LocalRecord* local = nullptr;
  localUp(&file, &local, proc);
  for (size_t i = 0; i < kOutputSlotCount; ++i) {
    // Slot 1 held marker(1) until VwLocalUp, so this also proves that the defaults overwrite what
    // was set earlier.
    faults.Expect(RawSlot(proc, i) == noOp,
                  "after VwLocalUp slot " + std::to_string(i + 1) + " is not the no-op routine");
  }

  // Turns the runs into a lookup by slot: {31, 113, 1} sets index 30 to 113.
  int idOfSlot[kOutputSlotCount] = {};
  for (const SlotRun& run : kSlotRuns) {
    for (int k = 0; k < run.count; ++k) idOfSlot[run.firstSlot - 1 + k] = run.firstId + k;
  }
  // All ids are stored before any slot is read, so an id that lands in another id's slot shows up
  // in the loop below.
  for (int id = 1; id <= kOutputSlotCount; ++id) {
    void* result = setSoRtn(static_cast<uint32_t>(id), marker(id), proc);
    faults.Expect(result == marker(id),
                  "VwSetSoRtn(" + std::to_string(id) + ") returned " + Hex(result));
  }
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) {
    const int id = idOfSlot[slot - 1];
    faults.Expect(RawSlot(proc, static_cast<size_t>(slot - 1)) == marker(id),
                  "slot " + std::to_string(slot) + " holds " +
                      Hex(RawSlot(proc, static_cast<size_t>(slot - 1))) + ", expected id " +
                      std::to_string(id));
  }

  // Taken while the slots hold markers 1 to 114. marker(999) is none of these, so storing it in
  // any slot would change the record.
  std::vector<uint8_t> before(kProcRecordSize);
  std::memcpy(before.data(), proc, kProcRecordSize);
  // The edges of the range: 0 and 115 lie just outside it, 0xFF80 is negative when read as a
  // signed 16-bit number, and 0x00010000 is 0 in its low 16 bits.
  for (uint32_t id : {0u, 115u, 0xFFFFu, 0x0000FF80u, 0x00010000u}) {
    void* result = setSoRtn(id, marker(999), proc);
    faults.Expect(result == marker(999),
                  "VwSetSoRtn(" + Hex(id) + ") did not return the routine it was given");
  }
  faults.Expect(std::memcmp(before.data(), proc, kProcRecordSize) == 0,
                "an id outside 1-114 stored something");
  // The left side of && runs first, so the slot is read after the store. The low 16 bits of
  // 0x00050001 are 1, and id 1 belongs to slot 1, index 0.
  faults.Expect(
      setSoRtn(0x00050001u, marker(500), proc) == marker(500) && RawSlot(proc, 0) == marker(500),
      "id 0x00050001 does not count as id 1");
  // Id 113 belongs to slot 31, index 30. The returned value is the routine actually stored, not
  // the null that was passed.
  faults.Expect(setSoRtn(113, nullptr, proc) == noOp && RawSlot(proc, 30) == noOp,
                "a null routine for id 113 does not store and return the no-op routine");

  HostFile* out = nullptr;
  // Ends the first VwLocalUp before the second begins, so each LocalRecord gets its own
  // VwLocalDown.
  if (local != nullptr) localDown(local, &out);
  localUp(&file, &local, proc);
  size_t reset = 0;
  // Each comparison adds 1 or 0. The slots hold markers from the steps above, apart from slot 31,
  // so reaching the full count needs a real reset.
  for (size_t i = 0; i < kOutputSlotCount; ++i) reset += RawSlot(proc, i) == noOp;
  faults.Expect(reset == kOutputSlotCount, "a second VwLocalUp did not reset every slot");
  if (local != nullptr) localDown(local, &out);
  freeProc(proc);
  report.Result("output slots: 114 ids in slot order at offset 2488, defaults, out-of-range ids",
                faults);
}

// Has nothing to do: its start and its end are what make the loader call the library.
DWORD WINAPI IdleThread(LPVOID) { return 0; }

// The library entry point: the loader called it for the process attach
// (LoadLibrary succeeded) and calls it for every thread that starts and ends;
// called directly with the thread reasons it answers 1, and the filter works
// as before.
void CheckEntryPoint(HMODULE filter, Report& report) {
  Faults faults;
  HANDLE thread = CreateThread(nullptr, 0, &IdleThread, nullptr, 0, nullptr);
  faults.Expect(thread != nullptr, "CreateThread failed: " + LastErrorText());
  if (thread != nullptr) {
    // The loader calls the entry point on the new thread, so one that blocks there would keep the
    // thread alive past these 10 seconds.
    faults.Expect(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0,
                  "a thread did not end while the library was loaded");
    CloseHandle(thread);
  }
  // A module handle is the address at which the image is mapped, so its headers can be read
  // straight from memory.
  const auto* base = reinterpret_cast<const uint8_t*>(filter);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  faults.Expect(nt->Signature == IMAGE_NT_SIGNATURE &&
                    nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC,
                "the module is not a 32-bit PE image");
  faults.Expect((nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0,
                "the module is not flagged as a DLL");
  // An offset from the start of the image, not an address; zero means that there is no entry point
  // to call.
  const DWORD entry = nt->OptionalHeader.AddressOfEntryPoint;
  faults.Expect(entry != 0, "the library has no entry point");
  if (entry != 0) {
    using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto call = reinterpret_cast<EntryPoint>(reinterpret_cast<uintptr_t>(base) + entry);
    // Only the thread reasons are repeated by hand. The process reasons would run the library's
    // startup or cleanup a second time while it is in use.
    for (DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}}) {
      const BOOL result = call(reinterpret_cast<HINSTANCE>(filter), reason, nullptr);
      // The answer must be exactly 1; another non-zero value is reported too.
      faults.Expect(result == 1, "the entry point answered " + std::to_string(result) +
                                     " for reason " + std::to_string(reason));
    }
  }
  auto getInfo = As<uint32_t(JW_CALL*)(void*, uint32_t)>(Proc(filter, "VwGetInfo"));
  uint8_t size[2] = {};
  // The item is 2 bytes, low byte first, and 80 fits in the first.
  faults.Expect(getInfo(size, kInfoSaveAreaSize) == 1 && size[0] == 80,
                "VwGetInfo no longer works after the thread calls");
  report.Result("library entry point: process attach, thread attach and detach answer 1", faults);
}

}  // namespace

// The filter must stay loaded until this returns, since the checks call straight into it.
// CheckExports runs before the groups that take their routines by name, so an export fault is
// reported ahead of what follows from it.
void RunInterfaceChecks(HMODULE filter, Report& report) {
  CheckEntryPoint(filter, report);
  CheckExports(filter, report);
  CheckEntryTable(filter, report);
  CheckInformationItems(filter, report);
  CheckNoOpNames(filter, report);
  CheckGlobalMemory(filter, report);
  CheckOutputSlots(filter, report);
}

}  // namespace jwwin
