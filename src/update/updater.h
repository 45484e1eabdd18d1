// The self-update loop: asks the back end for a release above the running version at start and
// every 6 hours, and takes one only when it is signed with the built-in release key, newer,
// fetched over HTTPS (plain HTTP from a loopback host only), at most 64 MiB, and of the
// record's size and SHA-256. Nothing is written before all of that holds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/logger.h"
#include "base/result.h"
#include "update/release.h"

namespace orvane::update {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

inline constexpr Duration kCheckEvery = 6h;
inline constexpr Duration kRefusedFirst = 1h;
inline constexpr Duration kRefusedMax = 24h;
inline constexpr Duration kFailFirst = 5s;
inline constexpr Duration kFailMax = 60s;
inline constexpr Duration kSessionPoll = 5s;

// The back end's answer: "ok" with a release, "none", or "unknown" for a PC it forgot.
struct Offer {
  std::string Status;
  std::optional<Release> Record;
};

struct Download {
  int Status = 0;
  std::string Body;
  bool Truncated = false;  // longer than the bound; the rest was not read
  base::Error ReadErr;     // the body broke off
};

struct Config {
  // The release key (a P-256 point or SubjectPublicKeyInfo, DER); empty: never updates.
  std::string Key;
  std::string Version;   // the running version
  std::string Platform;  // what to ask for
  // Windows downloads and installs; elsewhere a newer version is only logged.
  bool Install = false;
  // The release above `version` for `platform` (Config's own two).
  std::function<base::Result<Offer>(const base::Context&, const std::string& token,
                                    const std::string& platform, const std::string& version)>
      Latest;
  // A GET of the address, reading at most `limit` bytes of the body.
  std::function<base::Result<Download>(const base::Context&, const std::string& url, size_t limit)>
      Fetch;
  // Writes the verified bytes and starts them (the installation hands over).
  std::function<base::Error(const base::Context&, const Release&, const std::string& bytes)> Apply;
  std::function<bool()> AutoInstall;    // absent: on
  std::function<bool()> SessionActive;  // absent: never
  // The version being downloaded, then "" when it is done either way.
  std::function<void(const std::string&)> OnDownloading;
  std::shared_ptr<base::Logger> Log;
  std::function<base::Error(const base::Context&, Duration)> Sleep;
  std::function<std::chrono::steady_clock::time_point()> Now;  // absent: steady_clock
};

// Plain http only to a loopback host (tests); every other address must be https.
base::Error CheckTransport(std::string_view url);

// Not safe for two tasks at once: one check runs at a time.
class Updater {
 public:
  explicit Updater(Config c);
  // False without a key, which it logs once per process.
  bool Ready();
  // One check; the wait until the next.
  Duration Check(const base::Context& ctx, const std::string& token);

 private:
  struct Refusal {
    std::chrono::steady_clock::time_point until;
    Duration next{};
  };
  Duration refuse(const std::string& version, const std::string& why);
  base::Error take(const base::Context& ctx, const Release& r);
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) {
    if (cfg_.Log) cfg_.Log->Printf(f, std::forward<A>(args)...);
  }

  Config cfg_;
  std::map<std::string, Refusal> refused_;  // by version
  std::string announced_;                   // the version last logged as available
  Duration failNext_{};
  bool failLogged_ = false;
  bool keylessSaid_ = false;
};

}  // namespace orvane::update
