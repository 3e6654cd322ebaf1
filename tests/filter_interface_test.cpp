// The filter interface as a host sees it: the entry table, the information
// items, the record operations and the output routine table. Slots are read
// through the byte position that VwGetInfo item 2 reports, the way a host
// would find them, so that a wrong position and a wrong slot order both show.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filter/output.h"
#include "filter/proc_record.h"
#include "jwfilter.h"
#include "memory/global_memory.h"

namespace {

// Filled into buffers before a call, so that a byte the call leaves alone still reads 0xCC
// afterwards and a write past the expected end shows.
constexpr uint8_t kGuardByte = 0xCC;

// Makes recognisable pointers such as 0xA5A50003 for i = 3. They point at nothing usable and are
// only stored and compared, never followed.
void* Guard(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0xA5A50000u + i)); }

// Turns a routine's address into the void* form that the entry table and the output slots hold, so
// that the two can be compared directly.
template <typename Fn>
void* Addr(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

// Reads a two-byte item low byte first: the bytes 0x90 0x01 give 0x0190, or 400. The zeroed buffer
// makes an item that writes nothing come back as 0, next to the failure recorded here.
uint16_t InfoWord(uint32_t item) {
  uint8_t buffer[4] = {};
  EXPECT_EQ(VwGetInfo(buffer, item), 1u) << "item " << item;
  return static_cast<uint16_t>(buffer[0] | buffer[1] << 8);
}

// The output slots of a record, found where item 2 says they begin.
void* SlotAt(const ProcRecord* proc, int slot) {
  // Slots count from 1, so slot 1 sits exactly at the reported position and slot 5 lies four
  // pointers behind it. Copying the bytes out needs no assumption about alignment or the member's
  // declared type.
  void* value = nullptr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
  std::memcpy(&value, bytes + InfoWord(kInfoSlotsOffset) + (slot - 1) * sizeof(void*),
              sizeof value);
  return value;
}

// Takes a snapshot of the whole record, padding included, so that two snapshots compare equal only
// if no byte of the record changed in between.
std::vector<uint8_t> Bytes(const ProcRecord* proc) {
  const auto* p = reinterpret_cast<const uint8_t*>(proc);
  return std::vector<uint8_t>(p, p + sizeof(ProcRecord));
}

// Byte ranges [first, last] in which two snapshots of a record differ.
std::vector<std::pair<size_t, size_t>> Changes(const std::vector<uint8_t>& before,
                                               const std::vector<uint8_t>& after) {
  // Neighbouring differing bytes are merged: differences at 8, 9, 10 and 20 give {8, 10} and {20,
  // 20}. A newly stored pointer may share some bytes with the old one and so yield several ranges,
  // which is why callers check the bounds of every range and not their number. Both snapshots must
  // have the same length.
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (!out.empty() && out.back().second + 1 == i) {
      out.back().second = i;
    } else {
      out.emplace_back(i, i);
    }
  }
  return out;
}

// The slot order of the routine table, written out from the id ranges that
// the host relies on; returns the id held by every slot 1..114.
std::array<int, kOutputSlotCount + 1> IdOfSlot() {
  struct Range {
    int first, last;
  };
  // Read from left to right this fills the slots in turn: ids 1 to 30 take slots 1 to 30, id 113
  // takes slot 31, ids 109 to 112 take slots 32 to 35, ids 31 to 35 take slots 36 to 40, id 104
  // takes slot 41, and so on up to id 108 in slot 114.
  constexpr Range kOrder[] = {{1, 30},  {113, 113}, {109, 112}, {31, 35},  {104, 104},
                              {36, 75}, {114, 114}, {76, 103},  {105, 108}};
  std::array<int, kOutputSlotCount + 1> ids{};
  int slot = 1;
  for (const Range& r : kOrder) {
    for (int id = r.first; id <= r.last; ++id) ids[slot++] = id;
  }
  // After the last id the counter stands one past the last slot, at 115. Any other value means
  // that the ranges above no longer cover the table. Element 0 is unused and stays 0.
  EXPECT_EQ(slot, kOutputSlotCount + 1);
  return ids;
}

// Distinct, never-called routine addresses, one per id.
uint8_t gMarkers[kOutputSlotCount + 1];
// Gives the address of one byte of the array, so different ids can never share a marker. Element 0
// belongs to no valid id and serves as a spare routine address.
void* Marker(int id) { return &gMarkers[id]; }

// A host file object that is never called by the record operations.
HostFile MakeFile() { return HostFile{Guard(1), nullptr, Guard(3), nullptr, Guard(5)}; }

