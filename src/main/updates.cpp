/*
 * Connects the self-update loop to the settings, the back end, the download client and the
 * platform, and keeps its two small JSON files in the state folder. newUpdates has updateConfig
 * fill in the key, the platform's part and a set of callbacks, then wraps the resulting updater
 * behind the interface the agent calls. The automatic setting is read from disk at each query, so
 * a change needs no restart. The update mark is written before a new copy starts and consumed by
 * updatedNotice.
 */
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "main/updates_internal.h"

namespace orvane::main {
namespace {

// A whole download of up to 64 MiB on a slow line.
constexpr std::chrono::minutes kDownloadTimeout{15};

class updates final : public agent::Updates {
 public:
  explicit updates(update::Config c) : u_(std::move(c)) {}
  bool Ready() override { return u_.Ready(); }
  std::chrono::nanoseconds Check(const base::Context& ctx, const std::string& token) override {
    return u_.Check(ctx, token);
  }

 private:
  update::Updater u_;
};

}  // namespace

bool automaticUpdates(const std::string& stateDir) {
  auto text = base::ReadFile(base::JoinPath(stateDir, "updates.json"), 4096);
  if (!text) return true;
  auto v = base::json::Parse(*text);
  bool on = true;
  // GetBool returns an error that tests true on failure, so a value such as "no" or 0 leaves
  // updates on. {"automatic": false} is read into on and returned as false.
  if (!v || base::json::GetBool(*v, "automatic", on)) return true;
  return on;
}

// Writes a fresh object holding this one key, so anything else in the file is dropped.
base::Error setAutomaticUpdates(const std::string& stateDir, bool on) {
  base::json::Value v = base::json::Value::object();
  v["automatic"] = on;
  return base::WriteFileReplacing(base::JoinPath(stateDir, "updates.json"),
                                  base::json::Dump(v) + "\n")
      .err;
}

namespace {
std::string markPath(const std::string& stateDir) {
  return base::JoinPath(stateDir, "updated.json");
}
}  // namespace

base::Error markUpdate(const std::string& stateDir, const std::string& version) {
  base::json::Value v = base::json::Value::object();
  v["version"] = version;
  return base::WriteFileReplacing(markPath(stateDir), base::json::Dump(v) + "\n").err;
}

void unmarkUpdate(const std::string& stateDir) {
  (void)base::RemoveFile(markPath(stateDir));  // a missing mark is the same as none
}

std::optional<std::string> updatedNotice(const std::string& stateDir, const std::string& running,
                                         const std::shared_ptr<base::Logger>& log) {
  auto text = base::ReadFile(markPath(stateDir), 4096);
  if (!text) return std::nullopt;
  // The mark goes before its content is judged, so a malformed one or one for another version is
  // used up too and cannot speak at a later start.
  unmarkUpdate(stateDir);
  auto v = base::json::Parse(*text);
  std::string version;
  // The empty check matters when running is empty as well, since the two would otherwise match. A
  // mark of "1.2.0" yields a notice under 1.2.0 and nothing under 1.1.0.
  if (!v || base::json::GetString(*v, "version", version) || version.empty() || version != running)
    return std::nullopt;
  std::string notice = "Orvane Agent was updated to " + version;
  if (log) log->Print(notice);
  return notice;
}

std::string releaseKey(const Settings& s, const std::shared_ptr<base::Logger>& log) {
  const std::string text(base::TrimSpace(s.ReleaseKey));
  // No key at all is a valid setting and stays silent; only a key that is present but unusable is
  // logged.
  if (text.empty()) return {};
  auto der = base::Base64Decode(text);
  if (der) {
    // Accepts a bare point or a SubjectPublicKeyInfo and returns the same 65-byte point for both.
    // A failure here or in the Base64 step ends at the one log line below.
    if (auto point = base::P256PublicKey(*der)) return *point;
  }
  if (log) log->Print("updates are off: the built-in release key is not a P-256 key in Base64");
  return {};
}

update::Config updateConfig(const Settings& s, std::shared_ptr<api::Client> client,
                            std::shared_ptr<base::Logger> log, std::function<bool()> sessionActive,
                            std::string stateDir,
                            std::function<void(const std::string&)> onDownloading) {
  // On Windows this call also deletes leftover files from the updates folder, so build the
  // configuration before any update is written there.
  updatePlatform p = thisUpdatePlatform(log, stateDir);
  update::Config c;
  c.Key = releaseKey(s, log);
  c.Version = s.Version;
  c.Platform = p.Platform;
  // Where Install is false, as on Linux, Apply is empty and must not be called.
  c.Install = p.Install;
  c.Apply = std::move(p.Apply);
  c.Latest = [client](const base::Context& ctx, const std::string& token,
                      const std::string& platform,
                      const std::string& version) -> base::Result<update::Offer> {
    auto a = client->ReleaseLatest(ctx, token, platform, version);
    if (!a) return a.error();
    update::Offer o{a->Status, std::nullopt};
    // An answer without a release is not an error: the offer carries the status and an empty
    // Record.
    if (a->HasRelease)
      o.Record = update::Release{a->Platform, a->Version, a->URL, a->Size, a->SHA256, a->Signature};
    return o;
  };
  // One client is shared by all fetches and lives as long as the callback. At 64 MiB in 15
  // minutes, a line needs about 73 KiB/s to finish in time.
  auto http = std::make_shared<base::HTTPClient>(kDownloadTimeout);
  c.Fetch = [http](const base::Context& ctx, const std::string& url,
                   size_t limit) -> base::Result<update::Download> {
    base::HTTPRequest req;
    req.method = "GET";
    req.url = url;
    auto r = http->Do(ctx, req, limit);
    if (!r) return r.error();
    // Status, truncation and read error are passed on unjudged, so the receiver must check them
    // before using the body.
    return update::Download{r->status, std::move(r->body), r->truncated, r->readErr};
  };
  c.AutoInstall = [stateDir] { return automaticUpdates(stateDir); };
  c.SessionActive = std::move(sessionActive);
  c.OnDownloading = std::move(onDownloading);
  c.Log = log;
  c.Sleep = [](const base::Context& ctx, update::Duration d) { return base::SleepFor(ctx, d); };
  return c;
}

std::shared_ptr<agent::Updates> newUpdates(const Settings& s, std::shared_ptr<api::Client> client,
                                           std::shared_ptr<base::Logger> log,
                                           std::function<bool()> sessionActive,
                                           std::string stateDir,
                                           std::function<void(const std::string&)> onDownloading) {
  return std::make_shared<updates>(updateConfig(s, std::move(client), std::move(log),
                                                std::move(sessionActive), std::move(stateDir),
                                                std::move(onDownloading)));
}

}  // namespace orvane::main
