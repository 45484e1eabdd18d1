// Stands in for a program the agent starts (a listed app, shutdown.exe, systemctl, loginctl,
// xdg-open): appends one line to the file named by ORVANE_FAKE_LOG holding its working folder,
// its own name and its arguments, separated by tabs; then writes ORVANE_FAKE_STDERR to its error
// output and exits with the code in ORVANE_FAKE_EXIT (0 when unset).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

static std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The arguments as CommandLineToArgvW splits the command line: the rules the agent quotes by.
static std::vector<std::string> arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) out.push_back(utf8(argv[i]));
  LocalFree(argv);
  return out;
}

static std::filesystem::path logPath() {
  const wchar_t* p = _wgetenv(L"ORVANE_FAKE_LOG");
  return p ? std::filesystem::path(p) : std::filesystem::path();
}

int main() {
  std::vector<std::string> args = arguments();
  std::string cwd = utf8(std::filesystem::current_path().c_str());
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string cwd = std::filesystem::current_path().string();
  const char* env = std::getenv("ORVANE_FAKE_LOG");
  auto logPath = [&] { return env ? std::filesystem::path(env) : std::filesystem::path(); };
#endif
  std::string name = args.empty() ? "" : args[0];
  if (size_t sep = name.find_last_of("\\/"); sep != std::string::npos) name.erase(0, sep + 1);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.resize(name.size() - 4);
  std::string line = cwd + "\t" + name;
  for (size_t i = 1; i < args.size(); i++) line += "\t" + args[i];
  if (auto p = logPath(); !p.empty())
    std::ofstream(p, std::ios::app | std::ios::binary) << line << "\n";
  if (const char* e = std::getenv("ORVANE_FAKE_STDERR")) std::fprintf(stderr, "%s\n", e);
  const char* code = std::getenv("ORVANE_FAKE_EXIT");
  return code ? std::atoi(code) : 0;
}