// One document record after VwAllocProc and VwLocalUp, freed at the end.
struct Document {
  // Lives as long as the records do, because the local record keeps a pointer to this very object.
  HostFile file = MakeFile();
  ProcRecord* proc = nullptr;
  LocalRecord* local = nullptr;
  // A constructor cannot hold a fatal assertion, so a failed allocation just leaves proc null;
  // tests check that before they use the record.
  Document() {
    proc = VwAllocProc();
    if (proc != nullptr) VwLocalUp(&file, &local, proc);
  }
  // Releases the local record first and the document record second. A test that has already called
  // VwLocalDown must set local to null, or the record would be released twice.
  ~Document() {
    HostFile* back = nullptr;
    if (local != nullptr) VwLocalDown(local, &back);
    if (proc != nullptr) VwFreeProc(proc);
  }
  // A copy would hold the same two pointers, and both destructors would then free them.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
};

// The result contains only letters and digits, so it can also form part of a parameterised test's
// name, where GoogleTest accepts nothing but those and the underscore.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
  return text;
}

// Asks for version 22, which fills the whole table, and returns slot 15 (index 14), the routine
// that stands in for unregistered output routines.
void* NoOpOfTable() {
  void* table[22] = {};
  VwGetRtns(table, 22);
  return table[14];
}

// --- entry table -------------------------------------------------------------

struct RtnsCase {
  // Passed to VwGetRtns as it stands, upper half included, since some cases test that the upper
  // half is ignored.
  uint32_t version;
  int written;  // slots written: 18, 19 or 22
};

// GoogleTest finds this overload by itself and prints the version in failure messages in place of
// a dump of the struct's bytes.
void PrintTo(const RtnsCase& c, std::ostream* os) { *os << Hex(c.version); }

class EntryTableTest : public ::testing::TestWithParam<RtnsCase> {};

// Prefills the table with guards, lets VwGetRtns write, then checks both sides of the boundary.
// For version 21, slots 1 to 19 must hold the expected entries and slots 20 to 26 must still hold
// Guard(19) to Guard(25).
TEST_P(EntryTableTest, WritesTheSlotsOfTheVersionAndNoOthers) {
  const RtnsCase c = GetParam();
  constexpr int kTable = 26;  // 22 slots and four guards behind them
  void* table[kTable];
  // The guards are not null, so a slot that was written with null can be told from one that was
  // not written at all.
  for (int i = 0; i < kTable; ++i) table[i] = Guard(i);
  VwGetRtns(table, c.version);

  // The no-op is taken from slot 15 and then expected again in slots 18 and 19. Tying it to
  // VwDoSpecial keeps the check from accepting just any routine that happens to be repeated.
  void* noOp = table[14];
  ASSERT_NE(noOp, nullptr);
  EXPECT_EQ(noOp, Addr(&VwDoSpecial));
  const void* expected[22] = {Addr(&VwStreamOpen),
                              Addr(&VwStreamSection),
                              Addr(&VwStreamRead),
                              Addr(&VwStreamTell),
                              Addr(&VwStreamSeek),
                              Addr(&VwGetInfo),
                              Addr(&VwGetData),
                              Addr(&VwSetData),
                              Addr(&VwLocalUp),
                              Addr(&VwLocalDown),
                              Addr(&VwAllocProc),
                              Addr(&VwFreeProc),
                              Addr(&VwSetUser),
                              Addr(&VwSetSoRtn),
                              noOp,
                              nullptr,
                              nullptr,
                              noOp,
                              noOp,
                              nullptr,
                              nullptr,
                              nullptr};
  // The guard behind slot n was stored at index n - 1, hence the shift by one on both sides of the
  // comparison.
  for (int slot = 1; slot <= kTable; ++slot) {
    const void* want = slot <= c.written ? expected[slot - 1] : Guard(slot - 1);
    EXPECT_EQ(table[slot - 1], want) << "slot " << slot << ", version 0x" << std::hex << c.version;
  }
}

// The steps lie at 19 and 22: a lower version still gets 18 slots, 19 to 21 get 19, and anything
// from 22 up gets 22. In 0x00010012 the low half is 0x12, which is 18, so 18 slots are written.
INSTANTIATE_TEST_SUITE_P(Versions, EntryTableTest,
                         ::testing::Values(RtnsCase{0, 18}, RtnsCase{18, 18}, RtnsCase{19, 19},
                                           RtnsCase{21, 19}, RtnsCase{22, 22}, RtnsCase{0xFFFF, 22},
                                           // only the low 16 bits count
                                           RtnsCase{0x00010012, 18}, RtnsCase{0xFFFF0013, 19},
                                           RtnsCase{0x7FFF0016, 22}, RtnsCase{0x00010000, 18},
                                           // unsigned comparison: 0x8000 is not negative
                                           RtnsCase{0x8000, 22}),
                         [](const auto& param) { return "Version" + Hex(param.param.version); });

// --- information items -----------------------------------------------------

struct InfoCase {
  uint32_t item;
  std::vector<uint8_t> bytes;  // exactly what must be written
};

