/*
 * Calls the back end's procedures as JSON POST requests and gives back typed answers or errors.
 * Each public method names its procedure, lists its parameters and goes through ask, which returns
 * either the filled answer or the call's error. post does the HTTP exchange: it encodes the
 * parameters, sends them and hands out the raw body of a 2xx answer. Other statuses become an
 * error that carries an HTTPError. The methods are const and keep nothing between calls, so a
 * token is passed in each time.
 */
#include "api/client.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/client_internal.h"

namespace orvane::api {

namespace json = base::json;

std::string HTTPError::Text() const {
  if (Message.empty()) return fmt::format("{}: HTTP {}", Function, Status);
  return fmt::format("{}: HTTP {}: {}", Function, Status, Message);
}

// The text is built before e is moved into the payload; the other way round it would read emptied
// strings. The payload keeps the status and function name for callers that need more than text.
base::Error MakeHTTPError(HTTPError e) {
  std::string text = e.Text();
  return base::Error::WithPayload(std::move(text), base::ErrorKind::HTTP, std::move(e));
}

// Trailing slashes go because post adds its own: "host//" becomes "host". The URL is not checked
// here, so a bad one shows up as an error of the first call.
Client New(std::string_view baseURL, std::string anonKey) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  Client c;
  c.baseURL = std::string(baseURL);
  c.anonKey = std::move(anonKey);
  c.http = std::make_shared<base::HTTPClient>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout));
  return c;
}

// Gets a short reason out of a failed answer's body. A body that is not a JSON object, a failed
// read of either field or an empty message gives "", and HTTPError::Text then shows the status
// alone.
std::string errorMessage(std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed || !parsed->is_object()) return "";
  std::string code, message;
  if (json::GetString(*parsed, "code", code) || json::GetString(*parsed, "message", message))
    return "";
  if (message.empty()) return "";
  // Only the message is cut, in bytes and before the code is put in front: a 5-byte code with a
  // 300-byte message gives 5 + 1 + 200 = 206 bytes.
  if (message.size() > 200) message.resize(200);
  if (code.empty()) return message;
  return code + " " + message;
}

// body and cut are written only on success; after an error they hold what the caller put there.
base::Error Client::post(const base::Context& ctx, std::string_view fn, Params params,
                         std::string& body, bool& cut) const {
  const std::string name(fn);
  std::string encoded;
  try {
    // The sort is stable, so of two parameters with the same name the later one still comes last
    // and its value wins in the loop below.
    std::stable_sort(params.begin(), params.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Value args = json::Value::object();
    for (auto& [k, v] : params) args[k] = std::move(v);
    // Encoding stays inside the try, so an exception from it becomes an error of this call and
    // nothing is sent.
    encoded = json::Dump(args);
  } catch (const std::exception& e) {
    return base::Wrap(name + ": encoding arguments", base::Error(e.what()));
  }

  base::HTTPRequest req;
  req.method = "POST";
  req.url = baseURL + "/rest/v1/rpc/" + name;
  if (auto e = base::CheckURL(req.url)) return base::Wrap(name + ": building request", e);
  req.headers = {
      {"apikey", anonKey},
      {"Authorization", "Bearer " + anonKey},
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
  };
  req.body = std::move(encoded);

  auto resp = http->Do(ctx, req, kMaxAnswer);
  if (!resp) return base::Wrap(name, resp.error());
  // Checked before the status, so a body that broke off is reported as a read failure even when
  // the status is also bad.
  if (resp->readErr) return base::Wrap(name + ": reading answer", resp->readErr);
  // Any 2xx passes, 204 included; a 302 that gets this far is an error.
  if (resp->status < 200 || resp->status > 299) {
    return MakeHTTPError(HTTPError{name, resp->status, errorMessage(resp->body)});
  }
  body = std::move(resp->body);
  // An answer cut at kMaxAnswer is no error here; the caller learns of it through this flag.
  cut = resp->truncated;
  return {};
}

namespace {
// Every procedure answers one decoded value or the error of the call.
template <class Answer>
base::Result<Answer> ask(const Client& c, const base::Context& ctx, std::string_view fn,
                         Params params) {
  Answer a;
  // On an error the answer is dropped, even if it was partly filled.
  if (auto e = c.call(ctx, fn, std::move(params), a)) return e;
  return a;
}

// Null becomes [], so the procedure gets a list when there is nothing to report; other values pass
// unchanged.
json::Value listOrEmpty(const json::Value& v) { return v.is_null() ? json::Value::array() : v; }
}  // namespace

base::Result<PairAnswer> Client::PairStart(const base::Context& ctx, const std::string& deviceCode,
                                           const std::string& name, const json::Value& specs,
                                           const std::string& version) const {
  return ask<PairAnswer>(*this, ctx, "machine_pair_start",
                         {{"p_device_code", deviceCode},
                          {"p_name", name},
                          {"p_specs", specs},
                          {"p_agent_version", version}});
}

base::Result<PairAnswer> Client::PairPoll(const base::Context& ctx,
                                          const std::string& deviceCode) const {
  return ask<PairAnswer>(*this, ctx, "machine_pair_poll", {{"p_device_code", deviceCode}});
}

base::Result<ReportAnswer> Client::Report(const base::Context& ctx, const std::string& token,
                                          const json::Value& sample,
                                          const std::optional<json::Value>& specs,
                                          const std::string& version) const {
  Params p{{"p_token", token}, {"p_sample", sample}};
  // The version travels only with the specs: without specs it is left out even when given, and an
  // empty one is never sent.
  if (specs) {
    p.emplace_back("p_specs", *specs);
    if (!version.empty()) p.emplace_back("p_agent_version", version);
  }
  return ask<ReportAnswer>(*this, ctx, "machine_report", std::move(p));
}

base::Result<ReposAnswer> Client::ReposReport(const base::Context& ctx, const std::string& token,
                                              const json::Value& repos) const {
  return ask<ReposAnswer>(*this, ctx, "machine_repos_report",
                          {{"p_token", token}, {"p_repos", listOrEmpty(repos)}});
}

base::Result<GamesAnswer> Client::GameSessionsReport(const base::Context& ctx,
                                                     const std::string& token,
                                                     const json::Value& sessions) const {
  return ask<GamesAnswer>(*this, ctx, "machine_game_sessions_report",
                          {{"p_token", token}, {"p_sessions", listOrEmpty(sessions)}});
}

base::Result<CommandsAnswer> Client::CommandsTake(const base::Context& ctx,
                                                  const std::string& token) const {
  return ask<CommandsAnswer>(*this, ctx, "machine_commands_take", {{"p_token", token}});
}

// The result is sent as given, null included, whether ok is true or false.
base::Result<FinishAnswer> Client::CommandsFinish(const base::Context& ctx,
                                                  const std::string& token, const std::string& id,
                                                  bool ok, const json::Value& result) const {
  return ask<FinishAnswer>(*this, ctx, "machine_commands_finish",
                           {{"p_token", token}, {"p_id", id}, {"p_ok", ok}, {"p_result", result}});
}

base::Result<ReleaseAnswer> Client::ReleaseLatest(const base::Context& ctx,
                                                  const std::string& token,
                                                  const std::string& platform,
                                                  const std::string& version) const {
  return ask<ReleaseAnswer>(*this, ctx, "machine_release_latest",
                            {{"p_token", token}, {"p_platform", platform}, {"p_version", version}});
}

}  // namespace orvane::api
