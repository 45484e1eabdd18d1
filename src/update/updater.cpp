/*
 * Decides whether an offered release may replace the running version, and carries the hand-over
 * out through the callbacks in Config. Check asks for an offer, verifies the signature before it
 * relies on the other fields, then tests platform, version and address, and leaves the download to
 * take. Its return value is the wait before the next call, so the caller owns the timing. Failed
 * asks and refused versions keep separate back-offs, the latter by version in refused_. Check does
 * not test for a key itself; Ready answers that and is meant to be asked first.
 */
#include "update/updater.h"

#include <algorithm>
#include <mutex>

#include "base/crypto.h"
#include "base/http.h"
#include "base/text.h"

namespace orvane::update {
namespace {

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool loopbackHost(std::string host) {
  host = lower(host);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four numbers.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  for (size_t at = 0; at <= host.size(); ++parts) {
    size_t dot = std::min(host.find('.', at), host.size());
    std::string_view n(host.data() + at, dot - at);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(std::string(n)) > 255)
      return false;
    at = dot + 1;
  }
  return parts == 4;
}

}  // namespace

base::Error CheckTransport(std::string_view url) {
  if (base::Error e = base::CheckURL(url)) return e;
  const std::string l = lower(url.substr(0, 8));
  if (l.rfind("https://", 0) == 0) return {};
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string host(authority);
  if (!host.empty() && host[0] == '[') {
    // An IPv6 address has colons of its own, so it is cut after the bracket: "[::1]:80" gives
    // "[::1]". Without a closing bracket npos + 1 wraps to 0, and the empty host is not loopback.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (loopbackHost(host)) return {};
  return base::Error("its address is plain http to another machine");
}

Updater::Updater(Config c) : cfg_(std::move(c)) {
  // Filled in once here, so refuse and Check can call Now without testing it. Latest, Fetch, Apply
  // and Sleep have no such default and must be set for the paths that use them.
  if (!cfg_.Now) cfg_.Now = [] { return std::chrono::steady_clock::now(); };
}

bool Updater::Ready() {
  if (!cfg_.Key.empty()) return true;
  if (!keylessSaid_) logf("updates are off: this build carries no release key");
  keylessSaid_ = true;
  return false;
}

Duration Updater::refuse(const std::string& version, const std::string& why) {
  logf("update {}: {}; not installed", version, why);
  Refusal& r = refused_[version];
  // A new map entry starts at zero, which marks the first refusal. Repeated ones give 1, 2, 4, 8
  // and 16 hours, then 24, as 32 is over the cap.
  r.next = r.next == Duration::zero() ? kRefusedFirst : std::min(r.next * 2, kRefusedMax);
  r.until = cfg_.Now() + r.next;
  return r.next;
}

Duration Updater::Check(const base::Context& ctx, const std::string& token) {
  auto offer = cfg_.Latest(ctx, token, cfg_.Platform, cfg_.Version);
  if (!offer) {
    // A cancelled context is not a failed ask: it is neither logged nor counted in the back-off.
    if (ctx.Done()) return kFailFirst;
    if (!failLogged_) logf("update check failed: {}", offer.error().Message());
    failLogged_ = true;
    failNext_ = failNext_ == Duration::zero() ? kFailFirst : std::min(failNext_ * 2, kFailMax);
    return failNext_;
  }
  // An answer of any status ends the outage, so the next failure is logged again and starts over
  // at 5 seconds.
  failNext_ = Duration::zero();
  failLogged_ = false;
  if (offer->Status != "ok" || !offer->Record) return kCheckEvery;
  const Release& r = *offer->Record;
  // The record's version is only a name until its signature holds; a short one keeps the log
  // line readable even for garbage.
  const std::string name =
      ParseVersion(r.Version) ? r.Version : base::Quote(r.Version.substr(0, 40));

  if (auto it = refused_.find(r.Version); it != refused_.end()) {
    const auto now = cfg_.Now();
    // Within the back-off nothing is verified, fetched or logged. Thirty minutes into a two-hour
    // refusal this returns 90 minutes; a longer remainder is cut to 6 hours. At the deadline
    // itself the release is tried again.
    if (now < it->second.until) return std::min<Duration>(kCheckEvery, it->second.until - now);
  }
  if (base::Error e = CheckSignature(cfg_.Key, r)) return refuse(name, e.Message());
  if (r.Platform != cfg_.Platform)
    return refuse(name, "it is for " + r.Platform + ", not " + cfg_.Platform);
  auto mine = ParseVersion(cfg_.Version);
  auto theirs = ParseVersion(r.Version);
  // An equal version is refused as well, so a validly signed but older release cannot take the
  // agent back.
  if (!mine || !theirs || !(*theirs > *mine))
    return refuse(name, "it is not newer than " + cfg_.Version);
  if (base::Error e = CheckTransport(r.URL)) return refuse(name, e.Message());

  if (!cfg_.Install) {
    if (announced_ != r.Version) logf("Orvane Agent {} is available", r.Version);
    // Remembering the version keeps the line from being repeated at each check.
    announced_ = r.Version;
    return kCheckEvery;
  }
  if (cfg_.AutoInstall && !cfg_.AutoInstall()) {
    if (announced_ != r.Version)
      logf("Orvane Agent {} is available; automatic updates are off", r.Version);
    announced_ = r.Version;
    return kCheckEvery;
  }
  if (base::Error e = take(ctx, r)) {
    // Cancelling during the download or the session wait must not count against the release.
    if (ctx.Done()) return kFailFirst;
    return refuse(name, e.Message());
  }
  refused_.erase(r.Version);
  return kCheckEvery;
}

// Runs the checks on the download from cheap to costly and calls Apply last. The body stays in
// memory throughout, so a failure before Apply leaves nothing to clean up.
base::Error Updater::take(const base::Context& ctx, const Release& r) {
  if (cfg_.OnDownloading) cfg_.OnDownloading(r.Version);
  // One past the bound tells a file over it from one at it.
  auto got = cfg_.Fetch(ctx, r.URL, static_cast<size_t>(kMaxSize) + 1);
  // Cleared before the result is looked at, so the early returns below cannot leave the download
  // shown as running.
  if (cfg_.OnDownloading) cfg_.OnDownloading("");
  if (!got) return base::Wrap("the download failed", got.error());
  if (got->Status != 200)
    return base::Error("the download answered HTTP " + std::to_string(got->Status));
  if (got->Truncated || got->Body.size() > static_cast<size_t>(kMaxSize))
    return base::Error("the download is larger than 64 MiB");
  if (got->ReadErr) return base::Wrap("the download broke off", got->ReadErr);
  if (static_cast<int64_t>(got->Body.size()) != r.Size)
    return base::Error("the download has " + std::to_string(got->Body.size()) +
                       " bytes, the record " + std::to_string(r.Size));
  // Compared as text, so the record's digest has to be lower-case hex.
  if (base::Hex(base::SHA256(got->Body)) != r.SHA256)
    return base::Error("the download's SHA-256 does not match");

  // A live session is someone using this PC from afar; the hand-over would cut it off.
  bool said = false;
  // The wait has no limit of its own; it ends when the session does or when Sleep returns an
  // error.
  while (cfg_.SessionActive && cfg_.SessionActive()) {
    if (!said) logf("update {}: waiting for the live session to end", r.Version);
    said = true;
    if (base::Error e = cfg_.Sleep(ctx, kSessionPoll)) return e;
  }
  if (base::Error e = cfg_.Apply(ctx, r, got->Body)) return e;
  logf("update {}: verified; handing over", r.Version);
  return {};
}

}  // namespace orvane::update
