// Phoenix frames as the live channel reads them: the frame, then a broadcast's or a reply's
// payload. A frame that reads must write back to the same frame.
#include <cstddef>
#include <cstdint>

#include "realtime/realtime_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::realtime;
  message m;
  if (decodeFrame(std::string_view(reinterpret_cast<const char*>(data), size), m)) return 0;
  std::string event, inner;
  (void)readBroadcast(m.Payload, event, inner);
  (void)replyStatus(m.Payload);
  if (!m.Payload.empty()) {
    message again;
    if (decodeFrame(encodeFrame(m), again) || !(again == m)) __builtin_trap();
  }
  return 0;
}
