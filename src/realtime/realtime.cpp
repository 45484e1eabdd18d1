/*
 * Keeps a listener joined to a channel over a WebSocket and hands its broadcasts to a callback.
 * Listen makes the first join itself, so the caller gets its error, and then leaves the connection
 * to a background task in serving. That task alternates between serve, which reads frames beside a
 * heartbeat thread, and new joins with growing waits. Wake cuts short both the reading and the
 * waiting through one signal per listener. The tasks use the client's own members, so the
 * destructor ends them and waits.
 */
#include "realtime/realtime.h"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "realtime/realtime_internal.h"

namespace orvane::realtime {

namespace {

// Marks the join and its reply. Heartbeats number from 2, so their replies cannot pass for it.
constexpr char kJoinRef[] = "1";

// Form encoding of one value, as HTML forms (and Go's url.Values) write it.
std::string formEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127, so it can index hex. The
  // byte 0xC3 becomes %C3, and a plus becomes %2B, since a bare one would read back as a blank.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool schemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string jsonText(std::string_view s) {
  return base::json::Dump(base::json::Value(std::string(s)));
}

// A member that must be a text; null leaves it empty.
base::Error readText(std::string_view key, const std::string& raw, std::string& out) {
  auto v = base::json::Parse(raw);
  if (!v) return v.error();
  // out stays as it was, so the callers clear it first; otherwise a null after an earlier text
  // under the same key would leave the old text standing.
  if (v->is_null()) return {};
  if (!v->is_string()) return base::Error("\"" + std::string(key) + "\" is not a text");
  out = v->get<std::string>();
  return {};
}

base::Error readOptionalText(std::string_view key, const std::string& raw,
                             std::optional<std::string>& out) {
  auto v = base::json::Parse(raw);
  if (!v) return v.error();
  // Null and a missing member both end as no value, while an empty text stays a value of its own.
  if (v->is_null()) {
    out.reset();
    return {};
  }
  if (!v->is_string()) return base::Error("\"" + std::string(key) + "\" is not a text");
  out = v->get<std::string>();
  return {};
}

std::string joinPayload(const std::string& key) {
  base::json::Value broadcast = base::json::Value::object();
  broadcast["ack"] = false;
  broadcast["self"] = false;
  base::json::Value presence = base::json::Value::object();
  presence["key"] = "";
  base::json::Value config = base::json::Value::object();
  config["broadcast"] = std::move(broadcast);
  // Each inner object is moved into the one around it, so it has to be complete by then.
  config["postgres_changes"] = base::json::Value::array();
  config["presence"] = std::move(presence);
  config["private"] = false;
  base::json::Value p = base::json::Value::object();
  p["access_token"] = key;
  p["config"] = std::move(config);
  return base::json::Dump(p);
}

base::Error writeFrame(const base::Context& ctx, Duration limit, ws::Conn& conn, const message& m) {
  // The write ends at the limit or with ctx, whichever comes first. There is no return between
  // here and cancel, so the child context is always released.
  auto [wctx, cancel] =
      base::WithTimeout(ctx, std::chrono::duration_cast<base::Context::Clock::duration>(limit));
  base::Error e = conn.Write(wctx, encodeFrame(m));
  cancel();
  return e;
}

base::Result<message> readFrame(const base::Context& ctx, ws::Conn& conn) {
  auto text = conn.Read(ctx);
  if (!text) return text.error();
  message m;
  // A frame that cannot be decoded comes back like a failed read, so one such frame makes join
  // give up and makes serve end the connection.
  if (base::Error e = decodeFrame(*text, m)) return e;
  return m;
}

}  // namespace

