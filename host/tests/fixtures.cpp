/*
 * Turns a spec and content into document bytes, and plays bytes back through a DocumentReader into
 * a RecordingSink, so that a test can compare plain strings. The content goes into a spec, by
 * default the one from BaseSpec(), before the writer serialises it. The sink appends one string
 * per model event, so the order of its lines is the order of the reader's calls. The remaining
 * helpers give tests scratch folders and whole-file reads and writes.
 */
#include "fixtures.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "jwhost/source.h"

namespace jwhost::test {

jwt::DocumentSpec BaseSpec() {
  jwt::DocumentSpec spec;
  spec.header.version = 2;
  spec.info.words[2] = 0;  // no default tab stops
  spec.fontTable.fonts = {{0x22, "Roman"}, {0x31, "Mono"}};
  jwt::RulerSpec centred;
  centred.sequence = 2;
  centred.flags = 2;  // centre
  centred.leftIndent = 720;
  centred.firstLine = -360;
  centred.rightIndent = 360;
  // Three different values, so that before, after and line spacing can be told apart if they get
  // swapped on the way.
  centred.spaceBefore = 1;
  centred.spaceAfter = 2;
  centred.lineSpacing = 3;
  centred.tabs = {jwt::TabWord(1, 1, 2000), jwt::TabWord(3, 2, 4000)};
  jwt::RulerSpec plain;
  plain.sequence = 3;
  spec.rulers.push_back(centred);
  spec.rulers.push_back(plain);
  return spec;
}

std::vector<uint8_t> Document(jwt::DocumentSpec spec, const jwt::ContentBuilder& content,
                              jwt::SplitSizes sizes) {
  // spec is a by-value copy, so filling it leaves the caller's spec as it was.
  content.Fill(spec, sizes);
  return jwt::WriteDocument(spec);
}

std::vector<uint8_t> Document(const jwt::ContentBuilder& content, jwt::SplitSizes sizes) {
  return Document(BaseSpec(), content, std::move(sizes));
}

void RecordingSink::StartDocument(const DocumentInfo& info) {
  lines.push_back("doc " + info.format + " v" + std::to_string(info.version));
}

void RecordingSink::Font(const FontEntry& f) {
  lines.push_back("font " + std::to_string(f.number) + " " + std::to_string(f.kind) + " " + f.name);
}

void RecordingSink::OpenParagraph(const ParagraphFormat& f) {
  std::string s = "para a" + std::to_string(f.alignment) + " l" + std::to_string(f.leftIndent) +
                  " r" + std::to_string(f.rightIndent) + " f" + std::to_string(f.firstIndent) +
                  " s" + std::to_string(f.lineSpacing) + "/" + std::to_string(f.spaceBefore) + "/" +
                  std::to_string(f.spaceAfter) + " tabs";
  for (size_t i = 0; i < f.tabs.size(); ++i) {
    // With no tabs the line ends in the bare word "tabs"; kinds 1 and 3, leader 0, at 2000 and
    // 4000 give "tabs1:0:2000,3:0:4000".
    if (i != 0) s += ',';
    s += std::to_string(f.tabs[i].kind) + ":" + std::to_string(f.tabs[i].leader) + ":" +
         std::to_string(f.tabs[i].position);
  }
  lines.push_back(s);
}

void RecordingSink::OpenSpan(const CharFormat& c, const std::string* name) {
  char attrs[8];
  std::snprintf(attrs, sizeof attrs, "%02x", c.attributes);
  lines.push_back("span f" + std::to_string(c.font) + " " + (name ? *name : "-") + " h" +
                  std::to_string(c.height) + " a" + attrs);
}

std::vector<std::string> RecordingSink::Only(const std::vector<std::string>& prefixes) const {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    for (const std::string& p : prefixes) {
      // rfind limited to position 0 is a prefix test: "para" picks the opening lines but not
      // "/para".
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        // A line that matches two prefixes is still copied once.
        break;
      }
    }
  }
  return out;
}

RecordingSink ReadBytes(std::vector<uint8_t> bytes, const ReadOptions& options) {
  MemorySource source(std::move(bytes), "doc");
  RecordingSink sink;
  DocumentReader reader(source, sink, options);
  reader.ReadAll();
  return sink;
}

std::string TempDir(const std::string& name) {
  // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/jwhost-" + name + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp overwrites the six X in place, so it needs a writable, null-terminated buffer.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  return buf.data();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace jwhost::test