// Low byte first: 440 is 0x01B8 and becomes 0xB8, 0x01.
std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

void PrintTo(const InfoCase& c, std::ostream* os) { *os << Hex(c.item); }

class InfoItemTest : public ::testing::TestWithParam<InfoCase> {};

// Checks content and length together: the leading bytes must equal the item's, and the rest of the
// 32 must still be guards. An item that wrote four bytes where two are due would fail at byte 2.
TEST_P(InfoItemTest, WritesExactlyTheItemsBytes) {
  const InfoCase& c = GetParam();
  uint8_t buffer[32];
  std::memset(buffer, kGuardByte, sizeof buffer);
  EXPECT_EQ(VwGetInfo(buffer, c.item), 1u);
  for (size_t i = 0; i < sizeof buffer; ++i) {
    const uint8_t want = i < c.bytes.size() ? c.bytes[i] : kGuardByte;
    EXPECT_EQ(buffer[i], want) << "byte " << i << " of item 0x" << std::hex << c.item;
  }
}

// The build date and time have no fixed bytes and are tested by their form further down. Item 12
// is the number 0x12345678 stored low byte first.
INSTANTIATE_TEST_SUITE_P(
    Items, InfoItemTest,
    ::testing::Values(InfoCase{1, Le16(80)},
                      InfoCase{2, Le16(static_cast<uint16_t>(offsetof(ProcRecord, outputSlots)))},
                      InfoCase{3, Le16(0)}, InfoCase{4, Le16(400)}, InfoCase{5, Le16(440)},
                      InfoCase{6, Le16(3)},
                      InfoCase{7, {0x2A, 0x04, 0x2D, 0x04, 0x37, 0x04}},  // 1066 1069 1079
                      InfoCase{10, Le16(0)}, InfoCase{11, Le16(0)},
                      InfoCase{12, {0x78, 0x56, 0x34, 0x12}}, InfoCase{13, {0, 0, 0, 0}},
                      // an item counts by its low 16 bits alone
                      InfoCase{0x00010001, Le16(80)}, InfoCase{0xFFFF0004, Le16(400)},
                      InfoCase{0x8000000C, {0x78, 0x56, 0x34, 0x12}}),
    [](const auto& param) { return "Item" + Hex(param.param.item); });

// The values surround the known range and repeat it with upper bits set: 0x0001000E has the low
// half 14 and must be refused just as plain 14 is.
TEST(InfoItems, UnknownItemsReturnZeroAndWriteNothing) {
  for (uint32_t item : {0u, 14u, 15u, 0xFFFFu, 0x00010000u, 0x0001000Eu, 0xFFFF0000u}) {
    uint8_t buffer[32];
    std::memset(buffer, kGuardByte, sizeof buffer);
    EXPECT_EQ(VwGetInfo(buffer, item), 0u) << std::hex << item;
    for (uint8_t b : buffer) ASSERT_EQ(b, kGuardByte) << "item 0x" << std::hex << item;
  }
}

// The value changes with the build, so only its form is checked: three letters of a month, a
// space, a day of two characters, a space and a four-digit year, 11 characters in all.
TEST(InfoItems, BuildDateIsMonthDayYearWithItsNulAndNothingBeyond) {
  char buffer[20];
  std::memset(buffer, kGuardByte, sizeof buffer);
  ASSERT_EQ(VwGetInfo(buffer, kInfoBuildDate), 1u);
  const std::string date(buffer, 11);
  EXPECT_EQ(buffer[11], '\0');
  for (size_t i = 12; i < sizeof buffer; ++i) EXPECT_EQ(uint8_t(buffer[i]), kGuardByte);
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // A month name begins at a multiple of 3 in this string. "Feb" is found at 3 and passes, while
  // "anF" is found at 1 and fails although it is a substring.
  const size_t m = months.find(date.substr(0, 3));
  EXPECT_TRUE(m != std::string::npos && m % 3 == 0) << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[6], ' ');
  // the day: " 1" to " 9", then "10" to "31"
  const bool singleDigit = date[4] == ' ' && date[5] >= '1' && date[5] <= '9';
  // Both digits are checked first and the number after that: "31" passes, "39" has valid digits
  // but exceeds 31, and "07" fails because a day below 10 is padded with a space.
  const bool twoDigits = date[4] >= '1' && date[4] <= '3' && date[5] >= '0' && date[5] <= '9' &&
                         (date[4] - '0') * 10 + (date[5] - '0') <= 31;
  EXPECT_TRUE(singleDigit || twoDigits) << date;
  for (int i = 7; i < 11; ++i) EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
}

