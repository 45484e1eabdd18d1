// The client of the back end's remote procedures ("/rest/v1/rpc/<name>").
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// call() below moves Params, whose values must be complete there (clang insists).
#include <nlohmann/json.hpp>

#include "api/records.h"
#include "base/context.h"
#include "base/http.h"
#include "base/json.h"
#include "base/result.h"

namespace orvane::api {

// The payload of a non-2xx answer's error (kind ErrorKind::HTTP); As<HTTPError>() finds it.
struct HTTPError {
  std::string Function;
  int Status = 0;
  std::string Message;  // the back end's explanation, possibly empty
  std::string Text() const;
  friend bool operator==(const HTTPError&, const HTTPError&) = default;
};
base::Error MakeHTTPError(HTTPError e);

inline constexpr std::chrono::seconds kRequestTimeout{20};
inline constexpr size_t kMaxAnswer = 262144;

// The members of one request, written in ascending key order whatever order they were given in.
using Params = std::vector<std::pair<std::string, base::json::Value>>;

// Never changes after New; safe to call from several tasks at once.
class Client {
 public:
  // Operations return the decoded answer, or an error whose text begins with the procedure.
  base::Result<PairAnswer> PairStart(const base::Context& ctx, const std::string& deviceCode,
                                     const std::string& name, const base::json::Value& specs,
                                     const std::string& version) const;
  base::Result<PairAnswer> PairPoll(const base::Context& ctx, const std::string& deviceCode) const;
  // Without specs the call carries neither "p_specs" nor "p_agent_version"; an empty version is
  // left out too.
  base::Result<ReportAnswer> Report(const base::Context& ctx, const std::string& token,
                                    const base::json::Value& sample,
                                    const std::optional<base::json::Value>& specs,
                                    const std::string& version) const;
  // A null list is sent as [].
  base::Result<ReposAnswer> ReposReport(const base::Context& ctx, const std::string& token,
                                        const base::json::Value& repos) const;
  base::Result<GamesAnswer> GameSessionsReport(const base::Context& ctx, const std::string& token,
                                               const base::json::Value& sessions) const;
  base::Result<CommandsAnswer> CommandsTake(const base::Context& ctx,
                                            const std::string& token) const;
  base::Result<FinishAnswer> CommandsFinish(const base::Context& ctx, const std::string& token,
                                            const std::string& id, bool ok,
                                            const base::json::Value& result) const;

  base::Result<ReleaseAnswer> ReleaseLatest(const base::Context& ctx, const std::string& token,
                                            const std::string& platform,
                                            const std::string& version) const;

  const std::string& BaseURL() const { return baseURL; }

  // Posts the parameters to the procedure and decodes a 2xx answer into `answer`.
  template <class Answer>
  base::Error call(const base::Context& ctx, std::string_view fn, Params params,
                   Answer& answer) const {
    std::string body;
    bool cut = false;
    if (auto e = post(ctx, fn, std::move(params), body, cut)) return e;
    // A cut answer is never taken for a whole one, even when its first part happens to parse.
    if (cut)
      return base::Wrap(std::string(fn) + ": decoding answer",
                        base::Error("the answer is longer than 262144 bytes"));
    if (auto e = Decode(body, answer)) return base::Wrap(std::string(fn) + ": decoding answer", e);
    return {};
  }

 private:
  friend Client New(std::string_view baseURL, std::string anonKey);
  Client() = default;
  // Everything up to the 2xx body; refusals become HTTPError.
  base::Error post(const base::Context& ctx, std::string_view fn, Params params, std::string& body,
                   bool& cut) const;

  std::string baseURL;
  std::string anonKey;
  std::shared_ptr<base::HTTPClient> http;
};

// Removes every trailing "/" from the base address; requests time out after 20 seconds.
Client New(std::string_view baseURL, std::string anonKey);

}  // namespace orvane::api
