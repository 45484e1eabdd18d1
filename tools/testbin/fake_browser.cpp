// Stands in for a browser or any started program: appends its working folder and its arguments,
// one a line, to the file named like itself followed by ".args", and exits.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

static std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

int main() {
  wchar_t self[32768], cwd[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  GetCurrentDirectoryW(32768, cwd);
  std::wstring out = std::wstring(self) + L".args";
  FILE* f = _wfopen(out.c_str(), L"ab");
  if (!f) return 1;
  std::fprintf(f, "cwd=%s\n", utf8(cwd).c_str());
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; argv && i < n; i++) std::fprintf(f, "arg=%s\n", utf8(argv[i]).c_str());
  std::fprintf(f, "end\n");
  std::fclose(f);
  return 0;
}