TEST(InfoItems, BuildTimeIsHoursMinutesSecondsWithItsNulAndNothingBeyond) {
  char buffer[16];
  std::memset(buffer, kGuardByte, sizeof buffer);
  ASSERT_EQ(VwGetInfo(buffer, kInfoBuildTime), 1u);
  const std::string time(buffer, 8);
  EXPECT_EQ(buffer[8], '\0');
  for (size_t i = 9; i < sizeof buffer; ++i) EXPECT_EQ(uint8_t(buffer[i]), kGuardByte);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  // Reads two digits as a number and records a failure if either is not a digit. For "23:05:59",
  // two(3) gives 5.
  auto two = [&](int at) {
    EXPECT_TRUE(time[at] >= '0' && time[at] <= '9' && time[at + 1] >= '0' && time[at + 1] <= '9')
        << time;
    return (time[at] - '0') * 10 + (time[at + 1] - '0');
  };
  EXPECT_LE(two(0), 23) << time;
  EXPECT_LE(two(3), 59) << time;
  EXPECT_LE(two(6), 59) << time;
}

// --- record layout -----------------------------------------------------------

TEST(RecordLayout, ReportedPositionsMatchTheRecord) {
  // The size is known in three places: the reported item, the struct and the constant. A host
  // sizes its buffer by the first while the filter copies by its own idea of it, so the three must
  // stay equal.
  EXPECT_EQ(InfoWord(kInfoSaveAreaSize), sizeof(jw::SaveArea));
  EXPECT_EQ(InfoWord(kInfoSaveAreaSize), kSaveAreaSize);
  EXPECT_EQ(offsetof(ProcRecord, save), 0u);
  EXPECT_EQ(InfoWord(kInfoSlotsOffset), offsetof(ProcRecord, outputSlots));
  EXPECT_EQ(sizeof(ProcRecord::outputSlots) / sizeof(void*), size_t{kOutputSlotCount});
  // the slots end before the host words and the handle
  EXPECT_LE(offsetof(ProcRecord, outputSlots) + kOutputSlotCount * sizeof(void*),
            offsetof(ProcRecord, userWord1));
#if UINTPTR_MAX == 0xFFFFFFFFu
  // With pointers of four bytes the 114 slots take 456 bytes and end at 2944, which leaves 16
  // bytes of the record behind them. Other pointer sizes give other numbers, so these are checked
  // in 32-bit builds only.
  EXPECT_EQ(InfoWord(kInfoSlotsOffset), 2488);
  EXPECT_EQ(sizeof(ProcRecord), 2960u);
#endif
}

TEST(RecordLayout, SaveAreaIsTheFirstEightyBytesOfTheRecord) {
  Document doc;
  ASSERT_NE(doc.proc, nullptr);
  uint8_t pattern[kSaveAreaSize];
  // Gives 0x80 to 0xCF, no two alike and none zero, so a byte that is missing or misplaced cannot
  // go unnoticed.
  for (int i = 0; i < kSaveAreaSize; ++i) pattern[i] = static_cast<uint8_t>(0x80 + i);
  const auto before = Bytes(doc.proc);
  VwSetData(pattern, doc.proc);
  const auto after = Bytes(doc.proc);
  EXPECT_EQ(std::memcmp(after.data(), pattern, kSaveAreaSize), 0);
  EXPECT_TRUE(
      std::equal(before.begin() + kSaveAreaSize, before.end(), after.begin() + kSaveAreaSize))
      << "VwSetData wrote beyond the save area";
}

// --- record operations -----------------------------------------------------

TEST(Records, NewRecordIsZeroApartFromItsHandle) {
  ProcRecord* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  const auto bytes = Bytes(proc);
  const size_t handleAt = offsetof(ProcRecord, memHandle);
  // The whole record is walked byte by byte, so any padding must be zero as well. The handle is
  // the one exception, because VwFreeProc needs it to release the record.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= handleAt && i < handleAt + sizeof(jw::MemHandle)) continue;
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_NE(proc->memHandle, nullptr);

  // Sixteen guard bytes behind the save area show whether VwGetData writes more than 80.
  uint8_t out[kSaveAreaSize + 16];
  std::memset(out, kGuardByte, sizeof out);
  VwGetData(out, proc);
  for (int i = 0; i < kSaveAreaSize; ++i) EXPECT_EQ(out[i], 0) << "byte " << i;
  for (size_t i = kSaveAreaSize; i < sizeof out; ++i) EXPECT_EQ(out[i], kGuardByte);
  VwFreeProc(proc);
}

