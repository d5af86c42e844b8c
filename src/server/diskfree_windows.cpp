#include <windows.h>

#include <string>

#include "server/system.h"

namespace brm::server {

namespace {

// GetDiskFreeSpaceExW, looked up in kernel32 on first use.
using DiskFreeProc = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                   PULARGE_INTEGER);

DiskFreeProc Proc() {
  static DiskFreeProc proc = reinterpret_cast<DiskFreeProc>(::GetProcAddress(
      ::GetModuleHandleW(L"kernel32.dll"), "GetDiskFreeSpaceExW"));
  return proc;
}

}  // namespace

int64_t DiskFree(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0 && !path.empty()) return -1;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                          static_cast<int>(path.size()), wide.data(), n);
  }
  DiskFreeProc proc = Proc();
  if (proc == nullptr) return -1;
  // Only the bytes free to the caller are asked; the two totals are not.
  ULARGE_INTEGER free_to_caller{};
  if (!proc(wide.c_str(), &free_to_caller, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(free_to_caller.QuadPart);
}

}  // namespace brm::server
