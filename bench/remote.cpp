// Prints the cost of accepting one signed live input message of 8 KiB: the check alone, the
// batch alone on a System that does nothing, and the whole way from the channel's payload
// (reading it, the check, the settings file's stamp, the batch). Then, where this platform's
// System can drive input (a display on Linux, Wine's or Windows' SendInput), batches of 64 moves
// through it: back to back, and at the dashboard's pace of 100 a second, with the CPU they took.
// Usage: bench_remote [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "cputime.h"
#include "remote/remote.h"

// Reaches the controller's batch entry point as its tests do.
namespace orvane::remote {
struct testPeer {
  static bool apply(Remote& r, std::string_view m) { return r.apply(m); }
};
}  // namespace orvane::remote

namespace {

using namespace orvane;

// Claims every capability and answers each call with an empty error, meaning success, so a timing
// on it holds the controller's work alone. Only keys, buttons, moves, scrolls and typed text raise
// the count, which main later uses to prove that the batches arrived.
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

// Keeps the callback instead of opening a connection, so main can hand payloads straight to the
// controller and time them on its own thread.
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
      // With i = 0 this gives ["m",37,-11] and with i = 62 ["m",2331,-693], so the modulus never
      // takes effect at 64 commands.
      m += "[\"m\"," + std::to_string((i + 1) * 37 % 4000) + ",-" +
           std::to_string((i + 1) * 11 % 4000) + "]";
    }
  }
  // The commands come to about 4,000 bytes; blanks after the opening bracket, which JSON ignores,
  // then fill the text to exactly 8,192 without adding a command.
  m += "]";
  while (m.size() < 8192) m.insert(1, " ");
  return m;
}