TEST(Records, SetDataThenGetDataGivesBackAllEightyBytes) {
  Document doc;
  ASSERT_NE(doc.proc, nullptr);
  // exactly 80 bytes on the heap, so that a copy of more is caught
  std::vector<uint8_t> in(kSaveAreaSize), out(kSaveAreaSize, kGuardByte);
  // Runs from 255 down to 18 in steps of 3, so no value repeats and none is zero.
  for (int i = 0; i < kSaveAreaSize; ++i) in[i] = static_cast<uint8_t>(255 - 3 * i);
  VwSetData(in.data(), doc.proc);
  VwGetData(out.data(), doc.proc);
  EXPECT_EQ(out, in);  // reserved bytes at the end included

  // a second record receives the same position unchanged
  Document other;
  ASSERT_NE(other.proc, nullptr);
  // Feeds what came out of the first record into the second, as a host does when it restores a
  // saved position, and expects the bytes to survive both trips.
  VwSetData(out.data(), other.proc);
  std::vector<uint8_t> copy(kSaveAreaSize);
  VwGetData(copy.data(), other.proc);
  EXPECT_EQ(copy, in);
}

TEST(Records, LocalDownHandsBackTheFileBothWays) {
  ProcRecord* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  HostFile file = MakeFile();
  LocalRecord* local = nullptr;
  VwLocalUp(&file, &local, proc);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->hostFile, &file);
  // Starts as something other than the expected file, so the check below proves that VwLocalDown
  // really stored through the pointer as well as returning the value.
  HostFile* stored = reinterpret_cast<HostFile*>(Guard(9));
  EXPECT_EQ(VwLocalDown(local, &stored), &file);
  EXPECT_EQ(stored, &file);
  VwFreeProc(proc);
}

TEST(Records, LocalDownLeavesTheProcRecordAlone) {
  Document doc;
  ASSERT_NE(doc.local, nullptr);
  const auto before = Bytes(doc.proc);
  HostFile* back = nullptr;
  VwLocalDown(doc.local, &back);
  // The local record is gone by now; without this the destructor of doc would release it a second
  // time.
  doc.local = nullptr;
  EXPECT_EQ(Bytes(doc.proc), before);
}

TEST(Records, FreeProcWithoutHandleDoesNothing) {
  // Not from VwAllocProc: freeing it would be caught by the address sanitizer.
  std::vector<uint8_t> fake(sizeof(ProcRecord) + alignof(ProcRecord), 0);
  // The vector is larger than a record by one alignment unit, so std::align can move the start
  // forward to an aligned address and still have room for the whole record.
  void* raw = fake.data();
  size_t space = fake.size();
  auto* proc =
      static_cast<ProcRecord*>(std::align(alignof(ProcRecord), sizeof(ProcRecord), raw, space));
  ASSERT_NE(proc, nullptr);
  // A pattern in every byte makes any write by VwFreeProc visible. The null handle set next is
  // what tells it that there is nothing to release.
  std::memset(static_cast<void*>(proc), 0x5A, sizeof(ProcRecord));
  proc->memHandle = nullptr;
  const auto before = Bytes(proc);
  VwFreeProc(proc);
  EXPECT_EQ(Bytes(proc), before);
}

TEST(Records, AllocProcReturnsNullWhenMemoryFails) {
  // Arms exactly one failure. Had the first VwAllocProc not used it up, the second would fail in
  // its place and the test would notice.
  jw::MemFailNextAllocations(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  // the failure was one allocation only
  ProcRecord* proc = VwAllocProc();
  EXPECT_NE(proc, nullptr);
  if (proc != nullptr) VwFreeProc(proc);
}

TEST(Records, LocalUpStoresNullWhenMemoryFailsAndStillInstallsDefaults) {
  ProcRecord* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  // Puts a marker in every slot, so that finding the no-op later proves that VwLocalUp replaced
  // it.
  for (int id = 1; id <= kOutputSlotCount; ++id) VwSetSoRtn(id, Marker(id), proc);
  HostFile file = MakeFile();
  // Not null at the start, since the test must see null being stored and not merely left there.
  LocalRecord* local = reinterpret_cast<LocalRecord*>(Guard(7));
  // Armed only after the document record exists, so the failure hits the allocation made inside
  // VwLocalUp.
  jw::MemFailNextAllocations(1);
  VwLocalUp(&file, &local, proc);
  EXPECT_EQ(local, nullptr);
  void* noOp = NoOpOfTable();
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) {
    EXPECT_EQ(SlotAt(proc, slot), noOp) << "slot " << slot;
  }
  // There is no local record to give back here, so only the document record is freed.
  VwFreeProc(proc);
}

TEST(Records, SetUserWordsComeBackLastAndInOrder) {
  Document doc;
  ASSERT_NE(doc.proc, nullptr);
  struct Seen {
    uint32_t ch = 0;
    uintptr_t w1 = 0, w2 = 0;
  };
  // A lambda converts to a plain function pointer only if it captures nothing, so the arguments it
  // receives have to go to a static object.
  static Seen seen;
  OutCharFn onChar = [](uint32_t ch, uintptr_t w1, uintptr_t w2) { seen = {ch, w1, w2}; };
  VwSetSoRtn(kOutChar, Addr(onChar), doc.proc);
  // Two unlike values show a swap of the words. The second is a real address, so a word cut to 32
  // bits would show wherever addresses need more than that.
  const uintptr_t word1 = static_cast<uintptr_t>(0x89ABCDEFu);
  const auto word2 = reinterpret_cast<uintptr_t>(&doc);
  VwSetUser(word1, word2, doc.proc);
  jw::OutChar(doc.proc, 'Q');
  EXPECT_EQ(seen.ch, uint32_t{'Q'});
  EXPECT_EQ(seen.w1, word1);
  EXPECT_EQ(seen.w2, word2);
}

