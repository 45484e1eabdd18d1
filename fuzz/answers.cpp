// The back end's answers, through every record's decoder and the refusal reader. A command's
// arguments kept as raw text must read as the value the whole answer holds, and a decoded
// answer written back must decode to the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/client_internal.h"
#include "api/records.h"
#include "base/json.h"
#include "scratch.h"

namespace {

using orvane::fuzz::broken;
using namespace orvane;
namespace json = base::json;

// The two calls report in opposite senses: Decode's result is true on failure, Parse's is true on
// success. The trap therefore fires only when the decoder took a body that the plain parser
// refuses; a body both refuse passes.
template <class Answer>
void decodeOnly(std::string_view body) {
  Answer a;
  if (!api::Decode(body, a) && !json::Parse(body)) broken("decoded an answer that does not parse");
}

void commands(std::string_view body) {
  api::CommandsAnswer a;
  if (api::Decode(body, a)) return;
  auto v = json::Parse(body);
  if (!v) broken("decoded an answer that does not parse");
  json::Value list = json::Value::array();
  // Decoded commands are paired with the sent array by index, so the decoder must keep the array's
  // order and drop nothing in between. A body without "commands" never reaches at(), which would
  // throw, as long as the decoded list is empty.
  for (size_t i = 0; i < a.Commands.size(); ++i) {
    const auto& c = a.Commands[i];
    const json::Value& sent = v->at("commands").at(i);
    json::Value x = json::Value::object();
    x["id"] = c.ID;
    x["kind"] = c.Kind;
    if (!c.Args.empty()) {
      auto args = json::Parse(c.Args);
      auto it = sent.is_object() ? sent.find("args") : sent.end();
      if (!args || it == sent.end() || !(*args == *it))
        broken("raw arguments read unlike the answer's own");
      x["args"] = *args;
    } else if (sent.is_object() && sent.contains("args")) {
      // Empty Args stands for a command sent without "args". A member that is present must leave
      // some raw text behind, even when its value is null.
      broken("arguments lost");
    }
    list.push_back(std::move(x));
  }
  json::Value back = json::Value::object();
  back["status"] = a.Status;
  back["interval"] = a.Interval;
  back["commands"] = std::move(list);
  api::CommandsAnswer again;
  if (api::Decode(json::Dump(back), again)) broken("a written answer does not decode");
  // The sizes are compared before the loop below, which indexes both lists with the first one's
  // positions.
  if (again.Status != a.Status || again.Interval != a.Interval ||
      again.Commands.size() != a.Commands.size())
    broken("a written answer decodes to another record");
  for (size_t i = 0; i < a.Commands.size(); ++i) {
    const auto &x = a.Commands[i], &y = again.Commands[i];
    if (x.ID != y.ID || x.Kind != y.Kind) broken("a written command decodes differently");
    // Commands without arguments hold empty text on both sides, so the two parses must first agree
    // on success. The values are compared only once both have parsed.
    auto ax = json::Parse(x.Args), ay = json::Parse(y.Args);
    if (ax.ok() != ay.ok() || (ax && !(*ax == *ay))) broken("written arguments differ");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  decodeOnly<api::PairAnswer>(body);
  decodeOnly<api::ReportAnswer>(body);
  decodeOnly<api::ReposAnswer>(body);
  decodeOnly<api::GamesAnswer>(body);
  decodeOnly<api::FinishAnswer>(body);
  decodeOnly<api::ReleaseAnswer>(body);
  commands(body);
  std::string why = api::errorMessage(body);
  if (!why.empty()) {
    auto v = json::Parse(body);
    if (!v || !v->is_object()) broken("a refusal's reason from text that is no object");
    // The message is cut to 200 bytes; the code is kept whole.
    auto code = v->find("code");
    // A code that is missing or not a string counts as 0 bytes, which leaves a limit of 201. With
    // a code of 4 bytes the reason may have 4 + 1 + 200 = 205.
    size_t codeSize =
        code != v->end() && code->is_string() ? code->get_ref<const std::string&>().size() : 0;
    if (why.size() > codeSize + 1 + 200) broken("a refusal's reason longer than its bounds");
  }
  return 0;
}
