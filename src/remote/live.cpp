// Live input sessions: joining the session's channel, checking each message, and the batch
// language that drives the mouse and keyboard.
#include <cmath>
#include <condition_variable>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "remote/remote.h"
#include "remote/remote_internal.h"
#include "remote/system_records.h"

namespace orvane::remote {

namespace json = base::json;

namespace {

base::Error fail(const std::string& code, std::string message) {
  return FailureError(Failure{code, std::move(message)});
}

// Where the joining task leaves Listen's answer; a late answer lands here and is never read.
struct joinSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Error> result;
};

// A missing operand or one of another kind counts as 0, so ["m", 7] moves by 7 and 0, and ["b",
// "l"] releases the button.
double number(const json::Value& cmd, size_t i) {
  if (i >= cmd.size() || !cmd[i].is_number()) return 0;
  return cmd[i].get<double>();
}

// The reference points into cmd, so it is good only while cmd lives; a missing or non-string
// operand gives the static empty string.
const std::string& text(const json::Value& cmd, size_t i) {
  static const std::string empty;
  if (i >= cmd.size() || !cmd[i].is_string()) return empty;
  return cmd[i].get_ref<const std::string&>();
}

bool isButton(const std::string& b) { return b == "l" || b == "r" || b == "m"; }

}  // namespace

// NaN goes first, as it fails both comparisons. The limits come before the conversion because a
// double outside int's range has no defined result: 1e300 with limit 4800 gives 4800. Halves round
// away from zero, so -2.5 gives -3.
int clamp(double v, double limit) {
  if (std::isnan(v)) return 0;
  if (v > limit) return int(limit);
  if (v < -limit) return int(-limit);
  return int(std::round(v));
}

// Ends any open session, joins a fresh channel and waits for the answer, and only then makes the
// session current. The capability checks come first, so a refusal there leaves the open session
// alone; a later failure does not bring the old one back.
base::Result<remote::Result> Remote::startSession(const base::Context& ctx) {
  if (!o.System->Caps().Input)
    return fail(CodeUnsupported, "the mouse and the keyboard cannot be driven on this system");
  if (!o.Listener) return fail(CodeUnsupported, "this Orvane Agent has no live channel");
  endSession("replaced by a new one");
  auto made = NewSession(o.Now());
  if (!made) return fail(CodeFailed, "no random numbers: " + made.error().Message());
  std::shared_ptr<Session> s = std::move(*made);

  // The session outlives the command that opened it.
  auto [sctx, sstop] = base::WithCancel(base::Context::Background());
  // Shared with the joining task, which may still write its answer after a timeout has ended this
  // call.
  auto slot = std::make_shared<joinSlot>();
  auto listener = o.Listener;
  auto g = alive_;
  // The channel is served under the session's context, which outlives this task.
  tasks_.Go(sctx, [sctx = sctx, listener, g, s, slot](const base::Context&) {
    base::Error err = listener->Listen(
        sctx, s->Channel, [g, s](const std::string& event, const std::string& payload) {
          // Held through receive(), so broadcasts are handled one at a time. The callback keeps g
          // alive but not the controller, hence the test of g->r.
          std::lock_guard lk(g->mu);
          if (g->r) g->r->receive(s, event, payload);
        });
    std::lock_guard lk(slot->mu);
    slot->result = err;
    slot->cv.notify_all();
  });

  base::Error joined;
  {
    // Ends after kJoinWait or with the command's own context, whichever comes first.
    auto [wctx, wcancel] = base::WithTimeout(ctx, kJoinWait);
    std::unique_lock lk(slot->mu);
    bool got = base::WaitFor(wctx, lk, slot->cv, [&] { return slot->result.has_value(); });
    wcancel();
    if (!got) {
      lk.unlock();
      sstop();
      return fail(CodeFailed, "could not open the live channel in time");
    }
    joined = *slot->result;
  }
  if (joined) {
    sstop();
    return fail(CodeFailed, "could not open the live channel: " + joined.Message());
  }
  {
    std::lock_guard lk(mu);
    // Until this point receive() refuses broadcasts on the new channel, as its session is not the
    // current one.
    session = s;
    stop = sstop;
    sessionNumber_ = ++sessions_;
    sessionOpened_ = o.WallNow();
  }
  tasks_.Go(sctx, [this, s](const base::Context& c) { watch(c, s); });
  logf("remote: mouse and keyboard session opened from Orvane");
  if (o.OnSession) o.OnSession();
  return remote::Result{{{"channel", s->Channel},
                         {"key", s->Key()},
                         {"max_seconds", int64_t(kMaxSession.count())},
                         {"idle_seconds", int64_t(kMaxIdle.count())}},
                        nullptr};
}