// --- output routine table ---------------------------------------------------

TEST(OutputSlots, ZeroInANewRecordAndNoOpAfterLocalUp) {
  ProcRecord* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) ASSERT_EQ(SlotAt(proc, slot), nullptr);
  HostFile file = MakeFile();
  LocalRecord* local = nullptr;
  // Taken after VwAllocProc and before VwLocalUp, so the differences found below are those made by
  // VwLocalUp alone.
  const auto before = Bytes(proc);
  VwLocalUp(&file, &local, proc);
  void* noOp = NoOpOfTable();
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) {
    EXPECT_EQ(SlotAt(proc, slot), noOp) << "slot " << slot;
  }
  // nothing but the slots changed
  const size_t first = InfoWord(kInfoSlotsOffset);
  // The ranges are inclusive at both ends, so the last changed byte must lie strictly below the
  // end of the slots.
  for (auto [lo, hi] : Changes(before, Bytes(proc))) {
    EXPECT_GE(lo, first);
    EXPECT_LT(hi, first + kOutputSlotCount * sizeof(void*));
  }
  HostFile* back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(proc);
}

TEST(OutputSlots, EveryIdLandsInItsSlot) {
  Document doc;
  ASSERT_NE(doc.proc, nullptr);
  // Registers all ids first and looks at the slots only afterwards, so an id that lands in
  // another's slot overwrites it, or is overwritten, and shows as a wrong marker. The returned
  // pointer must be the routine just stored.
  for (int id = 1; id <= kOutputSlotCount; ++id) {
    EXPECT_EQ(VwSetSoRtn(id, Marker(id), doc.proc), Marker(id));
  }
  const auto ids = IdOfSlot();
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) {
    EXPECT_EQ(SlotAt(doc.proc, slot), Marker(ids[slot])) << "slot " << slot;
  }
}

TEST(OutputSlots, IdsAtTheEdgesOfTheOrder) {
  // id, slot
  constexpr std::pair<int, int> kCases[] = {
      {1, 1},   {30, 30}, {113, 31}, {109, 32}, {112, 35},  {31, 36},   {35, 40},  {104, 41},
      {36, 42}, {75, 81}, {114, 82}, {76, 83},  {103, 110}, {105, 111}, {108, 114}};
  // Each pair is checked on a record of its own, so that a slot filled for an earlier id cannot
  // hide a stray write.
  for (auto [id, slot] : kCases) {
    Document doc;
    ASSERT_NE(doc.proc, nullptr);
    const auto before = Bytes(doc.proc);
    VwSetSoRtn(id, Marker(id), doc.proc);
    EXPECT_EQ(SlotAt(doc.proc, slot), Marker(id)) << "id " << id;
    // one slot written, nothing else
    const size_t at = InfoWord(kInfoSlotsOffset) + (slot - 1) * sizeof(void*);
    for (auto [lo, hi] : Changes(before, Bytes(doc.proc))) {
      EXPECT_GE(lo, at) << "id " << id;
      EXPECT_LT(hi, at + sizeof(void*)) << "id " << id;
    }
  }
}

// One call of VwSetSoRtn. The id is passed at its full 32 bits, and slot says where the routine
// must turn up.
struct SetSoRtnCase {
  uint32_t id;
  bool nullRoutine;
  int slot;  // slot written, 0 for none
};

void PrintTo(const SetSoRtnCase& c, std::ostream* os) { *os << Hex(c.id); }

class SetSoRtnTest : public ::testing::TestWithParam<SetSoRtnCase> {};

TEST_P(SetSoRtnTest, ResultAndStoredSlot) {
  const SetSoRtnCase c = GetParam();
  Document doc;
  ASSERT_NE(doc.proc, nullptr);
  void* noOp = NoOpOfTable();
  // something other than the default in every slot, so that a stored no-op shows
  for (int id = 1; id <= kOutputSlotCount; ++id) VwSetSoRtn(id, Marker(id), doc.proc);
  const auto before = Bytes(doc.proc);
  // The spare marker is in no slot beforehand, so storing it anywhere changes at least one byte.
  void* routine = c.nullRoutine ? nullptr : Addr(&gMarkers[0]);
  // The result does not depend on the id: even for an id that is refused, a null routine comes
  // back as the no-op and any other routine as itself.
  void* expected = c.nullRoutine ? noOp : routine;
  EXPECT_EQ(VwSetSoRtn(c.id, routine, doc.proc), expected);
  const auto changes = Changes(before, Bytes(doc.proc));
  // For a refused id the whole record must be unchanged, not just the slots.
  if (c.slot == 0) {
    EXPECT_TRUE(changes.empty()) << "id 0x" << std::hex << c.id << " was stored";
  } else {
    EXPECT_EQ(SlotAt(doc.proc, c.slot), expected);
    const size_t at = InfoWord(kInfoSlotsOffset) + (c.slot - 1) * sizeof(void*);
    for (auto [lo, hi] : changes) {
      EXPECT_GE(lo, at);
      EXPECT_LT(hi, at + sizeof(void*));
    }
  }
}

