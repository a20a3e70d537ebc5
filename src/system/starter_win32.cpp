#include <windows.h>
#include <tlhelp32.h>

#include <memory>

#include "core/win32.h"
#include "system/system.h"

namespace launcher::system {

namespace {

// The number of the process that started this one, 0 when unknown.
DWORD parent_process_id() {
  win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

ULONGLONG creation_time(HANDLE process) {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::function<bool()> watch_starter() {
  const DWORD parent = parent_process_id();
  if (parent == 0) return [] { return true; };
  auto process = std::make_shared<win32::UniqueHandle>(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
  if (!process->valid()) return [] { return true; };
  // Windows keeps a parent's number after it ends, and may give it to a new
  // process: one started after this one cannot be its starter.
  const ULONGLONG parent_created = creation_time(process->get());
  const ULONGLONG own_created = creation_time(GetCurrentProcess());
  if (parent_created == 0 || own_created == 0 || parent_created > own_created) return [] { return true; };
  return [process] { return WaitForSingleObject(process->get(), 0) != WAIT_TIMEOUT; };
}

}  // namespace launcher::system
