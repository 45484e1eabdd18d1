// OrvaneAgent.exe: the Windows product. It installs itself for the user, keeps one copy running,
// and lives in the notification area until the user quits or a newer copy takes over.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "base/win.h"
#include "main/win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; i++) args.push_back(orvane::base::Narrow(argv[i]));
    LocalFree(argv);
  }
  auto desktop = orvane::main::NewWindowsDesktop();
  return orvane::main::RunEntry(orvane::main::buildSettings(), args, *desktop);
}
