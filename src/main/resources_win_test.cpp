// The resources and the form of the built OrvaneAgent.exe, read from the file itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "base/win.h"
#include "buildinfo.h"

namespace orvane::main {
namespace {

// The program is expected in the folder of the running test. For C:\out\tests.exe the last
// separator is at index 6, so the first 7 characters are kept and the name is added to them.
std::wstring programPath() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::wstring p(buf.data(), n);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + L"OrvaneAgent.exe";
}

// Each test gets the program mapped as data, so its resources can be read without running any of
// its code.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExW(programPath().c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot load " << base::Narrow(programPath());
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when there is nothing to free.
    if (module) FreeLibrary(module);
  }
  // Gives a copy of the resource's bytes. A resource that is absent gives an empty string, so
  // callers check the size before they read fields.
  std::string resource(const wchar_t* type, int id) {
    HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!r) return "";
    HGLOBAL g = LoadResource(module, r);
    const void* p = g ? LockResource(g) : nullptr;
    return p ? std::string(static_cast<const char*>(p), SizeofResource(module, r)) : "";
  }
  HMODULE module = nullptr;
};

// The resource is a whole ICO file: a 6-byte header, then one 16-byte entry per image, so three
// images need at least 6 + 48 = 54 bytes before any pixels.
TEST_F(Resources, TheTrayIconIsAnICOOfThreeSizes) {
  HRSRC r = FindResourceW(module, L"TRAYICON", MAKEINTRESOURCEW(10));  // RT_RCDATA
  ASSERT_NE(r, nullptr);
  HGLOBAL g = LoadResource(module, r);
  const std::string ico(static_cast<const char*>(LockResource(g)), SizeofResource(module, r));
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  const auto* b = reinterpret_cast<const unsigned char*>(ico.data());
  // The header fields are little-endian pairs of bytes: 03 00 reads as 3.
  EXPECT_EQ(b[0] | b[1] << 8, 0);
  EXPECT_EQ(b[2] | b[3] << 8, 1);  // an icon
  ASSERT_EQ(b[4] | b[5] << 8, 3);
  const int sides[] = {16, 32, 48};
  for (int i = 0; i < 3; i++) {
    // The entries start at bytes 6, 22 and 38, and are expected in the order of sides.
    const unsigned char* e = b + 6 + 16 * i;
    const int side = sides[i];
    EXPECT_EQ(e[0], side);
    EXPECT_EQ(e[1], side);
    EXPECT_EQ(e[6] | e[7] << 8, 32);  // bits per pixel
    uint32_t len, off;
    std::memcpy(&len, e + 8, 4);
    std::memcpy(&off, e + 12, 4);
    // Added in 64 bits, because a large offset and length could wrap round in 32 and pass the
    // check.
    ASSERT_LE(uint64_t(off) + len, ico.size());
    // The image itself: a 32-bit bitmap of that width, twice as high with its mask.
    int32_t w, h;
    std::memcpy(&w, ico.data() + off + 4, 4);
    std::memcpy(&h, ico.data() + off + 8, 4);
    EXPECT_EQ(w, side);
    EXPECT_EQ(h, 2 * side);
  }
}

