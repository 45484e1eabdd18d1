// The Windows reader: the registry for the description, Win32 for the live figures.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <bit>
#include <set>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "measure/machine.h"
#include "measure/machine_internal.h"
#include "measure/names_internal.h"
#include "measure/registry_win_internal.h"

namespace orvane::measure {

namespace {

// Registry strings and values longer than this are no names or figures of ours.
constexpr DWORD kValueLimit = 64 * 1024;

// Reads a text value in two steps, first its size and then its data. A null path reads from the
// root key itself, as adapter does. Every failure gives an empty string, so a caller cannot tell a
// missing value from an empty one. RRF_NOEXPAND leaves environment references as they are stored.
std::string stringValue(HKEY root, const wchar_t* path, const wchar_t* value) {
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD size = 0;
  if (RegGetValueW(root, path, value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  // The value may grow between the two calls. ERROR_MORE_DATA then brings the new size, which is
  // checked against the limit again before the next try.
  for (int tries = 0; tries < 3 && size <= kValueLimit; tries++) {
    // The extra character makes up for the division rounding down: a stored size of 7 bytes gives
    // 3 + 1 characters, or 8 bytes.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    LSTATUS rc = RegGetValueW(root, path, value, flags, nullptr, buf.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (rc != ERROR_SUCCESS) return {};
    buf.resize(got / sizeof(wchar_t));
    // The terminator the registry adds; any NULs stored with the text are cleanName's.
    if (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return base::Narrow(buf);
  }
  return {};
}

// Returns the bytes with their type, uninterpreted, because adapterMemoryOf picks by both type and
// length. Any failure leaves present false.
regValue rawValue(HKEY k, const wchar_t* name) {
  regValue v;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      size > kValueLimit)
    return v;
  std::string data(size, '\0');
  // Here size goes in as the buffer's capacity and comes out as the bytes read. A value that has
  // grown in the meantime fails the call and counts as absent; one that has shrunk is cut to
  // length below.
  if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return v;
  data.resize(size);
  v.present = true;
  v.type = type;
  v.data = std::move(data);
  return v;
}

std::optional<GPUSpec> adapter(HKEY root, const std::wstring& path) {
  base::ScopedRegKey k;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, k.Receive()) != ERROR_SUCCESS)
    return std::nullopt;
  std::string desc = stringValue(k.Get(), nullptr, L"DriverDesc");
  if (desc.empty() || !realAdapter(desc)) return std::nullopt;
  GPUSpec g;
  g.Name = cleanName(desc);
  // A zero means no figure, so MemTotal stays unset and does not claim an adapter with no memory.
  if (uint64_t mem = adapterMemory(k.Get())) g.MemTotal = mem;
  return g;
}

const wchar_t* const kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

uint64_t fileTime(const FILETIME& f) {
  return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

}  // namespace

std::optional<CPUTimes> systemCPUTimes() {
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  // Kernel time includes idle time.
  uint64_t total = fileTime(kernel) + fileTime(user);
  uint64_t idleTime = fileTime(idle);
  // With kernel 900, of which 800 idle, and user 100, the total is 1000 and busy is 200. The
  // comparison keeps the unsigned subtraction from wrapping.
  return CPUTimes{total > idleTime ? total - idleTime : 0, total};
}

namespace {

class winMachine : public Machine {
 public:
  std::string hostname() override {
    DWORD n = 0;
    // This call is expected to fail; it only sets n to the size needed, terminator included. The
    // second call sets n to the length without the terminator, so the resize cuts it off.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0 || n > 4096) return {};
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return {};
    buf.resize(n);
    return base::Narrow(buf);
  }

  std::string osName() override {
    std::string label = regString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"DisplayVersion");
    // ReleaseId is read only when DisplayVersion is missing or empty.
    if (label.empty()) label = regString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId");
    return windowsOSName(regString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName"),
                         regString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber"),
                         label);
  }

  std::string cpuName() override {
    return cleanName(regString(HKEY_LOCAL_MACHINE,
                               L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                               L"ProcessorNameString"));
  }

  std::string motherboard() override {
    const wchar_t* bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
    return boardName(regString(HKEY_LOCAL_MACHINE, bios, L"BaseBoardManufacturer"),
                     regString(HKEY_LOCAL_MACHINE, bios, L"BaseBoardProduct"));
  }

  std::vector<GPUSpec> displayAdapters() override {
    // The qualifier is needed because this member hides the free function of the same name.
    return measure::displayAdapters(HKEY_LOCAL_MACHINE, kDisplayClassKey);
  }

