// The procedures and the dashboard's routes over the embedded SQLite store.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <utility>
#include <vector>

#include "backend.h"
#include "records.h"
#include "store.h"
#include "update/release.h"

namespace orvane::devserver {
namespace {

using base::Error;
using base::Result;

// Letters and digits a person cannot mix up: no 0/O, 1/I/L.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes returns 1 only on success, so the zero-filled string is never handed out as random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error("no random numbers");
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would shift to an index outside the digits. Byte 0xa7 gives
  // digits 10 and 7, "a7".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The SHA-256 of the token as 64 hex digits. The store is searched by this hash alone. Pairing
// hashes the device code the same way, so that code is what the agent later presents as its token.
std::string tokenHash(std::string_view token) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(token.data(), token.size(), md, &n, EVP_sha256(), nullptr);
  return hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

// A random (version 4) UUID: the high half of byte 6 becomes 4 and the top two bits of byte 8
// become 10. So 0xab turns into 0x4b and 0xff into 0xbf. The 32 hex digits are then cut
// 8-4-4-4-12.
Result<std::string> newUUID() {
  auto b = randomBytes(16);
  if (!b.ok()) return b.error();
  std::string& r = *b;
  r[6] = static_cast<char>((r[6] & 0x0f) | 0x40);
  r[8] = static_cast<char>((r[8] & 0x3f) | 0x80);
  std::string h = hex(r);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Missing text and text that does not parse both give the fallback, so one damaged row does not
// fail a whole answer.
Json parseStored(const std::optional<std::string>& text, Json fallback) {
  if (!text) return fallback;
  Json v = Parse(*text);
  return v.is_discarded() ? fallback : v;
}

Json status(const char* s) {
  Json a;
  a["status"] = s;
  return a;
}

// The failure a command past its time ends with, by the state it was left in.
std::string staleResult(const std::string& state) {
  // The two failures differ because a queued command never reached the PC, while a taken one may
  // have run in part or in full.
  if (state == "queued") {
    return Dump(Json{{"error", "expired"},
                     {"message", "the PC did not take the command within ten minutes"}});
  }
  return Dump(
      Json{{"error", "not_finished"},
           {"message", "the PC took the command but did not say within ten minutes how it went"}});
}

// A queued command ages from its creation and a taken one from when it was taken. With the ten
// minutes the messages name, one created at minute 0 and taken at minute 9 goes stale at minute
// 19. Exactly the lifetime already counts as stale; a finished command never is.
bool isStale(const Command& c, int64_t now) {
  const int64_t before = now - kCommandLifetimeMs;
  return (c.state == "queued" && c.createdAt <= before) ||
         (c.state == "taken" && c.takenAt && *c.takenAt <= before);
}

Json commandJson(const Command& c) {
  Json j;
  j["id"] = c.id;
  j["kind"] = c.kind;
  j["args"] = parseStored(c.args, Json::object());
  return j;
}

// Keeps no state besides the store. Store failures come back as errors, while an unknown token or
// an expired code is an ordinary answer with a status.
class Sqlite final : public Records {
 public:
  explicit Sqlite(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  // Three cases: a linked machine is told it is paired, a known but unlinked one gets a new code
  // under its old id, and an unknown one is inserted. Calling again is therefore harmless to the
  // machine's id, but draws a new code each time until it is linked.
  Result<Json> PairStart(int64_t now, const std::string& device, const std::string& name,
                         const Json& specs, const std::string& version) override {
    const std::string hash = tokenHash(device);
    // Machines nobody confirmed in time belong to nobody.
    if (Error e = store_->RemoveExpiredPending(now, hash)) return e;
    auto m = store_->MachineByToken(hash);
    if (!m.ok()) return m.error();
    if (*m && (*m)->linked) {
      // A linked machine keeps its name; only specs and version are brought up to date.
      if (Error e = store_->UpdateDescription((*m)->id, Dump(specs), version)) return e;
      Json a = status("paired");
      a["machine_id"] = (*m)->id;
      a["name"] = (*m)->name;
      return a;
    }
    auto code = freshUserCode();
    if (!code.ok()) return code.error();
    std::string id;
    if (*m) {
      id = (*m)->id;
      if (Error e =
              store_->SetPending(id, *code, now + kCodeLifetimeMs, name, Dump(specs), version)) {
        return e;
      }
    } else {
      auto uuid = newUUID();
      if (!uuid.ok()) return uuid.error();
      id = *uuid;
      Machine nm;
      nm.id = id;
      nm.tokenHash = hash;
      nm.proposedName = name;
      nm.userCode = *code;
      nm.codeExpiresAt = now + kCodeLifetimeMs;
      nm.agentVersion = version;
      nm.createdAt = now;
      nm.specs = Dump(specs);
      if (Error e = store_->InsertMachine(nm)) return e;
    }
    Json a = status("pending");
    a["user_code"] = *code;
    a["expires_in"] = kCodeLifetimeMs / 1000;
    a["machine_id"] = id;
    return a;
  }

  // Only reads, so an agent may ask as often as it likes without prolonging its code.
  Result<Json> PairPoll(int64_t now, const std::string& device) override {
    auto m = store_->MachineByToken(tokenHash(device));
    if (!m.ok()) return m.error();
    // A device code this back end never issued a code for (or whose machine was removed) gets
    // "expired", which sends the agent back to "machine_pair_start".
    if (!*m) return status("expired");
    const Machine& mm = **m;
    if (mm.linked) {
      Json a = status("paired");
      a["machine_id"] = mm.id;
      a["name"] = mm.name;
      return a;
    }
    const int64_t left = mm.codeExpiresAt - now;
    // A code ends at its very millisecond, as it does in Confirm.
    if (!mm.userCode || left <= 0) {
      Json a = status("expired");
      a["machine_id"] = mm.id;
      return a;
    }
    Json a = status("pending");
    a["user_code"] = *mm.userCode;
    // Rounded up, so a pending code never shows 0: 1 ms left gives 1, and 1500 ms gives (1500 +
    // 999) / 1000 = 2.
    a["expires_in"] = (left + 999) / 1000;
    a["machine_id"] = mm.id;
    return a;
  }

  Result<Json> Report(int64_t now, const std::string& token, const Json& sample, const Json* specs,
                      const std::optional<std::string>& version) override {
    auto m = linkedByToken(token);
    if (!m.ok()) return m.error();
    if (!*m) return status("unknown");
    // Stays empty when the report brought no specs, so the store can tell "not sent" from a value.
    std::optional<std::string> specsText;
    if (specs) specsText = Dump(*specs);
    if (Error e = store_->SaveReport((*m)->id, now, Dump(sample), specsText, version, kHistory)) {
      return e;
    }
    Json a = status("ok");
    // Sent with each accepted report, so a changed setting reaches the agent at its next one.
    a["interval"] = setting(kReportInterval, kReportDefault);
    return a;
  }

  Result<Json> ReposReport(int64_t, const std::string& token, const Json& repos) override {
    auto m = linkedByToken(token);
    if (!m.ok()) return m.error();
    if (!*m) return status("unknown");
    // Each report is the whole list of projects found, so it replaces the last one.
    if (Error e = store_->SaveRepos((*m)->id, Dump(repos))) return e;
    Json a = status("ok");
    a["interval"] = setting(kReposInterval, kReposDefault);
    return a;
  }

  Result<Json> SessionsReport(int64_t, const std::string& token, const Json& sessions) override {
    auto m = linkedByToken(token);
    if (!m.ok()) return m.error();
    if (!*m) return status("unknown");
    std::vector<std::pair<std::string, std::string>> rows;
    // Each session must be an object with a string id: operator[] on a const value does not check
    // for the key, and get throws on another type.
    for (const Json& s : sessions) rows.emplace_back(s["id"].get<std::string>(), Dump(s));
    if (Error e = store_->UpsertSessions((*m)->id, rows)) return e;
    return status("ok");
  }

  Result<Json> ReleaseLatest(int64_t, const std::string& token, const std::string& platform,
                             const std::string& version) override {
    auto m = linkedByToken(token);
    if (!m.ok()) return m.error();
    if (!*m) return status("unknown");
    auto stored = store_->Release(platform);
    if (!stored.ok()) return stored.error();
    if (*stored) {
      Json rel = parseStored(**stored, Json::object());
      auto theirs = update::ParseVersion(rel.value("version", ""));
      auto mine = update::ParseVersion(version);
      // Strictly newer only: an agent at 1.2.0 is not offered 1.2.0 again. A version that does not
      // parse on either side also ends in "none".
      if (theirs && mine && *theirs > *mine) {
        Json a = status("ok");
        a["release"] = std::move(rel);
        return a;
      }
    }
    return status("none");
  }
  // Stored under its platform as the whole record, which ReleaseLatest later hands to the agents
  // as it is.
  Error PublishRelease(int64_t now, const Json& record) override {
    return store_->SetRelease(record.value("platform", ""), Dump(record), now);
  }

  Result<Json> CommandsTake(int64_t now, const std::string& token) override {
    auto m = linkedByToken(token);
    if (!m.ok()) return m.error();
    if (!*m) return status("unknown");
    // Done before taking, so that a command past its time is not handed out.
    if (Error e = endStale((*m)->id, now)) return e;
    // As many as keep the answer within what the agent reads; the rest wait for the next call.
    size_t used = 0;
    // used only grows, so after the first refusal all later commands are refused too and a small
    // one cannot slip past a large one. With a budget of 1000 and three commands of 400 bytes it
    // reaches 402, 804 and 1206: two go out and the third waits.
    auto cmds = store_->TakeCommands((*m)->id, now, [&](const Command& c) {
      used += Dump(commandJson(c)).size() + 2;
      return used <= kCommandsBudget;
    });
    if (!cmds.ok()) return cmds.error();
    Json list = Json::array();
    for (const Command& c : *cmds) list.push_back(commandJson(c));
    Json a = status("ok");
    a["interval"] = setting(kCommandsInterval, kCommandsDefault);
    a["commands"] = std::move(list);
    return a;
  }

  Result<Json> CommandsFinish(int64_t now, const std::string& token, const std::string& id, bool ok,
                              const Json& result) override {
    auto m = linkedByToken(token);
    if (!m.ok()) return m.error();
    if (!*m) return status("unknown");
    // Comes before the lookup, so a result that arrives too late meets a command already ended as
    // failed and does not replace that outcome.
    if (Error e = endStale((*m)->id, now)) return e;
    auto c = store_->CommandById(id);
    if (!c.ok()) return c.error();
    // Only a command handed to this very machine can be finished, and only once.
    if (!*c || (*c)->machineId != (*m)->id || (*c)->state == "queued") return status("unknown");
    if ((*c)->state == "finished") return status("already_finished");
    if (Error e = store_->FinishCommand(id, ok, Dump(result))) return e;
    return status("ok");
  }

  Result<Confirmation> Confirm(int64_t now, const std::string& code,
                               const std::string& name) override {
    Confirmation out;
    auto failures = store_->RecentConfirmFailures(now - kConfirmWindowMs);
    if (!failures.ok()) return failures.error();
    // Counted over all attempts, not per code, and checked before the lookup, so even a right code
    // is refused while the window is full. A refusal here adds no failure, so the count falls as
    // the old ones leave the window.
    if (*failures >= kConfirmFailures) {
      out.outcome = ConfirmOutcome::TooManyAttempts;
      return out;
    }
    auto m = store_->MachineByUserCode(code);
    if (!m.ok()) return m.error();
    // No such code, one already used and one expired all count as a failure and look the same to
    // the caller.
    if (!*m || (*m)->linked || (*m)->codeExpiresAt <= now) {
      if (Error e = store_->AddConfirmFailure(now)) return e;
      return out;
    }
    // Without a name from the dashboard the PC keeps the one it proposed.
    std::string chosen = name;
    if (chosen.empty()) chosen = (*m)->proposedName.empty() ? "PC" : (*m)->proposedName;
    if (Error e = store_->Link((*m)->id, chosen)) return e;
    out.outcome = ConfirmOutcome::Linked;
    out.machineId = (*m)->id;
    return out;
  }

  // Sessions are fetched machine by machine, and an error for one fails the whole list.
  Result<Json> Machines(int64_t now) override {
    auto all = store_->Machines();
    if (!all.ok()) return all.error();
    Json list = Json::array();
    for (const Machine& m : *all) {
      auto sessions = store_->Sessions(m.id);
      if (!sessions.ok()) return sessions.error();
      Json j;
      j["machine_id"] = m.id;
      j["name"] = m.linked ? m.name : m.proposedName;
      j["linked"] = m.linked;
      j["last_report_at"] = m.lastReportAt ? Json(FormatTime(*m.lastReportAt)) : Json();
      j["sample"] = parseStored(m.sample, Json());
      j["specs"] = parseStored(m.specs, Json());
      j["repos"] = parseStored(m.repos, Json::array());
      Json ss = Json::array();
      for (const std::string& s : *sessions) ss.push_back(parseStored(s, Json()));
      j["sessions"] = std::move(ss);
      j["agent_version"] = m.agentVersion;
      // Shown only while Confirm would still accept it.
      if (!m.linked && m.userCode && m.codeExpiresAt > now) j["user_code"] = *m.userCode;
      list.push_back(std::move(j));
    }
    return list;
  }

  // An empty optional means there is no such machine; a machine without samples gives an empty
  // array.
  Result<std::optional<Json>> Samples(const std::string& id) override {
    auto m = store_->MachineById(id);
    if (!m.ok()) return m.error();
    if (!*m) return std::optional<Json>();
    auto all = store_->Samples(id);
    if (!all.ok()) return all.error();
    Json list = Json::array();
    for (const StoredSample& s : *all) {
      Json j;
      j["at"] = FormatTime(s.at);
      j["sample"] = parseStored(s.sample, Json());
      list.push_back(std::move(j));
    }
    return std::optional<Json>(std::move(list));
  }

  Result<std::optional<std::string>> AddCommand(int64_t now, const std::string& machineId,
                                                const std::string& kind,
                                                const Json& args) override {
    auto m = store_->MachineById(machineId);
    if (!m.ok()) return m.error();
    if (!*m) return std::optional<std::string>();
    if (Error e = endStale(machineId, now)) return e;
    auto id = newUUID();
    if (!id.ok()) return id.error();
    Command c;
    c.id = *id;
    c.machineId = machineId;
    c.kind = kind;
    c.args = Dump(args);
    if (Error e = store_->InsertCommand(c, now)) return e;
    return std::optional<std::string>(*id);
  }

  // Changes only the copy it has read, never the store. The failure text is made before the state
  // is overwritten, because it depends on whether the command was queued or taken.
  Result<std::optional<Json>> CommandState(int64_t now, const std::string& id) override {
    auto c = store_->CommandById(id);
    if (!c.ok()) return c.error();
    if (!*c) return std::optional<Json>();
    // Past its time it shows as failed before its PC's next call records it so.
    if (isStale(**c, now)) {
      (*c)->result = staleResult((*c)->state);
      (*c)->state = "finished";
      (*c)->ok = false;
    }
    Json a;
    a["id"] = (*c)->id;
    a["kind"] = (*c)->kind;
    a["state"] = (*c)->state;
    // Null until the command has an outcome.
    a["ok"] = (*c)->ok ? Json(*(*c)->ok) : Json();
    a["result"] = parseStored((*c)->result, Json());
    return std::optional<Json>(std::move(a));
  }

  Result<bool> Remove(const std::string& machineId) override {
    return store_->RemoveMachine(machineId);
  }

  Result<std::optional<int64_t>> Setting(const std::string& name) override {
    return store_->Setting(name);
  }
  Error SetSetting(const std::string& name, int64_t value) override {
    return store_->SetSetting(name, value);
  }

 private:
  // The linked machine whose token this is; absent for any other token.
  Result<std::optional<Machine>> linkedByToken(const std::string& token) {
    auto m = store_->MachineByToken(tokenHash(token));
    if (!m.ok()) return m.error();
    // A machine nobody has confirmed yet counts as unknown, so it can neither report nor take
    // commands before Confirm links it.
    if (*m && !(*m)->linked) return std::optional<Machine>();
    return m;
  }

  // The cutoff has to match the one in isStale, or CommandState would show something other than
  // what is recorded here.
  Error endStale(const std::string& machineId, int64_t now) {
    return store_->EndStaleCommands(machineId, now - kCommandLifetimeMs, staleResult);
  }

  // A failed read gives the fallback too, so a report that is already saved is still answered with
  // "ok".
  int64_t setting(const char* name, int64_t fallback) {
    auto v = store_->Setting(name);
    return v.ok() && *v ? **v : fallback;
  }

  // Draws 8 characters from 31, about 850 billion codes, and tries again if one is in use. After
  // 32 tries it gives up with an error instead of looping for ever.
  Result<std::string> freshUserCode() {
    for (int attempt = 0; attempt < 32; ++attempt) {
      std::string code;
      // One draw of 16 bytes nearly always suffices; the loop covers a draw in which too many
      // bytes were skipped.
      while (code.size() < 8) {
        auto b = randomBytes(16);
        if (!b.ok()) return b.error();
        for (unsigned char c : *b) {
          // Bytes above the last whole multiple of the alphabet would favour its first letters.
          if (c >= 256 / kCodeAlphabet.size() * kCodeAlphabet.size()) continue;
          // 256 / 31 * 31 is 248, so bytes 248 to 255 never get here. Byte 100 gives 100 % 31 = 7,
          // the letter H.
          code += kCodeAlphabet[c % kCodeAlphabet.size()];
          if (code.size() == 8) break;
        }
      }
      // Confirm finds a machine by its code alone, so two must not share one.
      auto taken = store_->UserCodeTaken(code);
      if (!taken.ok()) return taken.error();
      if (!*taken) return code;
    }
    return Error("no free user code");
  }

  std::unique_ptr<Store> store_;
};

}  // namespace

// Takes over the store, which must not be null, as the methods use it unchecked.
std::unique_ptr<Records> SqliteRecords(std::unique_ptr<Store> store) {
  return std::make_unique<Sqlite>(std::move(store));
}

}  // namespace orvane::devserver
