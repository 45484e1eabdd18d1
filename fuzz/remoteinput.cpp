// The live input message and its batch language. The first byte picks the way in: 0 a raw
// channel payload (reading and checking), 1 a batch as apply sees it, 2 a batch signed with
// the open session's key, so that it passes the checks and runs through the whole path.
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "remote/remote.h"
#include "remote/system_records.h"

// Reaches the controller's batch entry point as its tests do.
namespace orvane::remote {
struct testPeer {
  static bool apply(Remote& r, std::string_view m) { return r.apply(m); }
};
}  // namespace orvane::remote

namespace {

using namespace orvane;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  __builtin_trap();
}

// Checks every call against the batch language's bounds.
class checkingSystem : public remote::System {
 public:
  int calls = 0;
  remote::Caps Caps() override { return {"fuzz", true, true, true, true}; }
  bool Exists(const std::string&) override { return false; }
  base::Error Key(const std::string& name) override {
    count();
    if (!remote::isNamedKey(name)) broken("a key outside the table");
    return {};
  }
  base::Error Media(const std::string&) override { broken("media from a batch"); }
  base::Error MouseButton(const std::string& b, bool) override {
    count();
    if (b != "l" && b != "r" && b != "m") broken("an unknown button");
    // Fails now and then, so that the failure path runs too.
    return calls % 7 == 0 ? base::Error("refused") : base::Error();
  }
  base::Error MouseMove(int dx, int dy) override {
    count();
    if (std::abs(dx) > 4000 || std::abs(dy) > 4000 || (dx == 0 && dy == 0))
      broken("a move out of bounds");
    return {};
  }
  base::Error Open(const std::string&, const std::vector<std::string>&) override {
    broken("open from a batch");
  }
  base::Error Power(const std::string&) override { broken("power from a batch"); }
  base::Error Scroll(int dx, int dy) override {
    count();
    if (std::abs(dx) > 4800 || std::abs(dy) > 4800 || (dx == 0 && dy == 0))
      broken("a scroll out of bounds");
    return {};
  }
  base::Error SetVolume(int) override { broken("volume from a batch"); }
  base::Error TypeText(const std::string& t) override {
    count();
    if (t.empty() || base::RuneCount(t) > 400) broken("a text out of bounds");
    return {};
  }

 private:
  void count() {
    // A click is two calls, and a batch holds at most 64 commands.
    if (++calls > 128) broken("more calls than a batch may make");
  }
};

class capturingListener : public remote::Listener {
 public:
  Callback cb;
  base::Error Listen(const base::Context&, const std::string&, Callback c) override {
    cb = std::move(c);
    return {};
  }
};

struct Rig {
  std::shared_ptr<checkingSystem> sys = std::make_shared<checkingSystem>();
  std::shared_ptr<capturingListener> listener = std::make_shared<capturingListener>();
  std::unique_ptr<remote::Remote> r;
  std::string channel, key;
  uint64_t counter = 0;

  Rig() {
    static const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                             ("orvane-fuzz-remote-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    std::ofstream(dir / "remote.json") << "{\"enabled\": true}";
    remote::Options o;
    o.File = remote::NewFile((dir / "remote.json").string());
    o.System = sys;
    o.Listener = listener;
    // A clock that stands still: the session never runs out.
    o.Now = [] { return remote::SteadyTime(std::chrono::seconds(1700000000)); };
    o.Sleep = [](const base::Context& ctx, std::chrono::nanoseconds) {
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock lk(m);
      base::WaitFor(ctx, lk, cv, [] { return false; });
      return ctx.Err();
    };
    r = std::make_unique<remote::Remote>(std::move(o));
    auto res = r->Handle(base::Context::Background(), "remote_session_start", "");
    if (!res.ok()) broken("no session");
    channel = res->Data.at("channel").get<std::string>();
    key = *base::Base64Decode(res->Data.at("key").get<std::string>());
  }
};

Rig& theRig() {
  static Rig* r = new Rig();  // lives to the end; its tasks wait on the session
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Rig& g = theRig();
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  g.sys->calls = 0;
  switch (data[0] % 3) {
    case 0:
      g.listener->cb("i", std::string(rest));
      break;
    case 1:
      (void)remote::testPeer::apply(*g.r, rest);
      break;
    default: {
      std::string m(rest);
      uint64_t c = ++g.counter;
      auto d = remote::Sign(g.key, g.channel, c, m);
      base::json::Value v = base::json::Value::object();
      v["c"] = c;
      v["m"] = m;
      v["h"] =
          base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
      std::string payload = base::json::Dump(v);
      g.listener->cb("i", payload);
      if (payload.size() <= remote::kMaxPayload && m.size() <= remote::kMaxBatch &&
          base::IsValidUTF8(m) && g.r->LiveSession() == 0)
        broken("a signed message ended the session");
      break;
    }
  }
  return 0;
}
