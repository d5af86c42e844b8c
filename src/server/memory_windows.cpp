#include <windows.h>

#include "server/system.h"

namespace brm::server {

namespace {

// GlobalMemoryStatusEx, looked up in kernel32 on first use.
using MemoryStatusProc = BOOL(WINAPI*)(LPMEMORYSTATUSEX);

MemoryStatusProc Proc() {
  static MemoryStatusProc proc =
      reinterpret_cast<MemoryStatusProc>(::GetProcAddress(
          ::GetModuleHandleW(L"kernel32.dll"), "GlobalMemoryStatusEx"));
  return proc;
}

}  // namespace

int64_t PhysicalMemory() {
  MemoryStatusProc proc = Proc();
  if (proc == nullptr) return 0;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;  // 64 bytes: the call checks it
  if (!proc(&status)) return 0;
  return static_cast<int64_t>(status.ullTotalPhys);
}

}  // namespace brm::server