// The payload is pasted in as it is and must be valid JSON already; an empty one becomes null. A
// missing ref is written as null, a missing join_ref is left out. A heartbeat gives
// {"topic":"phoenix","event":"heartbeat","payload":{},"ref":"2"}.
std::string encodeFrame(const message& m) {
  std::string out =
      "{\"topic\":" + jsonText(m.Topic) + ",\"event\":" + jsonText(m.Event) + ",\"payload\":";
  out += m.Payload.empty() ? "null" : m.Payload;
  out += ",\"ref\":";
  out += m.Ref ? jsonText(*m.Ref) : "null";
  if (m.JoinRef) out += ",\"join_ref\":" + jsonText(*m.JoinRef);
  out += '}';
  return out;
}

base::Error decodeFrame(std::string_view text, message& out) {
  auto members = base::json::RawMembers(text);
  if (!members) return base::Wrap("unreadable frame", members.error());
  // Filled apart from out, so a failure halfway leaves the caller's message untouched.
  message m;
  for (const auto& [key, raw] : *members) {
    base::Error e;
    if (key == "topic") {
      m.Topic.clear();
      e = readText(key, raw, m.Topic);
    } else if (key == "event") {
      m.Event.clear();
      e = readText(key, raw, m.Event);
    } else if (key == "payload") {
      // Kept as raw JSON, since its shape depends on the event; readBroadcast and replyStatus take
      // it apart later.
      m.Payload = raw;
    } else if (key == "ref") {
      e = readOptionalText(key, raw, m.Ref);
    } else if (key == "join_ref") {
      e = readOptionalText(key, raw, m.JoinRef);
    }
    if (e) return base::Wrap("unreadable frame", e);
  }
  out = std::move(m);
  return {};
}

// False means that the payload is not readable or its event is not a text; event and inner may
// then be half filled. A missing event still gives true with an empty name, which serve checks
// for.
bool readBroadcast(std::string_view payload, std::string& event, std::string& inner) {
  auto members = base::json::RawMembers(payload);
  if (!members) return false;
  event.clear();
  inner.clear();
  for (const auto& [key, raw] : *members) {
    if (key == "event") {
      event.clear();
      if (readText(key, raw, event)) return false;
    } else if (key == "payload") {
      inner = raw;
    }
  }
  return true;
}

// An unreadable or missing status comes back empty, which join treats as a refusal.
std::string replyStatus(std::string_view payload) {
  std::string status;
  auto members = base::json::RawMembers(payload);
  if (!members) return "";
  for (const auto& [key, raw] : *members) {
    if (key == "status") {
      status.clear();
      if (readText(key, raw, status)) return "";
    }
  }
  return status;
}

std::string topicOf(std::string_view channel) { return "realtime:" + std::string(channel); }

base::Result<std::shared_ptr<Client>> New(std::string_view baseURL, const std::string& anonKey) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string_view rest = baseURL;
  std::string scheme;
  size_t colon = baseURL.find(':');
  // Without a colon, or with one at the very start, the scheme stays empty and is refused below.
  if (colon != std::string_view::npos && colon > 0) {
    bool valid = true;
    for (size_t i = 0; i < colon; ++i) valid = valid && schemeChar(baseURL[i], i == 0);
    if (valid) {
      scheme = base::ToLowerASCII(baseURL.substr(0, colon));
      // Keeps the two slashes and the host, so only the scheme is swapped when the endpoint is put
      // together.
      rest = baseURL.substr(colon + 1);
    }
  }
  std::string ws;
  if (scheme == "http") {
    ws = "ws";
  } else if (scheme == "https") {
    ws = "wss";
  } else {
    return base::Error("unexpected scheme " + base::Quote(scheme));
  }
  // Fragment and query must go because a path and a query of our own are appended. When the sign
  // is absent, find gives npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  std::string endpoint = ws + ":" + std::string(rest) +
                         "/realtime/v1/websocket?apikey=" + formEscape(anonKey) +
                         "&vsn=" + formEscape("1.0.0");
  return std::make_shared<Client>(std::move(endpoint), anonKey);
}

Client::Client(std::string e, std::string key) : endpoint(std::move(e)), anonKey(std::move(key)) {}

