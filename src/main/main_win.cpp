// OrvaneAgent.exe: the Windows product. Until the tray exists it has no window of its own: it
// shows the linking code in a message box and runs until a newer copy asks it to quit.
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
  return orvane::main::runEntry(orvane::main::buildSettings(), args, orvane::main::windowsDesktop());
}