  CPUCounts processors() override {
    CPUCounts c;
    DWORD len = 0;
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &len);
    if (len == 0 || len > (1u << 24)) return c;
    std::vector<char> buf(len);
    auto* p = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore, p, &len)) return c;
    int64_t cores = 0, threads = 0;
    // The records vary in length, so the walk advances by each record's own Size. The condition
    // makes sure that Relationship and Size lie inside the buffer before they are read.
    for (DWORD off = 0; off + sizeof(LOGICAL_PROCESSOR_RELATIONSHIP) + sizeof(DWORD) <= len;) {
      auto* e = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data() + off);
      // A zero Size would keep the loop on the same record for ever, and a record running past the
      // end must not be read.
      if (e->Size == 0 || off + e->Size > len) break;
      if (e->Relationship == RelationProcessorCore) {
        cores++;
        // Each record is one physical core, and each set bit in its group masks is one logical
        // processor. A core with mask 0b11 adds 2 threads.
        for (WORD g = 0; g < e->Processor.GroupCount; g++)
          threads += std::popcount(uint64_t(e->Processor.GroupMask[g].Mask));
      }
      off += e->Size;
    }
    // A count of zero is left unset, so it reads as unknown.
    if (cores > 0) c.cores = cores;
    if (threads > 0) c.threads = threads;
    return c;
  }

  std::optional<memStats> memory() override {
    MEMORYSTATUSEX m{};
    // Windows rejects the call unless the structure's size is filled in first.
    m.dwLength = sizeof m;
    if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
    return memStats{m.ullTotalPhys,
                    m.ullAvailPhys < m.ullTotalPhys ? m.ullTotalPhys - m.ullAvailPhys : 0};
  }

  std::optional<double> cpuLoad() override { return cpuLoadSincePrevious(); }

  std::optional<std::vector<ifCounters>> netIO() override {
    MIB_IF_TABLE2* table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || !table) return std::nullopt;
    std::vector<ifCounters> out;
    std::set<std::string> names;
    for (ULONG i = 0; i < table->NumEntries; i++) {
      const MIB_IF_ROW2& r = table->Table[i];
      // Filter layers repeat their adapter's counters; counting them would count traffic twice.
      if (r.InterfaceAndOperStatusFlags.FilterInterface) continue;
      std::string name =
          base::Narrow(std::wstring_view(r.Alias, wcsnlen(r.Alias, IF_MAX_STRING_SIZE + 1)));
      // Names are kept distinct by adding the interface index: a second "Ethernet" with index 12
      // becomes "Ethernet#12", and an empty alias becomes "#12".
      if (name.empty() || !names.insert(name).second) {
        name += "#" + std::to_string(r.InterfaceIndex);
        names.insert(name);
      }
      out.push_back(ifCounters{name, r.InOctets, r.OutOctets, r.Type == IF_TYPE_SOFTWARE_LOOPBACK});
    }
    // The system allocated the table, so it must be released here. The entries in out hold their
    // own strings and do not point into it.
    FreeMibTable(table);
    return out;
  }

  std::vector<DiskUsage> fixedDisks(const base::Context& ctx) override {
    std::vector<DiskUsage> out;
    DWORD mask = GetLogicalDrives();
    for (int bit = 0; bit < 26 && mask; bit++) {
      // Bit 0 stands for A:, bit 2 for C:. Once the context is done the remaining drives are
      // skipped, and the disks found so far are still returned.
      if (!(mask & (1u << bit)) || ctx.Done()) continue;
      wchar_t root[4] = {wchar_t(L'A' + bit), L':', L'\\', 0};
      if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
      ULARGE_INTEGER total{}, free{};
      if (!GetDiskFreeSpaceExW(root, nullptr, &total, &free) || total.QuadPart == 0) continue;
      // The free figure covers the whole volume, while the total can be a user's quota. Free space
      // may therefore exceed the total, and used is then 0.
      uint64_t used = total.QuadPart > free.QuadPart ? total.QuadPart - free.QuadPart : 0;
      out.push_back(DiskUsage{base::Narrow(std::wstring_view(root, 2)), used, total.QuadPart});
    }
    return out;
  }

  std::optional<uint64_t> uptime() override { return GetTickCount64() / 1000; }
};

}  // namespace

std::string regString(HKEY root, const wchar_t* path, const wchar_t* value) {
  return stringValue(root, path, value);
}

uint64_t adapterMemory(HKEY k) {
  return adapterMemoryOf(rawValue(k, L"HardwareInformation.qwMemorySize"),
                         rawValue(k, L"HardwareInformation.MemorySize"));
}

std::vector<GPUSpec> displayAdapters(HKEY root, const std::wstring& path) {
  std::vector<GPUSpec> out;
  base::ScopedRegKey k;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, k.Receive()) != ERROR_SUCCESS)
    return out;
  std::vector<std::wstring> names;
  // All names are collected before any subkey is opened. The length n is reset on each pass
  // because the call overwrites it, and an enumeration error returns an empty list, not a partial
  // one.
  for (DWORD i = 0;; i++) {
    wchar_t name[256];
    DWORD n = 256;
    LSTATUS rc = RegEnumKeyExW(k.Get(), i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return out;
    names.emplace_back(name, n);
  }
  for (const auto& n : names) {
    // Adapter subkeys are named with exactly four digits, such as "0000"; other subkeys, such as
    // "Properties", are passed over.
    bool digits = n.size() == 4;
    for (wchar_t c : n) digits = digits && c >= L'0' && c <= L'9';
    if (!digits) continue;
    if (auto g = adapter(root, path + L"\\" + n)) out.push_back(std::move(*g));
  }
  return out;
}

std::unique_ptr<Machine> NewMachine() { return std::make_unique<winMachine>(); }

}  // namespace orvane::measure