Client::~Client() {
  // Before any member goes: the tasks use them.
  tasks_.Cancel();
  tasks_.Wait();
}

void Client::logf(std::string_view line) {
  if (Logf) Logf(line);
}

base::Result<std::unique_ptr<ws::Conn>> Client::join(const base::Context& ctx,
                                                     const std::string& channel) {
  // One time limit covers connecting, sending the join and waiting for the reply together.
  auto [jctx, cancel] = base::WithTimeout(
      ctx, std::chrono::duration_cast<base::Context::Clock::duration>(kJoinTimeout));
  // Ends jctx on every return below, good or bad.
  struct ender {
    base::CancelFunc f;
    ~ender() { f(); }
  } end{cancel};

  auto dialed = seams.dial(jctx, endpoint, kMessageLimit);
  if (!dialed) return base::Wrap("realtime: connecting", dialed.error());
  std::unique_ptr<ws::Conn> conn = std::move(*dialed);

  message j{topicOf(channel), "phx_join", joinPayload(anonKey), kJoinRef, kJoinRef};
  auto [wctx, wcancel] = base::WithCancel(jctx);
  base::Error werr = conn->Write(wctx, encodeFrame(j));
  wcancel();
  if (werr) {
    conn->Close();
    return base::Wrap("realtime: joining", werr);
  }
  for (;;) {
    auto m = readFrame(jctx, *conn);
    if (!m) {
      conn->Close();
      return base::Wrap("realtime: joining", m.error());
    }
    // Other frames may arrive before the reply, and they are dropped. Only an answer to our own
    // ref decides, and the time limit ends the loop if none comes.
    if (m->Event != "phx_reply" || m->Ref != std::optional<std::string>(kJoinRef)) continue;
    std::string status = replyStatus(m->Payload);
    if (status == "ok") return conn;
    conn->Close();
    return base::Error("realtime: the server refused the channel (" + status + ")");
  }
}

// Reads until the connection fails, the server closes the channel or ctx ends, and returns the
// reason. The heartbeat thread shares conn, mu and beatErr with this frame of the stack, so every
// way out of the loop leads through the join at the end.
base::Error Client::serve(const base::Context& ctx, ws::Conn& conn, const std::string& channel,
                          const Callback& deliver) {
  auto [child, endChild] = base::WithCancel(ctx);
  std::mutex mu;
  base::Error beatErr;  // the one-slot place, under mu
  std::jthread heartbeat([&, child = child, endChild = endChild] {
    for (uint64_t ref = 2;; ++ref) {
      if (seams.heartbeatSleep(child, kHeartbeatEvery) || child.Done()) return;
      message hb{"phoenix", "heartbeat", "{}", std::to_string(ref), std::nullopt};
      if (base::Error e = writeFrame(child, kHeartbeatWriteTimeout, conn, hb)) {
        // A write that fails because child has already ended is only a result of the shutdown and
        // is not recorded as the cause.
        if (!child.Done()) {
          std::lock_guard lk(mu);
          beatErr = e;
        }
        // Wakes the reader below. beatErr is stored before this, so the reader finds it there.
        endChild();
        return;
      }
    }
  });

  const std::string topic = topicOf(channel);
  base::Error result;
  for (;;) {
    auto m = readFrame(child, conn);
    if (!m) {
      std::lock_guard lk(mu);
      // After a failed heartbeat the read reports merely that its context ended; the heartbeat's
      // own error is the real reason.
      result = beatErr ? beatErr : m.error();
      break;
    }
    // Replies to heartbeats come on the topic "phoenix" and are dropped here.
    if (m->Topic != topic) continue;
    if (m->Event == "broadcast") {
      std::string event, payload;
      if (!readBroadcast(m->Payload, event, payload) || event.empty()) continue;
      // Runs between two reads, so a slow callback holds up the frames behind it.
      deliver(event, payload);
    } else if (m->Event == "phx_close" || m->Event == "phx_error") {
      result = base::Error("the server closed the channel");
      break;
    }
  }
  // Must come before the join, or this would wait for the heartbeat thread to finish its sleep.
  endChild();
  heartbeat.join();
  return result;
}

