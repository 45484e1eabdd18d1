// A running copy of the agent that holds the single-instance mutex but never listens for the quit
// event, as an old or hung build would; it lives until it is ended.
#include <windows.h>

int main() {
  if (!CreateMutexW(nullptr, FALSE, L"Local\\OrvaneAgent-single-instance")) return 1;
  Sleep(600000);
  return 0;
}
