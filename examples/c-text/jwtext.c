/* jwtext: prints the text of a document, the smallest host of the filter.
 *
 *   jwtext DOCUMENT
 *
 * It follows the calling order of jwfilter.h: the entry table, one
 * ProcRecord, the LocalRecord with the host's file object, the output
 * routines it wants (characters, special characters, breaks), the open, the
 * section, and read calls until the end of the text. Characters arrive as
 * bytes of the document's code page, Windows-1252, and leave as UTF-8. */
#include <jwfilter.h>
#include <stdio.h>
#include <string.h>

/* The host's file object: the HostFile first, so that the filter's calls,
 * which pass the HostFile, find the FILE behind it. */
typedef struct {
  HostFile file;
  FILE* fp;
} DiskFile;

static int32_t JW_CALL DiskRead(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
  DiskFile* self = (DiskFile*)file;
  size_t n = fread(buffer, 1, size, self->fp);
  *count = (uint32_t)n;
  return n < size && ferror(self->fp) ? 1 : 0;
}

static int32_t JW_CALL DiskSeek(HostFile* file, uint32_t origin, int32_t offset) {
  DiskFile* self = (DiskFile*)file;
  if (origin != 0 || offset < 0) return 1;
  return fseek(self->fp, offset, SEEK_SET) == 0 ? 0 : 1;
}

/* What the output routines share, reached through the first host word. */
typedef struct {
  FILE* out;
  int ended;   /* the break of the end of the text has come */
  int midLine; /* something was printed since the last paragraph's end */
} Printer;

/* Windows-1252 bytes 0x80 to 0x9F; the others are the code points of the same value. */
static const unsigned short kHigh[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

static void PutUtf8(FILE* out, unsigned cp) {
  if (cp < 0x80) {
    fputc((int)cp, out);
  } else if (cp < 0x800) {
    fputc((int)(0xC0 | cp >> 6), out);
    fputc((int)(0x80 | (cp & 0x3F)), out);
  } else {
    fputc((int)(0xE0 | cp >> 12), out);
    fputc((int)(0x80 | (cp >> 6 & 0x3F)), out);
    fputc((int)(0x80 | (cp & 0x3F)), out);
  }
}

static void JW_CALL OnChar(uint32_t ch, uintptr_t word1, uintptr_t word2) {
  Printer* p = (Printer*)word1;
  (void)word2;
  ch &= 0xFF;
  p->midLine = 1;
  PutUtf8(p->out, ch >= 0x80 && ch < 0xA0 ? kHigh[ch - 0x80] : ch);
}

static void JW_CALL OnSpecialChar(uint32_t code, uintptr_t word1, uintptr_t word2) {
  Printer* p = (Printer*)word1;
  (void)word2;
  p->midLine = 1;
  switch (code) {
    case 1: /* tab */
      fputc('\t', p->out);
      break;
    case 3: /* line break */
      fputc('\n', p->out);
      break;
    case 4: /* page break */
      fputc('\f', p->out);
      break;
    case 7: /* non-breaking space */
      PutUtf8(p->out, 0xA0);
      break;
    case 8: /* page number field */
      fputc('#', p->out);
      break;
    case 9: /* time field */
      fputs("[time]", p->out);
      break;
    case 10: /* date field */
      fputs("[date]", p->out);
      break;
    default: /* the optional hyphen */
      break;
  }
}

/* Kind 1 ends a paragraph, kind 2 the text (and the paragraph it is in,
 * if that has anything). Answering 1 ends the read call after each
 * paragraph; the loop in main calls again. */
static int32_t JW_CALL OnBreak(uint32_t kind, uint32_t second, uintptr_t word1, uintptr_t word2) {
  Printer* p = (Printer*)word1;
  (void)second;
  (void)word2;
  if (kind != kBreakEndOfText || p->midLine) fputc('\n', p->out);
  if (kind == kBreakEndOfText) p->ended = 1;
  p->midLine = 0;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: jwtext DOCUMENT\n");
    return 2;
  }
  DiskFile disk;
  memset(&disk, 0, sizeof disk);
  disk.file.read = DiskRead;
  disk.file.seek = DiskSeek;
  disk.fp = fopen(argv[1], "rb");
  if (disk.fp == NULL) {
    perror(argv[1]);
    return 1;
  }

  void* table[kEntryTableSlots];
  memset(table, 0, sizeof table);
  VwGetRtns(table, kEntryTableSlots);

  Printer printer = {stdout, 0, 0};
  int status = 1;
  ProcRecord* proc = VwAllocProc();
  if (proc == NULL) {
    fprintf(stderr, "%s: the filter cannot allocate its record\n", argv[1]);
    fclose(disk.fp);
    return 1;
  }
  LocalRecord* local = NULL;
  VwLocalUp(&disk.file, &local, proc);
  /* The routines are registered after VwLocalUp, which resets the slots. */
  VwSetSoRtn(kOutChar, (void*)OnChar, proc);
  VwSetSoRtn(kOutSpecialChar, (void*)OnSpecialChar, proc);
  VwSetSoRtn(kOutBreak, (void*)OnBreak, proc);
  VwSetUser((uintptr_t)&printer, 0, proc);

  char fileInfo[64];
  memset(fileInfo, 0, sizeof fileInfo);
  if (local == NULL) {
    fprintf(stderr, "%s: the filter cannot allocate its record\n", argv[1]);
  } else if (VwStreamOpen(local, 0, 0, fileInfo, proc) != 0) {
    fprintf(stderr, "%s: not a document that the filter can open\n", argv[1]);
  } else if (VwStreamSection(NULL, proc) != 0) {
    fprintf(stderr, "%s: the document's text cannot be read\n", argv[1]);
  } else {
    fprintf(stderr, "%s: %s\n", argv[1], fileInfo + kFileInfoNameOffset);
    while (!printer.ended) VwStreamRead(local, proc);
    status = fflush(stdout) == 0 ? 0 : 1;
  }

  HostFile* back = NULL;
  if (local != NULL) VwLocalDown(local, &back);
  VwFreeProc(proc);
  fclose(disk.fp);
  return status;
}