namespace {
// Runs fn under a child of ctx that a raised signal ends; true when the signal ended it.
template <class F>
bool cutByWake(const base::Context& ctx, base::Signal& woken, F&& fn) {
  auto [child, cut] = base::WithCancel(ctx);
  {
    // The inner block ends the watch before the result is worked out, so a later raise no longer
    // reaches this child.
    base::Signal::Watch w = woken.CancelOnRaise(cut);
    fn(child);
  }
  // Has to be read before the cut below, which ends child in any case. A child that is done under
  // a live ctx can only have been ended by the signal.
  bool byWake = child.Done() && !ctx.Done();
  cut();
  return byWake;
}
}  // namespace

// Owns the connection and repeats serve, wait and join until ctx ends. In the inner loop, now
// means that the next join is to be tried without waiting.
void Client::serving(const base::Context& ctx, std::unique_ptr<ws::Conn> conn,
                     const std::string& channel, const Callback& cb, base::Signal& woken) {
  Duration wait = kRejoinFirst;
  for (;;) {
    auto start = seams.now();
    base::Error lost;
    bool now =
        cutByWake(ctx, woken, [&](const base::Context& c) { lost = serve(c, *conn, channel, cb); });
    conn->Close();
    conn.reset();
    if (ctx.Done()) return;
    if (now) {
      logf("realtime: the PC woke or its network came back; joining again");
    } else {
      logf("realtime: connection lost (" + lost.Message() + "); joining again");
    }
    // A successful join alone does not reset the wait. A server that accepts and soon drops the
    // connection therefore still meets growing pauses.
    if (seams.now() - start > kLongConnection) wait = kRejoinFirst;
    for (;;) {
      if (!now) {
        now = cutByWake(ctx, woken,
                        [&](const base::Context& c) { (void)seams.rejoinSleep(c, wait); });
        if (ctx.Done()) return;
      }
      // A wake saves one wait only: if the join after it fails, the next round pauses as usual.
      now = false;
      auto joined = join(ctx, channel);
      // Doubles after every attempt up to kRejoinMax, so a first wait of 1 s would go on to 2 s
      // and 4 s.
      wait = std::min(wait * 2, kRejoinMax);
      if (joined) {
        conn = std::move(*joined);
        // Wakes that came while joining are answered by this fresh connection.
        (void)woken.TryTake();
        break;
      }
      if (ctx.Done()) return;
    }
    logf("realtime: joined again");
  }
}

void Client::Wake() {
  // The list holds weak pointers and the tasks own the signals, so a listener that has ended is
  // passed over.
  std::lock_guard lk(wakesMu_);
  for (const auto& w : wakes_) {
    if (auto s = w.lock()) s->Raise();
  }
}

base::Error Client::Listen(const base::Context& ctx, const std::string& channel, Callback cb) {
  // Runs in the caller's own call and is not repeated: if it fails, no signal is registered and no
  // task starts.
  auto joined = join(ctx, channel);
  if (!joined) return joined.error();

  // The channel is served until the caller's context ends, or the client itself goes.
  auto wake = std::make_shared<base::Signal>();
  {
    std::lock_guard lk(wakesMu_);
    // Clears out the signals of ended listeners, which would otherwise pile up with each call.
    std::erase_if(wakes_, [](const auto& w) { return w.expired(); });
    wakes_.push_back(wake);
  }
  // The task takes over the connection and shares the signal, which keeps the weak entry in wakes_
  // alive for as long as it runs. The lambda is mutable because conn is moved out of it.
  tasks_.Go(ctx, [this, wake, channel, cb = std::move(cb),
                  conn = std::move(*joined)](const base::Context& sctx) mutable {
    serving(sctx, std::move(conn), channel, cb, *wake);
  });
  return {};
}

}  // namespace orvane::realtime
