// orvane-probe scan [--depth N] [ROOT...]: one scan, printed as the JSON array the agent sends.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "probe.h"
#include "repos/scanner.h"

namespace orvane::probe {
namespace {

int scan(const std::vector<std::string>& args) {
  int64_t depth = 6;
  std::vector<repos::Root> roots;
  for (size_t i = 0; i < args.size(); ++i) {
    // May stand before, between or after the roots. If it is given more than once, the last value
    // counts.
    if (args[i] == "--depth") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "scan: --depth needs a number\n");
        return 2;
      }
      try {
        size_t used = 0;
        // The increment moves on to the value, so args[i] below is the number and no longer the
        // option. stoll throws for text without a number or one out of range.
        depth = std::stoll(args[++i], &used);
        // stoll stops at the first character that does not fit: "3x" gives 3 with used at 1, while
        // the text has 2 characters, so it is refused. Negative depths are refused the same way.
        if (used != args[i].size() || depth < 0) throw std::invalid_argument("depth");
      } catch (const std::exception&) {
        std::fprintf(stderr, "scan: bad depth %s\n", base::Quote(args[i]).c_str());
        return 2;
      }
      continue;
    }
    roots.push_back(repos::Root{args[i], 0});
  }
  // Set only after all arguments are read, so that --depth also reaches roots named before it.
  for (auto& r : roots) r.Depth = depth;
  if (roots.empty()) roots = repos::DefaultRoots();
  for (const auto& r : roots)
    std::fprintf(stderr, "scan: root %s depth %lld\n", r.Path.c_str(), (long long)r.Depth);

  repos::Scanner s = repos::NewScanner(roots);
  auto start = std::chrono::steady_clock::now();
  auto found = s.Scan(base::Context::Background());
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!found.ok()) {
    std::fprintf(stderr, "scan: failed after %s: %s\n", base::FormatDuration(took).c_str(),
                 found.error().Message().c_str());
    return 1;
  }
  base::json::Value list = base::json::Value::array();
  int64_t dirty = 0, counted = 0;
  for (const auto& r : *found) {
    list.push_back(repos::ToJSON(r));
    // A working copy without a count is still listed but left out of both totals. One with a count
    // of 0 is included in counted.
    if (r.Dirty) {
      ++counted;
      dirty += *r.Dirty;
    }
  }
  std::string out = base::json::Dump(list);
  out.push_back('\n');
  // Only the JSON goes to stdout; progress and the summary go to stderr, so the output can be
  // piped. The flush puts the array out before the summary.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr,
               "scan: %zu working copies in %s; %lld with a change count (%lld changes), %zu bytes "
               "of JSON\n",
               found->size(), base::FormatDuration(took).c_str(), (long long)counted,
               (long long)dirty, out.size());
  return 0;
}

// Adds the subcommand to the table before main looks it up.
Registration reg(
    "scan",
    "[--depth N] [ROOT...]  one scan of the roots (default: the home folder and every local drive)",
    scan);

}  // namespace
}  // namespace orvane::probe