std::string sig(const std::string& key, const std::string& ch, uint64_t c, const std::string& m) {
  auto d = remote::Sign(key, ch, c, m);
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Times each run separately and passes its index to fn, so that a run can use a signature or
// payload prepared for it. There must be at least one run, since the sorted list is indexed
// unconditionally: 2,000 runs read the median at index 1000 and p90 at 1800.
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

// 64 moves that leave the pointer where it was.
std::string moves() {
  std::string m = "[";
  // Even steps go right and odd ones left, so the 32 pairs cancel; an odd number of steps would
  // shift the pointer by 3 with every batch.
  for (int i = 0; i < 64; i++)
    m += std::string(i ? "," : "") + (i % 2 ? "[\"m\",-3,0]" : "[\"m\",3,0]");
  return m + "]";
}

void realInput(const std::string& settings, int runs) {
  std::shared_ptr<remote::System> sys(remote::NewSystem());
  if (!sys->Caps().Input) {
    std::printf("real input: this system cannot drive input here (no display?)\n");
    return;
  }
  // A trial step and its way back: the second move is tried only if the first succeeded, and
  // either error ends the measurement before anything is timed.
  if (auto e = sys->MouseMove(3, 0); e || (e = sys->MouseMove(-3, 0))) {
    std::printf("real input: a move failed: %s\n", e.Message().c_str());
    return;
  }
  remote::Options o;
  o.File = remote::NewFile(settings);
  o.System = sys;
  remote::Remote r(std::move(o));
  const std::string m = moves();
  using Clock = std::chrono::steady_clock;
  // Twenty untimed batches first, so that one-off costs of the first calls stay out of the
  // figures.
  for (int i = 0; i < 20; i++) (void)remote::testPeer::apply(r, m);

  // The default 2,000 runs give 500 batches, and small counts still give 100.
  const int n = std::max(100, runs / 4);
  double cpu0 = bench::ProcessCPUSeconds();
  auto t0 = Clock::now();
  for (int i = 0; i < n; i++) (void)remote::testPeer::apply(r, m);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = bench::ProcessCPUSeconds() - cpu0;
  // For example, 500 batches in 2 s are 250 a second and 62.5 us a command. The CPU share covers
  // all threads of the process, so it can pass 100%.
  std::printf(
      "real input, back to back: %d batches of 64 moves in %.2f s: %.0f batches/s, %.1f us "
      "a command, %.0f%% of a core in this process\n",
      n, wall, n / wall, wall / n / 64 * 1e6, cpu / wall * 100);

  // The dashboard's pace: a batch every 10 ms. A batch that starts late shows a backlog.
  const int paced = 300;
  const auto period = std::chrono::milliseconds(10);
  double worst = 0;
  cpu0 = bench::ProcessCPUSeconds();
  t0 = Clock::now();
  for (int i = 0; i < paced; i++) {
    // Due times count from t0, not from the previous batch's end, so a delay isn't hidden by
    // moving the later ones. Once behind, sleep_until returns at once and the batches run back to
    // back until they catch up.
    auto due = t0 + i * period;
    std::this_thread::sleep_until(due);
    (void)remote::testPeer::apply(r, m);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
  }
  auto end = Clock::now();
  wall = std::chrono::duration<double>(end - t0).count();
  cpu = bench::ProcessCPUSeconds() - cpu0;
  // The last of the 300 batches is due 2,990 ms after t0. Both this figure and the worst one
  // include the time the batch itself takes, so they are above zero even without a backlog.
  double late =
      std::chrono::duration<double, std::milli>(end - (t0 + (paced - 1) * period)).count();
  std::printf(
      "real input at 100 batches/s for %.1f s: the last batch done %.1f ms after it was "
      "due (worst %.1f ms), %.0f%% of a core in this process\n",
      wall, late, worst, cpu / wall * 100);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (runs < 10) runs = 10;
  auto dir = std::filesystem::temp_directory_path() /
             ("orvane-bench-remote-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the controller is given the file.
  std::ofstream(dir / "remote.json") << "{\"enabled\": true, \"apps\": []}\n";

  auto sys = std::make_shared<idleSystem>();
  auto listener = std::make_shared<capturingListener>();
  remote::Options o;
  o.File = remote::NewFile((dir / "remote.json").string());
  o.System = sys;
  o.Listener = listener;
  auto start = std::chrono::steady_clock::now();
  // The controller's clock stands still at the start time, so however long the runs take, no time
  // passes for the session.
  o.Now = [start] { return start; };
  remote::Remote r(std::move(o));
  // Starting a session yields the channel and key needed to sign payloads, and the callback that
  // the listener captures for the last timing.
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
  // Verify returns an error that is true on refusal; aborting then keeps the cost of a rejected
  // message from passing as that of an accepted one.
  report("Verify (Base64, HMAC-SHA256, compare)", runs, [&](int i) {
    if (s.Verify(start, uint64_t(i + 1), m, sigs[size_t(i)])) std::abort();
  });
  report("apply (read the batch, 64 calls)", runs,
         [&](int) { (void)remote::testPeer::apply(r, m); });

  std::vector<std::string> payloads;
  // Signed for the controller's own channel and numbered from 1 upwards; building them here keeps
  // signing and JSON output out of the timing.
  for (int i = 0; i < runs; i++) {
    base::json::Value v = base::json::Value::object();
    v["c"] = uint64_t(i + 1);
    v["m"] = m;
    v["h"] = sig(key, channel, uint64_t(i + 1), m);
    payloads.push_back(base::json::Dump(v));
  }
  // The apply runs have already raised the count, so only the difference from here on belongs to
  // the receive runs.
  long before = sys->calls;
  report("receive (payload, Verify, settings stamp, apply)", runs,
         [&](int i) { listener->cb("i", payloads[size_t(i)]); });
  // The callback's result isn't looked at, so the count shows whether messages got through: 2,000
  // runs must make 128,000 calls, and one refused message leaves it 64 short.
  if (sys->calls - before != long(runs) * 64) {
    std::fprintf(stderr, "bench_remote: only %ld of %ld calls were made\n", sys->calls - before,
                 long(runs) * 64);
    return 1;
  }
  r.Close();
  // Reads the same settings file, so the directory may be removed only afterwards.
  realInput((dir / "remote.json").string(), runs);
  std::filesystem::remove_all(dir);
  return 0;
}
