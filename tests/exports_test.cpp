// The shipped library's dynamic symbol table: exactly the twenty names of
// the interface are defined there, nothing of the filter's internals leaks
// out, and every one of them resolves.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kExportedNames = {
    "VwAllocProc",      "VwDoSpecial",        "VwFreeProc",      "VwGetData",     "VwGetInfo",
    "VwGetRtns",        "VwGetSectionData",   "VwLocalDown",     "VwLocalUp",     "VwSetData",
    "VwSetSectionData", "VwSetSoRtn",         "VwSetUser",       "VwStreamClose", "VwStreamOpen",
    "VwStreamRead",     "VwStreamReadRecord", "VwStreamSection", "VwStreamSeek",  "VwStreamTell"};

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
bool Load(const std::vector<uint8_t>& image, uint64_t at, T* out) {
  if (at > image.size() || image.size() - at < sizeof(T)) return false;
  std::memcpy(out, image.data() + at, sizeof(T));
  return true;
}

// Names of the defined global and weak symbols of .dynsym (what
// `nm -D --defined-only` lists), for ELF files of either class.
template <typename Ehdr, typename Shdr, typename Sym>
bool DefinedDynamicSymbols(const std::vector<uint8_t>& image, std::set<std::string>* names,
                           std::string* error) {
  Ehdr eh;
  if (!Load(image, 0, &eh)) return *error = "short ELF header", false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh;
    if (!Load(image, eh.e_shoff + uint64_t{i} * eh.e_shentsize, &sh)) {
      return *error = "bad section header", false;
    }
    if (sh.sh_type != SHT_DYNSYM) continue;
    Shdr strtab;
    if (!Load(image, eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize, &strtab)) {
      return *error = "bad string table header", false;
    }
    for (uint64_t at = sh.sh_offset + sh.sh_entsize;
         at + sh.sh_entsize <= sh.sh_offset + sh.sh_size; at += sh.sh_entsize) {
      Sym sym;
      if (!Load(image, at, &sym)) return *error = "bad symbol", false;
      const unsigned bind = sym.st_info >> 4;
      const unsigned type = sym.st_info & 0xF;
      if (sym.st_shndx == SHN_UNDEF || type == STT_SECTION || type == STT_FILE) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      if (sym.st_name >= strtab.sh_size) return *error = "bad symbol name", false;
      const char* name =
          reinterpret_cast<const char*>(image.data() + strtab.sh_offset + sym.st_name);
      names->insert(std::string(name, strnlen(name, strtab.sh_size - sym.st_name)));
    }
    return true;
  }
  return *error = "no .dynsym section", false;
}

TEST(Exports, DynamicSymbolTableListsExactlyTheTwentyNames) {
  const std::vector<uint8_t> image = ReadFile(JW_LIBRARY_PATH);
  ASSERT_GT(image.size(), size_t{EI_NIDENT}) << JW_LIBRARY_PATH;
  ASSERT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0) << "not an ELF file";
  std::set<std::string> names;
  std::string error;
  bool ok = false;
  if (image[EI_CLASS] == ELFCLASS64) {
    ok = DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image, &names, &error);
  } else {
    ok = DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image, &names, &error);
  }
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(names, kExportedNames);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The export list, from which the build writes the version script, the
// module-definition file and the WebAssembly exports, names the twenty names
// with the ordinals the DLL has always had, marks exactly the five no-op
// names as aliases, and agrees with what the public header declares.
TEST(Exports, ExportListAgreesWithTheInterfaceAndTheHeader) {
  const std::string list = ReadText(JW_SOURCE_DIR "/filter/exports.txt");
  ASSERT_FALSE(list.empty());
  const std::vector<std::string> kOrdinalOrder(kExportedNames.begin(), kExportedNames.end());
  const std::set<std::string> kNoOpNames = {"VwDoSpecial", "VwGetSectionData", "VwSetSectionData",
                                            "VwStreamClose", "VwStreamReadRecord"};
  std::vector<std::string> listed;
  std::set<std::string> aliases;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, alias;
    unsigned long ordinal = 0;
    ASSERT_TRUE(fields >> name >> ordinal) << line;
    listed.push_back(name);
    EXPECT_EQ(ordinal, listed.size()) << "ordinal of " << name;
    if (std::getline(fields, alias)) {
      EXPECT_EQ(alias, " = NoOpRoutine") << line;
      aliases.insert(name);
    }
  }
  // The ordinals are those of the names in alphabetical order, 1 to 20.
  EXPECT_EQ(listed, kOrdinalOrder);
  EXPECT_EQ(aliases, kNoOpNames);

  // Every "JW_EXPORT <type> JW_CALL <name>(" of the header.
  const std::string header = ReadText(JW_SOURCE_DIR "/include/jwfilter.h");
  std::set<std::string> inHeader;
  for (size_t at = header.find("\nJW_EXPORT "); at != std::string::npos;
       at = header.find("\nJW_EXPORT ", at + 1)) {
    const size_t call = header.find("JW_CALL ", at);
    ASSERT_NE(call, std::string::npos);
    const size_t begin = call + 8;
    const size_t end = header.find('(', begin);
    ASSERT_NE(end, std::string::npos);
    inHeader.insert(header.substr(begin, end - begin));
  }
  EXPECT_EQ(inHeader, kExportedNames);
}

}  // namespace
