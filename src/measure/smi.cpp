/*
 * Parses the GPU query tool's CSV and decides when the tool may be run. Text goes from parseSMI to
 * smiLine, which splits a line and passes its fields to the small converters; a reading that does
 * not convert is left unset, while a bad index or name drops the line. smiRunner::query looks the
 * tool up, runs it and parses the result under one lock, and it keeps the path, the failure count
 * and the end of the back-off between calls.
 */
#include "measure/smi.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace orvane::measure {

namespace {

constexpr double kLargestNumber = 1e15;
constexpr double kBytesPerMiB = 1048576.0;

// from_chars takes no leading plus, so it is removed first. The whole field must be used up: "1x"
// is no index.
std::optional<int> smiIndex(std::string_view f) {
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (f.empty() || ec != std::errc() || end != f.data() + f.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

std::string smiText(std::string_view f) {
  // A bracketed field such as "[N/A]" is the tool's way of giving no value.
  if (f.empty() || f[0] == '[' || base::EqualFoldASCII(f, "N/A")) return {};
  return std::string(f);
}

std::optional<double> smiNumber(std::string_view f) {
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (f.empty() || ec != std::errc() || end != f.data() + f.size()) return std::nullopt;
  // from_chars also accepts "nan" and "inf", so both have to be ruled out here.
  if (std::isnan(v) || v < 0 || v > kLargestNumber) return std::nullopt;
  return v;
}

std::optional<uint64_t> smiMiB(std::string_view f) {
  auto n = smiNumber(f);
  if (!n) return std::nullopt;
  // A field of 1024 gives 1073741824 bytes. The limit in smiNumber is not enough: 1e15 MiB is
  // about 1e21 bytes, beyond 2^64, and casting that would be undefined.
  double bytes = std::floor(*n * kBytesPerMiB);
  // No real GPU has more memory than 64 bits count; such a figure is no figure.
  if (bytes >= 18446744073709551616.0) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

std::optional<smiGPU> smiLine(std::string_view line) {
  std::vector<std::string_view> f;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    f.push_back(base::TrimSpace(
        line.substr(start, comma == std::string_view::npos ? line.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The nine fields follow the order in kSMIQueryArg, so both must change together. A comma inside
  // a name makes a tenth field and drops the line.
  if (f.size() != 9) return std::nullopt;
  auto index = smiIndex(f[0]);
  std::string name = smiText(f[1]);
  if (!index || name.empty()) return std::nullopt;
  smiGPU g;
  g.Index = *index;
  g.Name = std::move(name);
  g.Driver = smiText(f[2]);
  g.Util = smiNumber(f[3]);
  g.MemUsed = smiMiB(f[4]);
  g.MemTotal = smiMiB(f[5]);
  g.Temp = smiNumber(f[6]);
  g.Power = smiNumber(f[7]);
  g.Fan = smiNumber(f[8]);
  return g;
}

base::Result<std::vector<smiGPU>> parseSMI(std::string_view output) {
  std::vector<smiGPU> gpus;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = base::TrimSpace(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.empty()) continue;
    // An unusable line is skipped without a word, so the other GPUs still count; only a run with
    // none left is an error.
    if (auto g = smiLine(line)) gpus.push_back(std::move(*g));
  }
  if (gpus.empty()) return base::Error("nvidia-smi gave no usable lines");
  return gpus;
}

base::Result<std::vector<smiGPU>> smiRunner::query(const base::Context& ctx) {
  // Held during the run as well, so callers queue up and the tool runs once at a time for this
  // runner.
  std::lock_guard lock(mu);
  auto t = now();
  if (t < until) {
    // The time left is added to the wall clock: with four minutes to go at 14:00:00, the message
    // names 14:04:00.
    base::CivilTime c =
        base::LocalCivil(wall_() + std::chrono::duration_cast<base::SysTime::duration>(until - t));
    return base::Error(fmt::format("nvidia-smi: not trying again before {:02d}:{:02d}:{:02d}",
                                   c.hour, c.minute, c.second));
  }
  if (path.empty()) {
    auto found = lookup();
    if (!found) {
      // A failed lookup backs off at once and does not touch the failure count.
      until = now() + kSMIBackoff;
      return base::Error("nvidia-smi: not found");
    }
    path = *found;
  }
  base::Result<std::vector<smiGPU>> gpus = base::Error("nvidia-smi: no run");
  if (auto out = run(ctx, path); out.ok()) {
    gpus = parseSMI(*out);
  } else {
    gpus = out.error();
  }
  if (!gpus.ok()) {
    // Backing off does not reset the count: every failure after the third backs off again.
    if (++failures >= kSMIFailuresBeforeBackoff) {
      // Forgetting the path forces a new lookup after the pause, in case the tool has moved. The
      // clock is read again so that the pause starts when the run ended, not when it began.
      path.clear();
      until = now() + kSMIBackoff;
    }
    return gpus;
  }
  // One good run clears the count, so the first two failures after it are retried without a pause.
  failures = 0;
  return gpus;
}

std::unique_ptr<smiRunner> newSMIRunner() {
  return std::make_unique<smiRunner>([] { return std::chrono::steady_clock::now(); },
                                     [] { return std::chrono::system_clock::now(); }, findSMI,
                                     runSMI);
}

}  // namespace orvane::measure
