// A HostFile over a file opened with the Windows API, and the temp folder the
// host writes its documents into (Windows test host).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jwfilter.h"

namespace jwwin {

// The filter's HostFile as the first member, so that the HostFile* passed back
// to read and seek converts to the Win32File again. Reads go through ReadFile,
// seeks through SetFilePointer from the start of the file.
struct Win32File {
  HostFile host;                         // what VwLocalUp receives
  HANDLE handle = INVALID_HANDLE_VALUE;  // opened with CreateFileW for reading
  uint32_t reads = 0;                    // read calls the filter made
  uint32_t seeks = 0;                    // seek calls the filter made
};

// Fills `file` with the two operations and opens `path` for reading; false
// (with `error` set) when CreateFileW fails.
bool OpenWin32File(Win32File& file, const std::wstring& path, std::string& error);
void CloseWin32File(Win32File& file);

// Writes `bytes` to `path` (created or truncated) with CreateFileW/WriteFile.
bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes,
                    std::string& error);

// A fresh folder under the user's temp folder, removed with its files by the
// destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }
  // The path of a file in the folder; the file is removed with the folder.
  std::wstring File(const std::wstring& name);

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// "error 2" style text for GetLastError().
std::string LastErrorText();
// UTF-16 to UTF-8 for messages.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

}  // namespace jwwin
