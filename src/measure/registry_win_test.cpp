// Registry readings against values written under HKEY_CURRENT_USER.
#include "measure/registry_win_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scoped_handle.h"

namespace orvane::measure {
namespace {

// A scratch key for one test. It owns the handle of every key opened through it and deletes the
// whole tree when it goes, so tests leave nothing behind for each other.
struct testKey {
  std::wstring path =
      L"Software\\OrvaneAgentTest\\measure-" + std::to_wstring(GetCurrentProcessId());
  HKEY k = nullptr;
  std::vector<base::ScopedRegKey> keys;  // k and the keys under it
  testKey() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    keys.emplace_back(k);
  }
  ~testKey() {
    // The handles are closed before the tree is deleted, because a deleted key with open handles
    // lingers until the last one closes.
    keys.clear();
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }
  // Open until the test key goes.
  HKEY sub(const std::wstring& name) {
    // The returned handle is borrowed: keys owns it, so the caller must not close it.
    HKEY s = nullptr;
    EXPECT_EQ(RegCreateKeyExW(k, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr),
              ERROR_SUCCESS);
    keys.emplace_back(s);
    return s;
  }
  // Takes raw bytes and any type, so that a test can store values whose type and size do not match
  // what a reader expects.
  static void set(HKEY at, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    EXPECT_EQ(RegSetValueExW(at, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  // The size is in bytes and includes the terminator: "Windows 10 Pro" has 14 characters, so 15 *
  // 2 = 30 bytes are stored.
  static void setString(HKEY at, const wchar_t* name, const std::wstring& v, DWORD type = REG_SZ) {
    set(at, name, type, v.c_str(), DWORD((v.size() + 1) * sizeof(wchar_t)));
  }
};

TEST(Registry, RegString) {
  testKey t;
  t.setString(t.k, L"Plain", L"Windows 10 Pro");
  t.setString(t.k, L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
  DWORD d = 7;
  t.set(t.k, L"Number", REG_DWORD, &d, sizeof d);
  // Stored with NULs of its own and no terminator the registry would add.
  const wchar_t raw[] = {L'Z', L'e', L'n', 0, 0};
  // All five characters are stored, 10 bytes with both NULs.
  t.set(t.k, L"Nuls", REG_SZ, raw, sizeof raw);
  // With its terminator this takes 40002 bytes, so a reader with a small fixed buffer would fail
  // here.
  t.setString(t.k, L"Long", std::wstring(20000, L'x'));
  t.setString(t.k, L"TooLong", std::wstring(40000, L'x'));  // beyond any name: not read
  const wchar_t* p = t.path.c_str();
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Plain"), "Windows 10 Pro");
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Expand"), "%SystemRoot%\\x");
  // A value of another type counts as a failure and is not turned into text; a missing value and a
  // missing key give the same empty string.
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Number"), "");
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Missing"), "");
  EXPECT_EQ(regString(HKEY_CURRENT_USER, (t.path + L"\\nope").c_str(), L"Plain"), "");
  // Only the first three characters are compared, which leaves open whether the stored NULs are
  // kept.
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Nuls").substr(0, 3), "Zen");
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Long"), std::string(20000, 'x'));
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"TooLong"), "");
  // Registry strings are outside text: unpaired surrogates come out as U+FFFD.
  t.setString(t.k, L"Surrogates",
              L"A\xd800"
              L"B\xdc00");
  EXPECT_EQ(regString(HKEY_CURRENT_USER, p, L"Surrogates"),
            "A\xef\xbf\xbd"
            "B\xef\xbf\xbd");
}

TEST(Registry, AdapterMemoryInAllFourForms) {
  testKey t;
  const uint64_t eightGiB = 8589934592ull;
  const uint32_t twoGiB = 2147483648u;
  // Little-endian: the 2 in byte 4 counts 2^32, so the value is 2 * 4294967296 = 8589934592. In
  // twoLE, 0x80 in byte 3 gives 0x80000000 = 2147483648.
  const BYTE eightLE[8] = {0, 0, 0, 0, 2, 0, 0, 0};
  const BYTE twoLE[4] = {0, 0, 0, 0x80};
  const wchar_t* qw = L"HardwareInformation.qwMemorySize";
  const wchar_t* mem = L"HardwareInformation.MemorySize";

  // The two values disagree on purpose: the 64-bit one must win.
  HKEY a = t.sub(L"qword");
  t.set(a, qw, REG_QWORD, &eightGiB, 8);
  t.set(a, mem, REG_DWORD, &twoGiB, 4);
  EXPECT_EQ(adapterMemory(a), eightGiB);

  // A 64-bit value of zero is no figure, so the 32-bit one is used.
  HKEY b = t.sub(L"dword");
  const uint64_t zero = 0;
  t.set(b, qw, REG_QWORD, &zero, 8);
  t.set(b, mem, REG_DWORD, &twoGiB, 4);
  EXPECT_EQ(adapterMemory(b), twoGiB);

  HKEY c = t.sub(L"binary8");
  t.set(c, qw, REG_BINARY, eightLE, 8);
  t.set(c, mem, REG_BINARY, twoLE, 4);
  EXPECT_EQ(adapterMemory(c), eightGiB);

  HKEY d = t.sub(L"binary4");
  t.set(d, qw, REG_BINARY, twoLE, 4);  // not 8 bytes: ignored
  t.set(d, mem, REG_BINARY, twoLE, 4);
  EXPECT_EQ(adapterMemory(d), twoGiB);

  HKEY e = t.sub(L"none");
  // Digits stored as a string are not parsed, and with no other value the answer is 0.
  t.setString(e, qw, L"8589934592");
  EXPECT_EQ(adapterMemory(e), 0u);
}

TEST(Registry, DisplayAdaptersKeepNumberedRealOnes) {
  testKey t;
  const uint64_t eightGiB = 8589934592ull;
  const BYTE twoLE[4] = {0, 0, 0, 0x80};
  // Numbered like a real adapter, yet it must be left out because of its description.
  HKEY k0 = t.sub(L"0000");
  t.setString(k0, L"DriverDesc", L"Microsoft Basic Display Adapter");
  HKEY k1 = t.sub(L"0001");
  // The double space and the trailing one must be gone from the name that is returned.
  t.setString(k1, L"DriverDesc", L"NVIDIA  GeForce RTX 3080 ");
  t.set(k1, L"HardwareInformation.qwMemorySize", REG_QWORD, &eightGiB, 8);
  HKEY k2 = t.sub(L"0002");
  t.setString(k2, L"DriverDesc", L"Intel(R) UHD Graphics 630");
  t.set(k2, L"HardwareInformation.MemorySize", REG_BINARY, twoLE, 4);
  HKEY k3 = t.sub(L"0003");  // no description
  HKEY props = t.sub(L"Properties");
  t.setString(props, L"DriverDesc", L"Not an adapter");
  // Five digits: only four-digit subkeys count as adapters, just as Properties does not.
  HKEY five = t.sub(L"00004");
  t.setString(five, L"DriverDesc", L"Not an adapter either");

  auto gpus = displayAdapters(HKEY_CURRENT_USER, t.path);
  ASSERT_EQ(gpus.size(), 2u);
  // The registry reading leaves Driver empty.
  EXPECT_EQ(gpus[0], (GPUSpec{"NVIDIA GeForce RTX 3080", eightGiB, ""}));
  EXPECT_EQ(gpus[1], (GPUSpec{"Intel(R) UHD Graphics 630", 2147483648ull, ""}));
  // A class key that cannot be opened gives an empty list, not an error.
  EXPECT_TRUE(displayAdapters(HKEY_CURRENT_USER, t.path + L"\\missing").empty());
}

}  // namespace
}  // namespace orvane::measure
