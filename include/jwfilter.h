/*
 * jwfilter: public interface for hosts.
 *
 * The filter reads documents of "JustWrite 1.0", "JustWrite 2.0" and
 * "Q&A Write 3.0" (file type ids 1066, 1069, 1079) and reports them through
 * numbered output routines that the host registers.
 *
 * Calling order for one document:
 *   VwGetRtns / VwGetInfo            once per load
 *   VwAllocProc                      one ProcRecord per document
 *   VwLocalUp                        creates the LocalRecord, resets the slots
 *   VwSetSoRtn (per routine), VwSetUser
 *   VwStreamOpen, VwStreamSection
 *   VwStreamRead ...                 as often as the host likes, with
 *     VwStreamTell + VwGetData       to save a position and
 *     VwSetData + VwStreamSeek       to return to one
 *   VwLocalDown, VwFreeProc
 *
 * Every entry point and every output routine uses the C calling convention in
 * which the caller removes the arguments, so that one no-op routine can stand
 * for routines of any argument list. On 32-bit targets every argument is 32
 * bits; on 64-bit targets pointers and the two host words are pointer-sized.
 */
#ifndef JWFILTER_H
#define JWFILTER_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define JW_CALL __cdecl
#else
#define JW_CALL
#endif

#if defined(JWFILTER_BUILDING)
#if defined(_WIN32)
/* Windows exports come from the module-definition file. */
#define JW_EXPORT
#else
#define JW_EXPORT __attribute__((visibility("default")))
#endif
#else
#define JW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque records. The host keeps the pointers and passes them back. */
typedef struct ProcRecord ProcRecord;
typedef struct LocalRecord LocalRecord;

/* The host's file object. A host embeds it as the first member of its own
 * record; the filter calls only `read` and `seek`, and passes the HostFile
 * itself as their first argument. Both return 0 for success. */
typedef struct HostFile HostFile;
typedef int32_t(JW_CALL* HostFileRead)(HostFile* file, void* buffer, uint32_t size,
                                       uint32_t* count);
typedef int32_t(JW_CALL* HostFileSeek)(HostFile* file, uint32_t origin, int32_t offset);
struct HostFile {
  void* hostOp1;     /* the host's own; never called */
  HostFileRead read; /* fills buffer with at most size bytes; *count in and out */
  void* hostOp3;     /* the host's own; never called */
  HostFileSeek seek; /* origin is always 0 (from the start of the file) */
  void* hostOp5;     /* the host's own; never called */
};

/*
 * Names. The interface's structure (sizes, entry table slots, information
 * items, output routine ids, property selectors, break kinds) has k names.
 * The values passed in the arguments of the output routines (special
 * characters, attribute numbers, alignments, tab kinds and leaders) have
 * JW_ names: hosts give names of their own to what they make of them, and
 * every enumerator of this header lands in the host's global namespace.
 */

/* Sizes and positions that hosts may rely on. */
enum {
  kSaveAreaSize = 80,      /* VwGetInfo item 1; bytes copied by VwGetData/VwSetData */
  kEntryTableSlots = 22,   /* slots a host of version 22 or more provides */
  kOutputSlotCount = 114,  /* output routine ids 1 to 114 */
  kFileInfoNameOffset = 8, /* FileInfoRecord: the format name starts here */
  kFormatCount = 3,        /* VwGetInfo item 6: file type ids that item 7 lists */
  kSlotsOffset32 = 2488    /* VwGetInfo item 2 on 32-bit targets: where the output slots begin */
};

/* The EntryTable by the host's interface version (its low 16 bits): slots 1
 * to kEntryTableBaseSlots always, slot 19 from kEntryTableVersionSlot19 on,
 * slots 20 to 22 from kEntryTableVersionAllSlots on. */
enum { kEntryTableBaseSlots = 18, kEntryTableVersionSlot19 = 19, kEntryTableVersionAllSlots = 22 };

