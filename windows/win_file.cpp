/*
 * Gives the filter read and seek callbacks over a Windows file handle, and gives the host helpers
 * for writing files, keeping a temporary folder and converting text. OpenWin32File installs the
 * callbacks and opens the handle; the callbacks then recover the Win32File from the HostFile
 * pointer and count each call. Failures of the open and write helpers come back as false plus a
 * message built with Narrow and LastErrorText.
 */
#include "windows/win_file.h"

#include <cstdio>

namespace jwwin {
namespace {

Win32File* FromHost(HostFile* file) { return reinterpret_cast<Win32File*>(file); }

// read(file, buffer, size, count): *count holds the size on entry and receives
// the bytes delivered. ReadFile never delivers more than asked.
int32_t JW_CALL Win32Read(HostFile* hostFile, void* buffer, uint32_t size, uint32_t* count) {
  Win32File* file = FromHost(hostFile);
  ++file->reads;
  DWORD got = 0;
  // At end of file ReadFile succeeds with zero bytes, so the callback returns 0 with a count of 0;
  // only a failed read returns 1.
  const BOOL ok = ReadFile(file->handle, buffer, size, &got, nullptr);
  *count = ok ? got : 0;
  return ok ? 0 : 1;
}

// seek(file, origin, offset): the filter passes origin 0 and a signed 32-bit
// offset; a negative position fails, as SetFilePointer makes it.
int32_t JW_CALL Win32Seek(HostFile* hostFile, uint32_t origin, int32_t offset) {
  Win32File* file = FromHost(hostFile);
  ++file->seeks;
  const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
  // SetFilePointer joins both halves into one signed distance: offset -20 needs high -1, since
  // with high 0 it would mean 4294967276 bytes forward.
  LONG high = offset < 0 ? -1 : 0;  // the 64-bit offset, sign-extended
  SetLastError(NO_ERROR);           // a low half of 0xFFFFFFFF is a failure only with an error set
  const DWORD low = SetFilePointer(file->handle, offset, &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 1;
  return 0;
}

}  // namespace

bool OpenWin32File(Win32File& file, const std::wstring& path, std::string& error) {
  file.host = HostFile{nullptr, &Win32Read, nullptr, &Win32Seek, nullptr};
  file.reads = file.seeks = 0;
  file.handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    error = "CreateFileW(" + Narrow(path) + "): " + LastErrorText();
    return false;
  }
  return true;
}

void CloseWin32File(Win32File& file) {
  // Resetting the handle afterwards makes a second close do nothing.
  if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
}

bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "CreateFileW(" + Narrow(path) + ") for writing: " + LastErrorText();
    return false;
  }
  DWORD written = 0;
  // An empty vector needs no write, because CREATE_ALWAYS has already left a zero-length file.
  const BOOL ok = bytes.empty() || WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                                             &written, nullptr);
  if (!ok || (!bytes.empty() && written != bytes.size())) {
    // The error text is taken before CloseHandle, which could replace the thread's last error.
    error = "WriteFile(" + Narrow(path) + "): " + LastErrorText();
    CloseHandle(handle);
    return false;
  }
  CloseHandle(handle);
  return true;
}

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the buffer size needed, not a path. Returning early leaves path_
  // empty, so ok() is false.
  if (length == 0 || length > MAX_PATH) return;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(temp) + L"jwwinhost-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name collision moves on to the next number; another error would recur.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempFolder::~TempFolder() {
  // RemoveDirectoryW removes only empty folders, so the files handed out by File go first.
  for (const std::wstring& file : files_) DeleteFileW(file.c_str());
  if (!path_.empty()) RemoveDirectoryW(path_.c_str());
}

// Records the path for deletion but creates nothing.
std::wstring TempFolder::File(const std::wstring& name) {
  files_.push_back(path_ + L"\\" + name);
  return files_.back();
}

std::string LastErrorText() {
  char text[32];
  std::snprintf(text, sizeof(text), "error %lu", static_cast<unsigned long>(GetLastError()));
  return text;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so the string
  // gets exactly the converted bytes.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace jwwin
