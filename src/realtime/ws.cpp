#include "base/text.h"
#include "realtime/ws_internal.h"

namespace orvane::realtime::ws {

base::Result<base::URLParts> parseAddress(const std::string& url) {
  std::string asHTTP;
  if (url.rfind("wss://", 0) == 0) {
    asHTTP = "https://" + url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    asHTTP = "http://" + url.substr(5);
  } else {
    return base::Error("unsupported address " + base::Quote(url));
  }
  return base::ParseURL(asHTTP);
}

}  // namespace orvane::realtime::ws
