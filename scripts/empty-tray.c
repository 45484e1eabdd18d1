/* The floor scripts/footprint measures the Windows agent against: a tray icon with a hidden
   window and a message loop, nothing else. */
#include <windows.h>
#include <shellapi.h>

static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DESTROY) {
    /* Posts WM_QUIT, for which GetMessageW returns 0, and so ends the message loop. */
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show) {
  (void)prev;
  (void)cmd;
  (void)show;
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.lpszClassName = L"EmptyTray";
  if (!RegisterClassW(&wc)) return 1;
  /* The window is created without WS_VISIBLE and never shown; it exists to own the icon and
     receive its messages. */
  HWND w = CreateWindowW(L"EmptyTray", L"Empty tray", 0, 0, 0, 0, 0, NULL, NULL, inst, NULL);
  if (!w) return 1;
  NOTIFYICONDATAW nid = {0};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  nid.uID = 1;
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  nid.uCallbackMessage = WM_APP;
  nid.hIcon = LoadIconW(NULL, (LPCWSTR)IDI_APPLICATION);
  lstrcpyW(nid.szTip, L"Empty tray");
  Shell_NotifyIconW(NIM_ADD, &nid);
  MSG msg;
  /* GetMessageW returns -1 on failure, so the test is > 0 and not merely non-zero. */
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  /* Without this the icon can linger in the tray after the process has ended. */
  Shell_NotifyIconW(NIM_DELETE, &nid);
  return 0;
}