// Checks the icon twice: first the stored directory and images, then what Windows makes of them
// when it loads each size. The directory's entries are 14 bytes long and end in the id of a
// separate icon resource, where an ICO file would have an offset.
TEST_F(Resources, IconInFiveSizes) {
  const std::string group = resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  uint16_t count;
  std::memcpy(&count, group.data() + 4, 2);
  // The size has to match exactly; five entries make 6 + 70 = 76 bytes.
  ASSERT_EQ(group.size(), 6u + 14u * count);
  std::vector<int> sizes;
  for (int i = 0; i < count; i++) {
    const auto* e = reinterpret_cast<const unsigned char*>(group.data() + 6 + 14 * i);
    uint16_t bits;
    std::memcpy(&bits, e + 6, 2);
    EXPECT_EQ(bits, 32);
    // One byte cannot hold 256, so the format writes 0 for it.
    sizes.push_back(e[0] ? e[0] : 256);
    // The large image is a PNG; the small ones stay bitmaps (a BITMAPINFOHEADER of 40 bytes).
    uint16_t id;
    std::memcpy(&id, e + 12, 2);
    const std::string img = resource(MAKEINTRESOURCEW(3), id);  // RT_ICON
    if (e[0] == 0) {
      EXPECT_EQ(img.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      // As plain 32-bit pixels this image would take 256 * 256 * 4 = 262144 bytes, four times the
      // limit.
      EXPECT_LT(img.size(), 64u * 1024);
    } else {
      ASSERT_GE(img.size(), 4u);
      // The low byte of the header's size field, which comes first.
      EXPECT_EQ(img[0], 40);
    }
  }
  // The order of the entries in the directory does not matter.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));

  // The icon is loaded without LR_SHARED, so each round owns it and has to destroy it.
  for (int size : {16, 24, 32, 48, 256}) {
    auto icon =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    EXPECT_EQ(bm.bmHeight, size);
    // Drawn, not blank: an opaque middle and see-through corners.
    std::vector<uint32_t> px(size * size);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = size;
    // A negative height asks for the rows from the top down, which makes px[0] the top left
    // corner.
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC dc = GetDC(nullptr);
    // GetDIBits returns the number of rows it copied, so anything but size is a failure.
    ASSERT_EQ(GetDIBits(dc, info.hbmColor, 0, size, px.data(), &bi, DIB_RGB_COLORS), size);
    ReleaseDC(nullptr, dc);
    // The top byte of a pixel is its alpha. For size 16 the index is 8 * 16 + 8 = 136, the ninth
    // pixel of the ninth row.
    EXPECT_EQ(px[size / 2 * size + size / 2] >> 24, 0xFFu) << size;
    EXPECT_EQ(px[0] >> 24, 0u) << size;
    // GetIconInfo makes new bitmaps for the caller, which are not freed along with the icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST_F(Resources, VersionBlockNamesTheProduct) {
  const std::wstring path = programPath();
  DWORD ignored = 0;
  DWORD n = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(n, 0u);
  std::vector<char> block(n);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, n, block.data()));
  // Will point into block, as do the other results of VerQueryValueW, so block has to outlive
  // them.
  struct {
    WORD language, codepage;
  }* translation = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &len));
  // One pair of language and code page takes 4 bytes; the first pair is the one used.
  ASSERT_GE(len, 4u);
  // Looks a string up under the block's own language. A pair of 0x0409 and 0x04B0 gives the key
  // \StringFileInfo\040904b0\ProductName. A missing string comes back as "<absent>", so the
  // comparison fails with a readable message.
  auto value = [&](const std::wstring& name) {
    wchar_t key[128];
    swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->codepage, name.c_str());
    wchar_t* v = nullptr;
    UINT vlen = 0;
    if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&v), &vlen) || !v)
      return std::string("<absent>");
    // The reported length may include the closing null, so the text is cut at the first one.
    return base::Narrow(std::wstring_view(v, vlen ? wcsnlen(v, vlen) : 0));
  };
  EXPECT_EQ(value(L"ProductName"), "Orvane Agent");
  EXPECT_EQ(value(L"FileDescription"), "Orvane Agent");
  EXPECT_EQ(value(L"OriginalFilename"), "OrvaneAgent.exe");
  EXPECT_EQ(value(L"ProductVersion"), build::Version);

  // The numeric version is the version string's leading numbers.
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // Numbers the version string lacks stay 0: "1.2.3" gives 0x00010002 for the upper half and
  // 0x00030000 for the lower.
  unsigned parts[4] = {};
  std::sscanf(build::Version, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  EXPECT_EQ(fixed->dwProductVersionMS, (parts[0] << 16) | parts[1]);
  EXPECT_EQ(fixed->dwProductVersionLS, (parts[2] << 16) | parts[3]);
}

