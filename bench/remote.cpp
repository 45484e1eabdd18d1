// Prints the cost of accepting one signed live input message of 8 KiB: the check alone, the
// batch alone on a System that does nothing, and the whole way from the channel's payload
// (reading it, the check, the settings file's stamp, the batch).
// Usage: bench_remote [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "remote/remote.h"

namespace {

using namespace orvane;

class idleSystem : public remote::System {
 public:
  long calls = 0;
  remote::Caps Caps() override { return {"bench", true, true, true, true}; }
  bool Exists(const std::string&) override { return false; }
  base::Error Key(const std::string&) override { return ++calls, base::Error(); }
  base::Error Media(const std::string&) override { return {}; }
  base::Error MouseButton(const std::string&, bool) override { return ++calls, base::Error(); }
  base::Error MouseMove(int, int) override { return ++calls, base::Error(); }
  base::Error Open(const std::string&, const std::vector<std::string>&) override { return {}; }
  base::Error Power(const std::string&) override { return {}; }
  base::Error Scroll(int, int) override { return ++calls, base::Error(); }
  base::Error SetVolume(int) override { return {}; }
  base::Error TypeText(const std::string&) override { return ++calls, base::Error(); }
};

class capturingListener : public remote::Listener {
 public:
  Callback cb;
  base::Error Listen(const base::Context&, const std::string&, Callback c) override {
    cb = std::move(c);
    return {};
  }
};

// 64 commands, mostly moves with a typed text every eighth, just under 8,192 bytes.
std::string batch() {
  std::string m = "[";
  for (int i = 0; i < 64; i++) {
    if (i) m += ",";
    if (i % 8 == 7) {
      m += "[\"t\",\"" + std::string(380, char('a' + i % 26)) + "\"]";
    } else {
      m += "[\"m\"," + std::to_string((i + 1) * 37 % 4000) + ",-" +
           std::to_string((i + 1) * 11 % 4000) + "]";
    }
  }
  m += "]";
  while (m.size() < 8192) m.insert(1, " ");
  return m;
}

std::string sig(const std::string& key, const std::string& ch, uint64_t c, const std::string& m) {
  auto d = remote::Sign(key, ch, c, m);
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

template <class F>
void report(const char* what, int runs, F&& fn) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> us;
  for (int i = 0; i < runs; i++) {
    auto t0 = Clock::now();
    fn(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("  %-44s median %7.1f us, min %7.1f us, p90 %7.1f us\n", what, us[us.size() / 2],
              us.front(), us[us.size() * 9 / 10]);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (runs < 10) runs = 10;
  auto dir = std::filesystem::temp_directory_path() /
             ("orvane-bench-remote-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "remote.json") << "{\"enabled\": true, \"apps\": []}\n";

  auto sys = std::make_shared<idleSystem>();
  auto listener = std::make_shared<capturingListener>();
  remote::Options o;
  o.File = remote::NewFile((dir / "remote.json").string());
  o.System = sys;
  o.Listener = listener;
  auto start = std::chrono::steady_clock::now();
  o.Now = [start] { return start; };
  remote::Remote r(std::move(o));
  auto res = r.Handle(base::Context::Background(), "remote_session_start", "");
  if (!res.ok()) {
    std::fprintf(stderr, "bench_remote: %s\n", res.error().Message().c_str());
    return 1;
  }
  std::string channel = res->Data.at("channel").get<std::string>();
  std::string key = *base::Base64Decode(res->Data.at("key").get<std::string>());
  std::string m = batch();

  std::printf("one signed message, \"m\" of %zu bytes (64 commands), %d runs:\n", m.size(), runs);
  // Signatures made beforehand: the dashboard's work, not the agent's.
  remote::Session s("orvane-remote-bench", key, start);
  std::vector<std::string> sigs;
  for (int i = 0; i < runs; i++) sigs.push_back(sig(key, s.Channel, uint64_t(i + 1), m));
  report("Verify (Base64, HMAC-SHA256, compare)", runs, [&](int i) {
    if (s.Verify(start, uint64_t(i + 1), m, sigs[size_t(i)])) std::abort();
  });
  report("apply (read the batch, 64 calls)", runs, [&](int) { (void)r.apply(m); });

  std::vector<std::string> payloads;
  for (int i = 0; i < runs; i++) {
    base::json::Value v = base::json::Value::object();
    v["c"] = uint64_t(i + 1);
    v["m"] = m;
    v["h"] = sig(key, channel, uint64_t(i + 1), m);
    payloads.push_back(base::json::Dump(v));
  }
  long before = sys->calls;
  report("receive (payload, Verify, settings stamp, apply)", runs,
         [&](int i) { listener->cb("i", payloads[size_t(i)]); });
  if (sys->calls - before != long(runs) * 64) {
    std::fprintf(stderr, "bench_remote: only %ld of %ld calls were made\n", sys->calls - before,
                 long(runs) * 64);
    return 1;
  }
  r.Close();
  std::filesystem::remove_all(dir);
  return 0;
}
