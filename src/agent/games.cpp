/*
 * Looks for running games at a steady pace and reports the play sessions to the back end. Each
 * look feeds the tracker, changes are saved, and the pending sessions go out in chunks, each
 * acknowledged to the tracker once accepted. Because sessions are saved before they are sent,
 * unsent ones can outlive a restart. The tracker and the quiet flags belong to one run of the
 * loop, so a loop started again after an exception loads the saved sessions anew.
 */
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_internal.h"
#include "base/text.h"
#include "games/tracker.h"

namespace orvane::agent {

namespace {

constexpr auto kGamesPoll = std::chrono::seconds(30);
// With a look every 30 seconds, this lets a long session out at every second look.
constexpr auto kGamesGap = std::chrono::seconds(60);
constexpr size_t kGamesChunk = 50;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

size_t countClosed(const std::vector<games::Session>& sessions) {
  size_t n = 0;
  for (const auto& s : sessions) n += !s.Open;
  return n;
}

StopFunc Agent::startGames(const base::Context& ctx, const std::string& token) {
  // The token is copied, since the loop may outlive the caller's reference.
  return startLoop(ctx, cfg.Games != nullptr, [this, token](const base::Context& c) {
    guarded(c, "games: ", gamesSleep, [&] { gamesLoop(c, token); });
  });
}

base::Error Agent::sendSessions(const base::Context& ctx, const std::string& token,
                                games::Tracker& tracker,
                                const std::vector<games::Session>& pending) {
  for (size_t at = 0; at < pending.size(); at += kGamesChunk) {
    // 120 pending sessions go as 50, 50 and 20; min keeps the last chunk inside the list.
    std::vector<games::Session> chunk(pending.begin() + at,
                                      pending.begin() + std::min(pending.size(), at + kGamesChunk));
    base::json::Value list = base::json::Value::array();
    for (const auto& s : chunk) list.push_back(games::ToJSON(s));
    auto answer = cfg.Server->GameSessionsReport(ctx, token, list);
    if (!answer) return answer.error();
    if (answer->Status == "unknown") return base::Error("Orvane no longer knows this PC");
    if (answer->Status != "ok") {
      return base::Error("machine_game_sessions_report: unexpected status " +
                         base::Quote(answer->Status));
    }
    // Only an accepted chunk is acknowledged: if the second of three fails, the first 50 stay sent
    // and the other 70 remain pending.
    tracker.Ack(chunk);
    for (const auto& s : chunk) {
      if (!s.Open)
        logf("games: sent {}, {}", s.Name, base::FormatDuration(std::chrono::seconds(s.Seconds)));
    }
  }
  return {};
}

void Agent::gamesLoop(const base::Context& ctx, const std::string& token) {
  games::Saved saved;
  if (cfg.GameStore) {
    auto loaded = cfg.GameStore->Load();
    if (loaded) {
      saved = std::move(*loaded);
    } else {
      logf("games: could not read the saved sessions, starting afresh: {}",
           loaded.error().Message());
    }
  }
  games::Tracker tracker = games::NewTracker(saved);
  // quiet hides repeated failures; a failed look sets it until the next good look, a failed
  // report until the next accepted one (reportFailing remembers which).
  bool quiet = false;
  bool reportFailing = false;
  std::optional<SteadyTime> lastAttempt;
  // Differs from the empty list, so the first good look is logged even when nothing runs.
  std::string lastLogged = "?";

  for (;;) {
    // Sleeping first means that every continue below still waits 30 seconds before the next look.
    if (gamesSleep(ctx, kGamesPoll) || ctx.Done()) return;
    auto running = cfg.Games->Running(ctx);
    if (ctx.Done()) return;
    if (!running) {
      if (!quiet)
        logf("games: looking at the running programs failed: {}", running.error().Message());
      quiet = true;
      continue;
    }
    quiet = reportFailing;
    base::SysTime now = cfg.Now();  // the sessions' Start and End
    // The gap is measured on the steady clock, so setting the PC's clock does not stretch or
    // shorten it.
    SteadyTime at = cfg.Steady();
    // Counted before Observe, which may close sessions; a higher count afterwards means one has
    // just finished.
    size_t before = countClosed(tracker.Pending());
    if (tracker.Observe(now, *running) && cfg.GameStore) {
      if (auto err = cfg.GameStore->Save(tracker.Saved()); err && !quiet) {
        logf("games: could not save the sessions: {}", err.Message());
      }
    }
    std::string playing = joined(tracker.Playing());
    if (playing != lastLogged) {
      if (playing.empty()) {
        logf("games: nothing running");
      } else {
        logf("games: running: {}", playing);
      }
      lastLogged = playing;
    }
    auto pending = tracker.Pending();
    if (pending.empty()) continue;
    size_t after = countClosed(pending);
    // A session that just finished goes out at once, unless reports are failing.
    bool justFinished = after > before && !quiet;
    if (lastAttempt && at - *lastAttempt < kGamesGap && !justFinished) continue;
    base::Error err = sendSessions(ctx, token, tracker, pending);
    // Set after a failure too, so the next try waits out the gap as well.
    lastAttempt = at;
    // Checked before the error, so a send cut off by stopping is not logged as a failure.
    if (ctx.Done()) return;
    if (!err) {
      // The sessions now marked sent must reach the disk too, or the next start sends them again.
      if (auto saveErr = cfg.GameStore ? cfg.GameStore->Save(tracker.Saved()) : base::Error())
        logf("games: could not save the sessions: {}", saveErr.Message());
      quiet = reportFailing = false;
      continue;
    }
    if (!quiet) logf("games: sending the sessions failed (kept for later): {}", err.Message());
    quiet = reportFailing = true;
  }
}

}  // namespace orvane::agent
