// The remote-control settings, "remote.json", which the user edits by hand. What loads is
// within the entry bounds and cleaned, and saving it (as switching on or off does) and loading
// again gives the same settings.
#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "remote/settings.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::fuzz::broken;
  using namespace orvane;
  std::string path =
      fuzz::putFile("remote.json", std::string_view(reinterpret_cast<const char*>(data), size));
  remote::File f(path);
  auto s = f.Load();
  if (!s) return 0;
  if (size > remote::kMaxFileSize) broken("a settings file above the bound was read");
  if (s->Apps.size() > remote::kMaxEntries) broken("more entries than the bound");
  for (const auto& e : s->Apps) {
    if (e.Name.empty() || e.Path.empty()) broken("an entry without name or path");
    if (e.Name.size() > remote::kMaxNameBytes) broken("a name above the bound");
    if (!base::IsValidUTF8(e.Name) || !base::IsValidUTF8(e.Path)) broken("an entry not UTF-8");
    if (base::TrimSpace(e.Name) != e.Name || base::TrimSpace(e.Path) != e.Path)
      broken("an entry not trimmed");
  }
  if (f.SetEnabled(s->Enabled)) broken("loaded settings do not save");
  remote::File fresh(path);
  auto again = fresh.Load();
  if (!again || !(*again == *s)) broken("saved settings load differently");
  return 0;
}