/* Slots of the EntryTable, numbered from 1 (index = slot - 1). */
enum {
  kRtnStreamOpen = 1,
  kRtnStreamSection = 2,
  kRtnStreamRead = 3,
  kRtnStreamTell = 4,
  kRtnStreamSeek = 5,
  kRtnGetInfo = 6,
  kRtnGetData = 7,
  kRtnSetData = 8,
  kRtnLocalUp = 9,
  kRtnLocalDown = 10,
  kRtnAllocProc = 11,
  kRtnFreeProc = 12,
  kRtnSetUser = 13,
  kRtnSetSoRtn = 14,
  kRtnNoOp = 15
};

/* VwGetInfo items. */
enum {
  kInfoSaveAreaSize = 1,
  kInfoSlotsOffset = 2,
  kInfoItem3 = 3,
  kInfoItem4 = 4,
  kInfoItem5 = 5,
  kInfoFormatCount = 6,
  kInfoFormatIds = 7,
  kInfoBuildDate = 8,
  kInfoBuildTime = 9,
  kInfoItem10 = 10,
  kInfoItem11 = 11,
  kInfoItem12 = 12,
  kInfoItem13 = 13
};

/* Output routine ids that the filter calls. */
enum {
  kOutChar = 1,
  kOutSpecialChar = 2,
  kOutCharHeight = 3,
  kOutTabStop = 4,
  kOutBreak = 5,
  kOutSectionStart = 18,
  kOutFont = 31,
  kOutParaSpacing = 33,
  kOutFontTableStart = 34,
  kOutFontEntry = 35,
  kOutFontTableEnd = 36,
  kOutProperty = 99
};

/* OutProperty selectors. */
enum {
  kPropAttribute = 8,
  kPropAlignment = 12,
  kPropIndents = 13,
  kPropTabsStart = 21,
  kPropTabsEnd = 23
};

/* OutBreak kinds, and the answer (its low 16 bits) that ends VwStreamRead;
 * any other answer lets reading go on. */
enum { kBreakParagraph = 1, kBreakEndOfText = 2 };
enum { kBreakAnswerGoOn = 0, kBreakAnswerStop = 1 };

/* OutSpecialChar codes (docs/readings.md: what hosts make of them). */
enum {
  JW_SPECIAL_TAB = 1,
  JW_SPECIAL_LINE_BREAK = 3,
  JW_SPECIAL_PAGE_BREAK = 4,
  JW_SPECIAL_SOFT_HYPHEN = 6,
  JW_SPECIAL_NO_BREAK_SPACE = 7,
  JW_SPECIAL_PAGE_NUMBER = 8,
  JW_SPECIAL_TIME = 9,
  JW_SPECIAL_DATE = 10
};

/* OutProperty kPropAttribute: the attribute number, then on or off. */
enum {
  JW_ATTR_BOLD = 2,
  JW_ATTR_ITALIC = 3,
  JW_ATTR_UNDERLINE = 4,
  JW_ATTR_SUBSCRIPT = 10,
  JW_ATTR_SUPERSCRIPT = 11,
  JW_ATTR_STRIKE = 12
};
enum { JW_ATTR_OFF = 0, JW_ATTR_ON = 1 };

/* OutProperty kPropAlignment: the paragraph's alignment. */
enum { JW_ALIGN_LEFT = 1, JW_ALIGN_CENTER = 2, JW_ALIGN_RIGHT = 3, JW_ALIGN_JUSTIFY = 4 };

/* TabStopRecord: the kinds of tab stop (the default stops are JW_TAB_LEFT
 * with JW_LEADER_NONE), the tab character and the leader characters. */
enum { JW_TAB_LEFT = 1, JW_TAB_CENTER = 2, JW_TAB_RIGHT = 3, JW_TAB_DECIMAL = 4 };
enum { JW_TAB_CHAR = 46 };
enum { JW_LEADER_NONE = 0, JW_LEADER_DOTS = 46, JW_LEADER_LINE = 95 };

/* OutParaSpacing: its first argument, always this value. */
enum { JW_SPACING_MODE = 2 };

/* OutFontEntry: the kind is this combined by OR with one byte of the entry. */
enum { JW_FONT_KIND_BASE = 0x1000 };