// The fragments are searched for as plain text, so a change of spacing or attribute order in the
// manifest fails here even if its meaning stays the same.
TEST_F(Resources, ManifestRunsAsTheUserPerMonitorAwareWithCommonControlsSix) {
  const std::string m = resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST, the process's own
  ASSERT_FALSE(m.empty());
  for (
      const char* want : {
          R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
          R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
          R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
          R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
      })
    EXPECT_NE(m.find(want), std::string::npos) << want;
}

// Libraries every Windows the program supports ships. Wine's system folder holds more (zlib1.dll
// among them), so being found there proves nothing.
bool windowsOwn(const std::string& dll) {
  // Names are compared without regard to case, since import tables spell them either way. A
  // library the program newly links to has to be listed here, and only if every supported Windows
  // has it.
  static const char* const own[] = {
      "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll",
      "gdi32.dll",    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",   "ncrypt.dll",  "ntdll.dll",
      "ole32.dll",    "oleaut32.dll", "powrprof.dll", "psapi.dll",    "secur32.dll", "setupapi.dll",
      "shell32.dll",  "shlwapi.dll",  "user32.dll",   "userenv.dll",  "uxtheme.dll", "version.dll",
      "winhttp.dll",  "winmm.dll",    "ws2_32.dll",   "wtsapi32.dll",
  };
  return std::any_of(std::begin(own), std::end(own),
                     [&](const char* o) { return base::EqualFoldASCII(dll, o); });
}

// A GUI program that needs nothing but Windows' own libraries.
TEST(ProgramFile, GUISubsystemAndOnlyWindowsOwnLibraries) {
  std::ifstream in(std::filesystem::path(programPath()), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string f = ss.str();
  // A file that could not be opened reads as empty and stops the test here.
  ASSERT_GT(f.size(), 0x400u);
  // Copies the bytes out after a bounds check, so the offset need not be aligned for the type.
  auto at = [&](size_t off, auto& v) {
    ASSERT_LE(off + sizeof v, f.size());
    std::memcpy(&v, f.data() + off, sizeof v);
  };
  IMAGE_DOS_HEADER dos;
  at(0, dos);
  IMAGE_NT_HEADERS64 nt;
  at(dos.e_lfanew, nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  // Imported libraries, through the sections that hold their names.
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  // The section headers follow the optional header, whose real size is given in the file header.
  size_t first = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                 nt.FileHeader.SizeOfOptionalHeader;
  for (size_t i = 0; i < sections.size(); i++)
    at(first + i * sizeof(IMAGE_SECTION_HEADER), sections[i]);
  // Turns an address in the loaded image into a place in the file. With a section at 0x2000 whose
  // data starts at 0x800 in the file, 0x2010 becomes 0x810. Zero means that no section holds the
  // address; it cannot be a real answer here, as the file starts with the DOS header.
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (auto& s : sections)
      if (rva >= s.VirtualAddress &&
          rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return rva - s.VirtualAddress + s.PointerToRawData;
    return 0;
  };
  size_t imports =
      fileOffset(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
  ASSERT_NE(imports, 0u);
  std::vector<std::string> names;
  // The table has no count; a descriptor without a name ends it.
  for (size_t off = imports;; off += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR d;
    at(off, d);
    if (d.Name == 0) break;
    size_t nameAt = fileOffset(d.Name);
    ASSERT_NE(nameAt, 0u);
    ASSERT_LT(nameAt, f.size());
    // The string's own closing null bounds this read even if the name runs to the end of the file.
    std::string name(f.c_str() + nameAt);
    names.push_back(name);
    EXPECT_TRUE(windowsOwn(name)) << name << " is not one of Windows' own libraries";
  }
  // Shows that the walk really read names, since an empty list would pass the checks above.
  EXPECT_NE(
      std::find_if(names.begin(), names.end(),
                   [](const std::string& n) { return base::EqualFoldASCII(n, "kernel32.dll"); }),
      names.end());
}

}  // namespace
}  // namespace orvane::main
