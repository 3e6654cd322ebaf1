// The reader: text bytes and format codes in step, turned into output calls
// paragraph by paragraph until the host's answer to a break ends the call.
#include <climits>

#include "decode/decode.h"
#include "filter/output.h"
#include "filter/proc_record.h"

namespace jw {

namespace {

// Attribute bits of attrFlags and the numbers the host knows them by, in
// the order the state report lists them.
struct AttributeBit {
  uint8_t bit;
  int32_t number;
};
constexpr uint8_t kAttrBit01 = 0x01;
constexpr uint8_t kAttrBit02 = 0x02;
constexpr uint8_t kAttrBit04 = 0x04;
constexpr uint8_t kAttrBit08 = 0x08;
constexpr uint8_t kAttrRaised = 0x10;
constexpr uint8_t kAttrLowered = 0x20;
constexpr AttributeBit kAttributes[] = {
    {kAttrBit01, JW_ATTR_BOLD},         {kAttrBit02, JW_ATTR_ITALIC},
    {kAttrBit04, JW_ATTR_UNDERLINE},    {kAttrBit08, JW_ATTR_STRIKE},
    {kAttrRaised, JW_ATTR_SUPERSCRIPT}, {kAttrLowered, JW_ATTR_SUBSCRIPT},
};

// The ruler's spacing fields count in steps of these: lines in 120ths of
// what is reported (the default 2 is single spacing, 240), space before and
// after in 60-twip steps.
constexpr int32_t kLineSpacingUnit = 120;
constexpr int32_t kSpaceUnit = 60;

constexpr int kTextEndOfParagraph = 13;
constexpr int kTextSpecial = 5;
constexpr int kFirstPrintable = 32;

// State of one call; none of it survives the call.
struct CallState {
  bool breakPending = false;
  uint32_t breakType = kBreakParagraph;
  bool formatDue = true;
};

void SetAttribute(ProcRecord* proc, uint8_t bit, int32_t number, bool on) {
  // Without a branch: whether a code switches on or off cannot be foreseen.
  const auto set = static_cast<uint8_t>(bit & (0u - static_cast<unsigned>(on)));
  proc->save.attrFlags = static_cast<uint8_t>((proc->save.attrFlags & ~bit) | set);
  OutProperty(proc, kPropAttribute, number, static_cast<int32_t>(on), 0);
}

void ClearIfSet(ProcRecord* proc, uint8_t bit, int32_t number) {
  if ((proc->save.attrFlags & bit) != 0) SetAttribute(proc, bit, number, false);
}

// The next code block, or the end of the code stream. The index never runs
// past the list's count, so it cannot wrap.
void EndOfCodeBlock(ProcRecord* proc, CallState& call) {
  SaveArea& save = proc->save;
  const int next = save.codeBlockIndex + 1;
  if (next < proc->codeBlockCount) {
    save.codeBlockIndex = static_cast<int16_t>(next);
    if (LoadCodeBlock(proc) != -1) {
      save.charsToCode = 0;
      return;
    }
  } else {
    save.codeBlockIndex = proc->codeBlockCount;
  }
  call.breakPending = true;
  call.breakType = kBreakEndOfText;
  save.charsToCode = -1;
}

// The next text block, or the end of the text. Once the text has ended the
// index stays at the list's count instead of counting on.
void EndOfTextBlock(ProcRecord* proc, CallState& call) {
  SaveArea& save = proc->save;
  const int next = save.textBlockIndex + 1;
  if (next < proc->textBlockCount) {
    save.textBlockIndex = static_cast<int16_t>(next);
    if (LoadTextBlock(proc) != -1) return;
  } else {
    save.textBlockIndex = proc->textBlockCount;
  }
  call.breakPending = true;
  call.breakType = kBreakEndOfText;
}

void CarryOutCode(ProcRecord* proc, CallState& call) {
  const FormatCode& code = proc->code;
  SaveArea& save = proc->save;
  save.charsToCode = code.value;
  const uint16_t param = code.param;
  switch (code.type) {
    case kCodeDataEnded:
    case kCodesUsedUp:
      EndOfCodeBlock(proc, call);
      return;
    case kCodeText:
      save.charsToCode = code.value == kTextRunValue ? param : 0;
      return;
    case kCodeBreak:
    case kCodeBreakAlt:
      call.breakPending = true;
      return;
    case kCodeSpecial4:
      OutSpecialChar(proc, JW_SPECIAL_PAGE_BREAK);
      return;
    case kCodeSpecial7:
      OutSpecialChar(proc, JW_SPECIAL_NO_BREAK_SPACE);
      return;
    case kCodeSpecial3:
      OutSpecialChar(proc, JW_SPECIAL_LINE_BREAK);
      return;
    case kCodeSpecial6:
      OutSpecialChar(proc, JW_SPECIAL_SOFT_HYPHEN);
      return;
    case kCodeSpecial1:
      OutSpecialChar(proc, JW_SPECIAL_TAB);
      return;
    case kCodeAttrBit01:
      SetAttribute(proc, kAttrBit01, JW_ATTR_BOLD, param == 1);
      return;
    case kCodeAttrBit02:
      SetAttribute(proc, kAttrBit02, JW_ATTR_ITALIC, param == 1);
      return;
    case kCodeAttrBit04:
      SetAttribute(proc, kAttrBit04, JW_ATTR_UNDERLINE, param == 1 || param == 2);
      return;
    case kCodeAttrBit08:
      SetAttribute(proc, kAttrBit08, JW_ATTR_STRIKE, param == 1);
      return;
    case kCodeFont:
      save.fontId = param;
      OutFont(proc, param);
      return;
    case kCodeHeight: {
      const auto height = static_cast<int16_t>(param / 5);
      save.charHeight = height == 0 ? int16_t{24} : height;
      OutCharHeight(proc, save.charHeight);
      return;
    }
    case kCodePosition:
      if (param == 1) {
        ClearIfSet(proc, kAttrLowered, JW_ATTR_SUBSCRIPT);
        SetAttribute(proc, kAttrRaised, JW_ATTR_SUPERSCRIPT, true);
      } else if (param == 2 || param == 0xFFFF) {
        ClearIfSet(proc, kAttrRaised, JW_ATTR_SUPERSCRIPT);
        SetAttribute(proc, kAttrLowered, JW_ATTR_SUBSCRIPT, true);
      } else {
        ClearIfSet(proc, kAttrRaised, JW_ATTR_SUPERSCRIPT);
        ClearIfSet(proc, kAttrLowered, JW_ATTR_SUBSCRIPT);
      }
      return;
    default:
      break;
  }
  if (code.type >= 0 && code.type <= 255 && (code.type & kRulerCodeBit) != 0) {
    save.rulerIndex = static_cast<int16_t>(param);
    if (param != static_cast<uint16_t>(proc->appliedRuler)) {
      ApplyRuler(proc);
      call.formatDue = true;
    }
  }
  // Every other type (kCodeField included, whose param is read by a later
  // text byte 5) does nothing at once.
}

void HandleTextByte(ProcRecord* proc, int byte, CallState& call) {
  if (byte >= kFirstPrintable) {
    OutChar(proc, static_cast<uint32_t>(byte));
  } else if (byte == kTextEndOfParagraph) {
    call.breakPending = true;
  } else if (byte == kTextSpecial && proc->code.type == kCodeField) {
    // The field's special character by its param (2, 4 or 7; 0 for none),
    // looked up rather than switched on: which field comes next cannot be
    // foreseen.
    constexpr uint8_t kFieldSpecial[8] = {0, 0, JW_SPECIAL_PAGE_NUMBER, 0, JW_SPECIAL_DATE,
                                          0, 0, JW_SPECIAL_TIME};
    const uint16_t param = proc->code.param;
    const uint8_t special = param < 8 ? kFieldSpecial[param] : 0;
    if (special != 0) OutSpecialChar(proc, special);
  }
}

// The common case of the text: bytes that are owed before the next code and
// already lie in the text buffer, so that neither a code nor a refill can
// come between them. Printable bytes go straight to OutChar; the run stops
// after the first control byte, which is handled as usual and may end the
// paragraph, and after one byte when a code has already set a break. The
// position and the count are kept in locals while the host receives
// characters (a position is saved only between read calls or at a break)
// and are stored back before anything else reads them. Returns false,
// having done nothing, when the next byte needs the general path: a
// refill, or a code stream that has ended.
bool ReadCharacters(ProcRecord* proc, CallState& call) {
  CodedStream& text = proc->textStream;
  SaveArea& save = proc->save;
  int32_t owed = save.charsToCode;
  int32_t n = text.left;
  if (owed <= 0 || n <= 0) return false;
  if (n > owed) n = owed;
  // A break that a code set ends the paragraph after the next byte.
  if (call.breakPending) n = 1;
  const uint8_t* cursor = text.cursor;
  const uint8_t* const end = cursor + n;
  int byte = kFirstPrintable;
  while (cursor != end) {
    byte = *cursor++;
    if (byte < kFirstPrintable) break;
    OutChar(proc, static_cast<uint32_t>(byte));
  }
  const auto used = static_cast<int32_t>(cursor - text.cursor);
  text.cursor = cursor;
  text.left = static_cast<int16_t>(text.left - used);
  save.charsToCode = owed - used;
  if (byte < kFirstPrintable) HandleTextByte(proc, byte, call);
  return true;
}

void ReportParagraphFormat(ProcRecord* proc) {
  const ParagraphFormat& f = proc->paraFormat;
  OutProperty(proc, kPropIndents, f.leftIndent, f.rightIndent, f.firstIndent);
  OutProperty(proc, kPropAlignment, f.alignment, 0, 0);
  OutParaSpacing(proc, JW_SPACING_MODE, int32_t{f.lineSpacing} * kLineSpacingUnit,
                 int32_t{f.spaceBefore} * kSpaceUnit, int32_t{f.spaceAfter} * kSpaceUnit);
  EmitTabStops(proc);
}

}  // namespace

int16_t Read(LocalRecord* local, ProcRecord* proc) {
  proc->local = local;
  SaveArea& save = proc->save;
  OutCharHeight(proc, save.charHeight);
  OutFont(proc, save.fontId);
  for (const AttributeBit& a : kAttributes) {
    if ((save.attrFlags & a.bit) != 0) OutProperty(proc, kPropAttribute, a.number, JW_ATTR_ON, 0);
  }
  CallState call;
  for (;;) {
    if (call.formatDue) {
      ReportParagraphFormat(proc);
      call.formatDue = false;
    }
    call.breakPending = false;
    do {
      while (save.charsToCode == 0) {
        ReadFormatCode(proc);
        CarryOutCode(proc, call);
      }
      if (ReadCharacters(proc, call)) continue;
      const int byte = StreamGetByte(proc, &proc->textStream);
      if (byte == -1) {
        EndOfTextBlock(proc, call);
      } else {
        // Once the code stream has ended the count keeps going down, but
        // stops at the bottom of its range instead of overflowing.
        if (save.charsToCode > INT32_MIN) --save.charsToCode;
        HandleTextByte(proc, byte, call);
      }
    } while (!call.breakPending);
    if ((OutBreak(proc, call.breakType) & 0xFFFF) == kBreakAnswerStop) return 0;
  }
}

}  // namespace jw
