// Paragraph formats: applying a ruler block and reporting tab stops.
#include "decode/decode.h"
#include "filter/output.h"
#include "filter/proc_record.h"

namespace jw {

namespace {

// A 2-bit alignment code of the file and the value reported for it; the
// same code gives the kind of a tab stop.
constexpr uint8_t kAlignmentOfCode[4] = {JW_ALIGN_LEFT, JW_ALIGN_RIGHT, JW_ALIGN_CENTER,
                                         JW_ALIGN_JUSTIFY};
constexpr int32_t kTabKindOfCode[4] = {JW_TAB_LEFT, JW_TAB_RIGHT, JW_TAB_CENTER, JW_TAB_DECIMAL};

constexpr int32_t kTabLeaderOfCode[4] = {JW_LEADER_NONE, JW_LEADER_DOTS, JW_LEADER_LINE,
                                         JW_LEADER_NONE};

int32_t TabPosition(uint16_t word) { return int32_t{word >> 4} * 8; }

}  // namespace

void SetDefaultFormat(ProcRecord* proc) {
  ParagraphFormat& f = proc->paraFormat;
  f.alignment = JW_ALIGN_LEFT;
  f.leftIndent = 0;
  f.firstIndent = 0;
  f.rightIndent = 0;
  f.spaceBefore = 0;
  f.spaceAfter = 0;
  f.lineSpacing = 2;
  f.tabCount = 0;
  proc->appliedRuler = 0;
  proc->save.rulerIndex = 0;
}

void ApplyRuler(ProcRecord* proc) {
  const auto idx = static_cast<uint16_t>(proc->save.rulerIndex);
  int32_t from = proc->rulerFallback;
  if (idx < kRulerTableSize && proc->rulerTable[idx] != kRulerNotIndexed) {
    from = AddPos(proc->rulerBase, proc->rulerTable[idx]);
  }
  (void)SeekPos(proc, from, kOriginStart);
  CodedStream* s = &proc->rulerStream;
  if (FindBlock(proc, proc->rulerBlockType, idx, s) == -1) {
    SetDefaultFormat(proc);
    return;
  }
  proc->appliedRuler = proc->save.rulerIndex;
  if (proc->version >= 7) (void)StreamGetWord(proc, s);  // leading word
  ParagraphFormat& f = proc->paraFormat;
  f.alignment = kAlignmentOfCode[StreamGetWord(proc, s) & 3];
  f.leftIndent = static_cast<int16_t>(StreamGetWord(proc, s));
  f.firstIndent =
      static_cast<int16_t>(StreamGetWord(proc, s) + static_cast<uint16_t>(f.leftIndent));
  f.rightIndent = static_cast<int16_t>(StreamGetWord(proc, s));
  // Spacing bytes keep the -1 of an ended block, as the stream gives it.
  f.spaceBefore = StreamGetByte(proc, s);
  f.spaceAfter = StreamGetByte(proc, s);
  f.lineSpacing = StreamGetByte(proc, s);
  int count = StreamGetByte(proc, s) & 0xFF;
  f.tabCount = static_cast<uint8_t>(count > kMaxTabs ? 0 : count);
  for (int i = 0; i < f.tabCount; ++i) f.tabs[i] = StreamGetWord(proc, s);
}

void EmitTabStops(ProcRecord* proc) {
  OutProperty(proc, kPropTabsStart, 0, 0, 0);
  const ParagraphFormat& f = proc->paraFormat;
  TabStopRecord stop{};
  stop.tabChar = JW_TAB_CHAR;
  int32_t last = -1;
  int32_t pos = 0;
  for (int i = 0; i < f.tabCount; ++i) {
    uint16_t word = f.tabs[i];
    pos = TabPosition(word);
    if (pos <= last) continue;  // stops must grow; a repeated or earlier one is dropped
    stop.tabType = kTabKindOfCode[word & 3];
    stop.tabLeader = kTabLeaderOfCode[(word >> 2) & 3];
    stop.tabPosition = pos;
    OutTabStop(proc, &stop);
    last = pos;
  }
  if (proc->tabInterval != 0) {
    const int32_t interval = proc->tabInterval;
    const int32_t limit = int32_t{proc->tabExtent} - proc->paraFormat.rightIndent - proc->tabTrim;
    stop.tabType = JW_TAB_LEFT;
    stop.tabLeader = JW_LEADER_NONE;
    for (int32_t p = (pos / interval + 1) * interval; p < limit; p += interval) {
      stop.tabPosition = p;
      OutTabStop(proc, &stop);
    }
  }
  OutProperty(proc, kPropTabsEnd, 0, 0, 0);
}

}  // namespace jw
