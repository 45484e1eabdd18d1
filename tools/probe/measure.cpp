// specs: the machine's description as the agent sends it; sample: a live sample, taken one
// second after a first so that it carries throughput and a fresh processor load.
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "measure/collector.h"
#include "probe.h"

namespace orvane::probe {
namespace {

int specs(const std::vector<std::string>&) {
  auto c = measure::NewCollector();
  std::printf("%s\n",
              base::json::Dump(measure::ToJSON(c->Specs(base::Context::Background()))).c_str());
  return 0;
}

int sample(const std::vector<std::string>&) {
  auto c = measure::NewCollector();
  auto ctx = base::Context::Background();
  (void)c->Sample(ctx);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("%s\n", base::json::Dump(measure::ToJSON(c->Sample(ctx))).c_str());
  return 0;
}

const Registration specsCommand(
    "specs", "(no arguments): the machine's specifications as the agent sends them, as JSON",
    specs);
const Registration sampleCommand("sample",
                                 "(no arguments): two samples one second apart; the second as JSON",
                                 sample);

}  // namespace
}  // namespace orvane::probe