void Remote::watch(const base::Context& ctx, const std::shared_ptr<Session>& s) {
  for (;;) {
    if (o.Sleep(ctx, kWatchInterval) || ctx.Done()) return;
    SteadyTime now = o.Now();
    bool ran;
    {
      std::lock_guard lk(mu);
      ran = session == s && s->Expired(now);
    }
    if (ran) {
      // mu was released after the check, so the session is passed along and endSession() compares
      // again; one opened in between stays open.
      endSession("ran out", s.get());
      return;
    }
  }
}

// Takes the session out under mu, so of several callers one finds it, and the log, history and
// OnSession run once. They run after mu is released. A null only ends whatever session is open.
void Remote::endSession(const std::string& reason, const Session* only) {
  base::CancelFunc cancel;
  base::SysTime opened;
  {
    std::lock_guard lk(mu);
    if (!session || (only && session.get() != only)) return;
    session.reset();
    cancel = std::move(stop);
    stop = nullptr;
    opened = sessionOpened_;
  }
  if (cancel) cancel();
  logf("remote: mouse and keyboard session closed ({})", reason);
  if (o.History) {
    std::string since = base::Logger::Line(opened, "");
    since.resize(since.size() - 2);  // the space and line feed after the time
    o.History->Printf("live mouse and keyboard session from {}: ended, {}", since, reason);
  }
  if (o.OnSession) o.OnSession();
}

void Remote::receive(const std::shared_ptr<Session>& s, const std::string& event,
                     const std::string& payload) {
  if (event != "i" || payload.size() > kMaxPayload) return;
  auto v = json::Parse(payload);
  if (!v || !v->is_object()) return;
  uint64_t c = 0;
  std::string m, h;
  // A getter that reports an error drops the message here, uncounted; only messages refused below
  // reach the log.
  if (json::GetUint(*v, "c", c) || json::GetString(*v, "m", m) || json::GetString(*v, "h", h))
    return;

  SteadyTime now = o.Now();
  std::string refusal, line;
  {
    std::lock_guard lk(mu);
    if (session != s) {
      refusal = "no remote session";
    } else if (auto e = s->Verify(now, c, m, h)) {
      refusal = e.Message();
    }
    if (!refusal.empty()) {
      refused++;
      // The first refusal is logged at once with count 1. Later ones add up until
      // kRefusedLogInterval has passed, and the next refusal then reports them with itself.
      if (!logged || now - *logged >= kRefusedLogInterval) {
        line = fmt::format("remote: refused {} message(s) on the live channel (last: {})", refused,
                           refusal);
        refused = 0;
        logged = now;
      }
    }
  }
  if (!refusal.empty()) {
    if (!line.empty()) o.Log->Print(line);
    return;
  }
  if (!Enabled()) return;  // which ends the session
  if (apply(m) && o.OnPoke) o.OnPoke();
}

bool Remote::apply(std::string_view m) {
  auto v = json::Parse(m);
  if (!v || !v->is_array()) return false;
  bool poke = false;
  size_t n = 0;
  for (const auto& cmd : *v) {
    // Counts each element, malformed ones too, so what follows the first kMaxCommands is ignored,
    // a poke included.
    if (n++ == kMaxCommands) break;
    if (!cmd.is_array()) continue;
    const std::string& name = text(cmd, 0);
    base::Error err;
    if (name == "m") {
      int dx = clamp(number(cmd, 1), kMaxMove), dy = clamp(number(cmd, 2), kMaxMove);
      if (dx != 0 || dy != 0) err = o.System->MouseMove(dx, dy);
    } else if (name == "s") {
      int dx = clamp(number(cmd, 1), kMaxScroll), dy = clamp(number(cmd, 2), kMaxScroll);
      if (dx != 0 || dy != 0) err = o.System->Scroll(dx, dy);
    } else if (name == "b") {
      const std::string& b = text(cmd, 1);
      if (isButton(b)) err = o.System->MouseButton(b, number(cmd, 2) != 0);
    } else if (name == "c") {
      const std::string& b = text(cmd, 1);
      if (isButton(b)) {
        err = o.System->MouseButton(b, true);
        if (!err) err = o.System->MouseButton(b, false);
      }
    } else if (name == "t") {
      const std::string& t = text(cmd, 1);
      // Counted in characters, not bytes; a longer text is dropped whole, not cut.
      if (!t.empty() && base::RuneCount(t) <= kMaxTyped) err = o.System->TypeText(t);
    } else if (name == "k") {
      const std::string& k = text(cmd, 1);
      if (isNamedKey(k)) err = o.System->Key(k);
    } else if (name == "p") {
      poke = true;
    }
    if (err) inputFailed(err);
  }
  return poke;
}

}  // namespace orvane::remote