// The upper half of the id is dropped before the range check: 0xFFFF0071 becomes 0x71, which is
// 113, and lands in slot 31, while 0x00010000 becomes 0 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, SetSoRtnTest,
    ::testing::Values(SetSoRtnCase{0, false, 0}, SetSoRtnCase{115, false, 0},
                      SetSoRtnCase{0xFFFF, false, 0},      // -1
                      SetSoRtnCase{0x8001, false, 0},      // negative as 16 bits
                      SetSoRtnCase{0x00010000, false, 0},  // low half 0
                      SetSoRtnCase{0x00010001, false, 1},  // upper bits ignored
                      SetSoRtnCase{0xFFFF0071, false, 31}, SetSoRtnCase{114, false, 82},
                      SetSoRtnCase{5, true, 5},  // null becomes the no-op
                      SetSoRtnCase{108, true, 114}, SetSoRtnCase{0, true, 0},
                      SetSoRtnCase{115, true, 0}, SetSoRtnCase{0xFFFF, true, 0}),
    [](const auto& param) {
      // Ids 0, 115 and 0xFFFF occur both with and without a routine. The suffix keeps their names
      // apart, as GoogleTest demands unique names within a suite.
      return "Id" + Hex(param.param.id) + (param.param.nullRoutine ? "NullRoutine" : "");
    });

TEST(OutputSlots, LocalUpReplacesEarlierRoutinesAndLaterOnesStay) {
  ProcRecord* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  for (int id = 1; id <= kOutputSlotCount; ++id) VwSetSoRtn(id, Marker(id), proc);
  HostFile file = MakeFile();
  LocalRecord* local = nullptr;
  VwLocalUp(&file, &local, proc);
  void* noOp = NoOpOfTable();
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) {
    EXPECT_EQ(SlotAt(proc, slot), noOp) << "slot " << slot;
  }
  // Registered after VwLocalUp, as a host has to do it: whatever was registered earlier has just
  // been replaced by the no-op.
  VwSetSoRtn(kOutBreak, Marker(kOutBreak), proc);
  VwSetSoRtn(113, Marker(113), proc);
  EXPECT_EQ(SlotAt(proc, 5), Marker(kOutBreak));
  EXPECT_EQ(SlotAt(proc, 31), Marker(113));
  // registering again replaces
  VwSetSoRtn(113, Marker(1), proc);
  EXPECT_EQ(SlotAt(proc, 31), Marker(1));
  // a second VwLocalUp resets the slots again
  LocalRecord* second = nullptr;
  // The first local record is still alive at this point. A document record may thus have two of
  // them, separate objects that must each be given back through VwLocalDown.
  VwLocalUp(&file, &second, proc);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, local);
  for (int slot = 1; slot <= kOutputSlotCount; ++slot) {
    EXPECT_EQ(SlotAt(proc, slot), noOp) << "slot " << slot;
  }
  HostFile* back = nullptr;
  EXPECT_EQ(VwLocalDown(second, &back), &file);
  VwLocalDown(local, &back);
  VwFreeProc(proc);
}

TEST(OutputSlots, CallsOfUnregisteredIdsChangeNothing) {
  // Every routine the filter calls, through the default no-op: under Clang's
  // function-type sanitizer this also proves that the no-op may stand for
  // routines of any argument list.
  Document doc;
  ASSERT_NE(doc.proc, nullptr);
  // Comes before the snapshot, so that the two user words count as part of the unchanged state.
  VwSetUser(1, 2, doc.proc);
  const auto before = Bytes(doc.proc);
  const TabStopRecord stop{1, 46, 0, 720};
  jw::OutChar(doc.proc, 'A');
  jw::OutSpecialChar(doc.proc, 1);
  jw::OutCharHeight(doc.proc, 24);
  jw::OutTabStop(doc.proc, &stop);
  jw::OutBreak(doc.proc, kBreakParagraph);
  jw::OutSectionStart(doc.proc);
  jw::OutFont(doc.proc, 3);
  jw::OutParaSpacing(doc.proc, 2, 240, 60, 0);
  jw::OutFontTableStart(doc.proc);
  jw::OutFontEntry(doc.proc, 0, 0x1000, "Roman");
  jw::OutFontTableEnd(doc.proc);
  jw::OutProperty(doc.proc, kPropAttribute, 2, 1, 0);
  // With only the no-op behind the calls, neither the routines that make them nor the no-op itself
  // may leave a trace in the record.
  EXPECT_EQ(Bytes(doc.proc), before);
}