/* The record passed to OutTabStop; valid only during the call. */
typedef struct TabStopRecord {
  int32_t tabType;     /* JW_TAB_LEFT ... JW_TAB_DECIMAL; JW_TAB_LEFT for defaults */
  int32_t tabChar;     /* always JW_TAB_CHAR */
  int32_t tabLeader;   /* JW_LEADER_DOTS, JW_LEADER_LINE or JW_LEADER_NONE */
  int32_t tabPosition; /* position of the stop */
} TabStopRecord;

/* Output routine types. Every routine ends with the two host words. The
 * arguments named zero are always 0; OutProperty's values depend on the
 * selector: kPropAttribute (attribute number, JW_ATTR_ON or JW_ATTR_OFF, 0),
 * kPropAlignment (alignment, 0, 0), kPropIndents (left, right and first
 * line indent), kPropTabsStart and kPropTabsEnd (0, 0, 0). */
typedef void(JW_CALL* OutCharFn)(uint32_t ch, uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutSpecialCharFn)(uint32_t special, uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutCharHeightFn)(uint32_t height, uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutTabStopFn)(const TabStopRecord* stop, uintptr_t word1, uintptr_t word2);
typedef int32_t(JW_CALL* OutBreakFn)(uint32_t kind, uint32_t zero, uintptr_t word1,
                                     uintptr_t word2);
typedef void(JW_CALL* OutSectionStartFn)(uint32_t zero1, uint32_t zero2, uint32_t zero3,
                                         uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutFontFn)(uint32_t font, uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutParaSpacingFn)(uint32_t mode, uint32_t lineSpacing, uint32_t spaceBefore,
                                        uint32_t spaceAfter, uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutFontTableStartFn)(uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutFontEntryFn)(uint32_t number, uint32_t kind, const char* name,
                                      uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutFontTableEndFn)(uintptr_t word1, uintptr_t word2);
typedef void(JW_CALL* OutPropertyFn)(uint32_t selector, uint32_t value1, uint32_t value2,
                                     uint32_t value3, uintptr_t word1, uintptr_t word2);

/* Entry points. */
JW_EXPORT void* JW_CALL VwGetRtns(void** table, uint32_t version);
JW_EXPORT uint32_t JW_CALL VwGetInfo(void* buffer, uint32_t item);
JW_EXPORT ProcRecord* JW_CALL VwAllocProc(void);
JW_EXPORT void JW_CALL VwFreeProc(ProcRecord* proc);
JW_EXPORT void JW_CALL VwLocalUp(HostFile* file, LocalRecord** out, ProcRecord* proc);
JW_EXPORT HostFile* JW_CALL VwLocalDown(LocalRecord* local, HostFile** out);
JW_EXPORT void JW_CALL VwSetUser(uintptr_t word1, uintptr_t word2, ProcRecord* proc);
JW_EXPORT void JW_CALL VwGetData(void* buffer80, ProcRecord* proc);
JW_EXPORT void JW_CALL VwSetData(const void* buffer80, ProcRecord* proc);
JW_EXPORT void* JW_CALL VwSetSoRtn(uint32_t id, void* routine, ProcRecord* proc);
JW_EXPORT int16_t JW_CALL VwStreamOpen(LocalRecord* local, uint32_t unused1, uint32_t unused2,
                                       void* fileInfo, ProcRecord* proc);
JW_EXPORT int16_t JW_CALL VwStreamSection(void* unused, ProcRecord* proc);
JW_EXPORT int16_t JW_CALL VwStreamRead(LocalRecord* local, ProcRecord* proc);
JW_EXPORT int16_t JW_CALL VwStreamTell(void* unused, ProcRecord* proc);
JW_EXPORT int16_t JW_CALL VwStreamSeek(LocalRecord* local, ProcRecord* proc);

/* The five names of the no-op routine: one routine, any arguments, result 1. */
JW_EXPORT int32_t JW_CALL VwDoSpecial();
JW_EXPORT int32_t JW_CALL VwGetSectionData();
JW_EXPORT int32_t JW_CALL VwSetSectionData();
JW_EXPORT int32_t JW_CALL VwStreamClose();
JW_EXPORT int32_t JW_CALL VwStreamReadRecord();

#ifdef __cplusplus
}
#endif

#endif /* JWFILTER_H */
