#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/error.h"
#include "main/netwatch.h"

namespace orvane::main {

namespace {

constexpr ULONG kLoopbackType = 24;  // IF_TYPE_SOFTWARE_LOOPBACK

// An interface connects: one that is added connected, or one that was not connected and now is.
// Other changes of its parameters (metrics, addresses' settings) are no news.
class ipInterfaceWatch final : public NetWatch {
 public:
  explicit ipInterfaceWatch(std::function<void()> onBack) : onBack_(std::move(onBack)) {}
  base::Error Start() {
    MIB_IPINTERFACE_TABLE* table = nullptr;
    if (GetIpInterfaceTable(AF_UNSPEC, &table) == NO_ERROR && table) {
      std::lock_guard lk(mu_);
      for (ULONG i = 0; i < table->NumEntries; i++) {
        const MIB_IPINTERFACE_ROW& r = table->Table[i];
        connected_[{r.InterfaceLuid.Value, r.Family}] = r.Connected != 0;
      }
      FreeMibTable(table);
    }
    DWORD rc = NotifyIpInterfaceChange(AF_UNSPEC, &changed, this, FALSE, &handle_);
    if (rc != NO_ERROR) {
      handle_ = nullptr;
      return base::OSError("watching the network: NotifyIpInterfaceChange", rc);
    }
    return {};
  }
  ~ipInterfaceWatch() override {
    // Returns once a callback that is running has finished.
    if (handle_) CancelMibChangeNotify2(handle_);
  }

 private:
  static void WINAPI changed(void* self, MIB_IPINTERFACE_ROW* row, MIB_NOTIFICATION_TYPE type) {
    if (row) static_cast<ipInterfaceWatch*>(self)->note(*row, type);
  }

  void note(const MIB_IPINTERFACE_ROW& row, MIB_NOTIFICATION_TYPE type) {
    if (row.InterfaceLuid.Info.IfType == kLoopbackType) return;
    const std::pair<ULONG64, ADDRESS_FAMILY> key{row.InterfaceLuid.Value, row.Family};
    if (type == MibDeleteInstance) {
      std::lock_guard lk(mu_);
      connected_.erase(key);
      return;
    }
    if (type != MibAddInstance && type != MibParameterNotification) return;
    // The notice names the interface only; whether it is connected has to be asked.
    MIB_IPINTERFACE_ROW now{};
    now.Family = row.Family;
    now.InterfaceLuid = row.InterfaceLuid;
    now.InterfaceIndex = row.InterfaceIndex;
    const bool up = GetIpInterfaceEntry(&now) == NO_ERROR && now.Connected;
    bool was;
    {
      std::lock_guard lk(mu_);
      auto [it, added] = connected_.try_emplace(key, false);
      was = !added && it->second;
      it->second = up;
    }
    if (up && !was) onBack_();
  }

  std::function<void()> onBack_;
  HANDLE handle_ = nullptr;
  std::mutex mu_;
  std::map<std::pair<ULONG64, ADDRESS_FAMILY>, bool> connected_;  // guarded by mu_
};

}  // namespace

base::Result<std::unique_ptr<NetWatch>> WatchNetwork(std::function<void()> onBack) {
  auto w = std::make_unique<ipInterfaceWatch>(std::move(onBack));
  if (base::Error e = w->Start()) return e;
  return std::unique_ptr<NetWatch>(std::move(w));
}

}  // namespace orvane::main