// --- the shipped library ---------------------------------------------------

class SharedLibrary : public ::testing::Test {
 protected:
  // RTLD_NOW makes an unresolved symbol fail at this point and not in the middle of a test.
  // RTLD_LOCAL keeps the library's names out of the global scope, as the test program has routines
  // of the same names linked in.
  void SetUp() override {
    handle_ = dlopen(JW_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  // GoogleTest runs this even after a fatal failure in SetUp, when there is no handle to close.
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // A fatal assertion cannot be used in a function that returns a value, so a missing name is only
  // recorded and null returned. Callers must check for null before they call the result.
  void* Symbol(const char* name) {
    void* p = dlsym(handle_, name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  void* handle_ = nullptr;
};

constexpr const char* kNoOpNames[] = {"VwDoSpecial", "VwGetSectionData", "VwSetSectionData",
                                      "VwStreamClose", "VwStreamReadRecord"};

TEST_F(SharedLibrary, FiveNoOpNamesAreOneRoutineInSlotFifteen) {
  auto getRtns = reinterpret_cast<void* (*)(void**, uint32_t)>(Symbol("VwGetRtns"));
  ASSERT_NE(getRtns, nullptr);
  void* table[22] = {};
  getRtns(table, 22);
  for (const char* name : kNoOpNames) {
    EXPECT_EQ(Symbol(name), table[14]) << name;
  }
  // Slots 18 and 19 repeat the routine of slot 15.
  EXPECT_EQ(table[17], table[14]);
  EXPECT_EQ(table[18], table[14]);
  // the entries of the table are the exported routines
  EXPECT_EQ(table[0], Symbol("VwStreamOpen"));
  EXPECT_EQ(table[5], Symbol("VwGetInfo"));
  EXPECT_EQ(table[13], Symbol("VwSetSoRtn"));
}

TEST_F(SharedLibrary, NoOpNamesIgnoreAnyArguments) {
  auto allocProc = reinterpret_cast<ProcRecord* (*)()>(Symbol("VwAllocProc"));
  auto freeProc = reinterpret_cast<void (*)(ProcRecord*)>(Symbol("VwFreeProc"));
  ASSERT_TRUE(allocProc != nullptr && freeProc != nullptr);
  // Made and freed through the library's own routines, so that the record never passes between the
  // library and the copy of the filter linked into the tests.
  ProcRecord* proc = allocProc();
  ASSERT_NE(proc, nullptr);
  const auto before = Bytes(proc);
  uint8_t buffer[64];
  std::memset(buffer, kGuardByte, sizeof buffer);
  using NoArgs = int32_t (*)();
  using Three = int32_t (*)(void*, uint32_t, ProcRecord*);
  using Six = int32_t (*)(uint32_t, uint32_t, void*, void*, uint32_t, ProcRecord*);
  // Calls the same address with none, three and six arguments. The pointers lead to the buffer and
  // the record, which are compared afterwards, so a name that did touch its arguments would be
  // found out.
  for (const char* name : kNoOpNames) {
    void* fn = Symbol(name);
    ASSERT_NE(fn, nullptr);
    reinterpret_cast<NoArgs>(fn)();
    reinterpret_cast<Three>(fn)(buffer, 80, proc);
    reinterpret_cast<Six>(fn)(0xFFFFFFFFu, 0, buffer, proc, 7, proc);
  }
  EXPECT_EQ(Bytes(proc), before);
  for (uint8_t b : buffer) ASSERT_EQ(b, kGuardByte);
  freeProc(proc);
}

TEST_F(SharedLibrary, InformationItemsMatchTheLinkedFilter) {
  auto getInfo = reinterpret_cast<uint32_t (*)(void*, uint32_t)>(Symbol("VwGetInfo"));
  ASSERT_NE(getInfo, nullptr);
  for (uint32_t item = 1; item <= 13; ++item) {
    if (item == kInfoBuildDate || item == kInfoBuildTime) continue;  // built separately
    // Both buffers start zeroed and are compared in full, so the library and the linked filter
    // must agree on the length of an item as well as on its value.
    uint8_t fromLibrary[16] = {}, fromTests[16] = {};
    EXPECT_EQ(getInfo(fromLibrary, item), 1u);
    VwGetInfo(fromTests, item);
    EXPECT_EQ(std::memcmp(fromLibrary, fromTests, sizeof fromTests), 0) << "item " << item;
  }
}

}  // namespace
