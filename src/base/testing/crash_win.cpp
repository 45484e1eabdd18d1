/*
 * Reports an unhandled exception on stderr and ends the process with exit code 70, with the
 * system's crash dialogs turned off.
 */
#include <windows.h>

#include <cstdio>

#include "base/testing/crash_internal.h"

namespace orvane::test {
namespace {
LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "test program crashed: exception 0x%08lx\n",
               info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul);
  // TerminateProcess runs no exit handlers, so nothing would flush the stream later.
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 70);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

void InstallCrashHandler() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(onCrash);
}
}  // namespace orvane::test
