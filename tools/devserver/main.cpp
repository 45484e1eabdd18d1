// orvane-devserver: the local stand-in for Orvane's hosted back end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "addressing.h"
#include "buildinfo.h"
#include "server.h"

namespace {

constexpr const char kUsage[] =
    "usage: orvane-devserver [--port N] [--data DIR | --postgres CONNINFO] [--key KEY] "
    "[--test-clock]\n"
    "                        [--host NAME] [--tls-cert FILE --tls-key FILE] [--releases DIR]\n"
    "  --port N      port on 127.0.0.1 (default 54321; 0 picks a free one)\n"
    "  --host NAME   also answer requests addressed to NAME (besides 127.0.0.1, localhost\n"
    "                and [::1]); others are refused\n"
    "  --data DIR    folder of the database (default: orvane-devserver under the user's cache)\n"
    "  --postgres CONNINFO  keep the records in this PostgreSQL database (a libpq connection\n"
    "                string), answered by the hosted project's functions; the migrations are\n"
    "                applied when the database has none of its tables\n"
    "  --key KEY     the publishable API key callers must send (default: the agent's built-in "
    "key)\n"
    "  --test-clock  the server's clock stands still and moves only by\n"
    "                POST /admin/clock {\"advance_ms\": N}\n"
    "  --tls-cert FILE, --tls-key FILE  serve HTTPS and WSS only, with this PEM certificate\n"
    "                (chain) and its private key\n"
    "  --releases DIR  serve the files of DIR at /releases/<name>; records are published\n"
    "                with POST /admin/releases\n";

// XDG_CACHE_HOME comes before HOME, and a variable that is set but empty counts as unset. With
// neither, the result is empty, which main refuses unless --data or --postgres was given.
std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x)
    return std::string(x) + "/orvane-devserver";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::string(h) + "/.cache/orvane-devserver";
  return {};
}

// Hands back 2, the exit status for a bad command line; a start that fails exits with 1 and --help
// with 0. A null problem prints the usage text alone.
int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "orvane-devserver: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::devserver::Options o;
  o.key = orvane::build::AnonKey[0] ? orvane::build::AnonKey : "orvane-local-anon-key";
  o.dataDir = defaultDataDir();
  o.stopOnSignals = true;
  // A string_view need not end in a zero byte, so the length goes along as the precision of %.*s.
  o.log = [](std::string_view line) {
    std::fprintf(stderr, "orvane-devserver: %.*s\n", static_cast<int>(line.size()), line.data());
  };

  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string value;
    bool missing = false;
    // Accepts both "--port 80" and "--port=80". The first form also advances i past the value, so
    // the loop does not read the value as the next argument.
    auto take = [&](std::string_view flag) {
      if (a == flag) {
        if (i + 1 >= argc) {
          // The flag matched but was the last argument. The later take calls compare other flags
          // and fail too, so the chain falls through to the branch that tests missing.
          missing = true;
          return false;
        }
        value = argv[++i];
        return true;
      }
      // The size test keeps a[flag.size()] in range, and the '=' test keeps a longer flag from
      // matching a shorter one: "--tls-certs=x" is not "--tls-cert".
      if (a.size() > flag.size() && a.substr(0, flag.size()) == flag && a[flag.size()] == '=') {
        value = std::string(a.substr(flag.size() + 1));
        return true;
      }
      return false;
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--test-clock") {
      o.testClock = true;
    } else if (take("--port")) {
      char* end = nullptr;
      long p = std::strtol(value.c_str(), &end, 10);
      // *end refuses trailing text such as "80x". The empty value needs its own test, since strtol
      // reads it as 0 with nothing left over. A number too large for long comes back as LONG_MAX
      // and fails the upper bound.
      if (value.empty() || *end || p < 0 || p > 65535)
        return usage("--port takes a number from 0 to 65535");
      o.port = static_cast<uint16_t>(p);
    } else if (take("--data")) {
      if (value.empty()) return usage("--data takes a folder");
      o.dataDir = value;
    } else if (take("--postgres")) {
      if (value.empty()) return usage("--postgres takes a connection string");
      o.postgres = value;
    } else if (take("--host")) {
      if (!orvane::devserver::ValidHostName(value))
        return usage("--host takes a host name (letters, digits, '-' and '.') or [IPv6]");
      o.host = value;
    } else if (take("--key")) {
      if (value.empty()) return usage("--key takes a key");
      o.key = value;
    } else if (take("--releases")) {
      if (value.empty()) return usage("--releases takes a folder");
      o.releasesDir = value;
    } else if (take("--tls-cert")) {
      if (value.empty()) return usage("--tls-cert takes a file");
      o.tlsCert = value;
    } else if (take("--tls-key")) {
      if (value.empty()) return usage("--tls-key takes a file");
      o.tlsKey = value;
    } else if (missing) {
      // Has to come before the last branch, which would call a known flag without its value an
      // unknown argument.
      return usage((std::string(a) + " takes a value").c_str());
    } else {
      return usage(("unknown argument: " + std::string(a)).c_str());
    }
  }
  // Checked after the loop, because the flags may come in any order and --postgres makes the
  // folder unnecessary.
  if (o.dataDir.empty() && o.postgres.empty()) return usage("no cache folder known; give --data");
  // The two tests differ just when one of the files was given without the other.
  if (o.tlsCert.empty() != o.tlsKey.empty()) return usage("--tls-cert and --tls-key go together");

  auto server = orvane::devserver::Server::Start(o);
  if (!server.ok()) {
    std::fprintf(stderr, "orvane-devserver: %s\n", server.error().Message().c_str());
    return 1;
  }
  std::printf("orvane-devserver: listening on %s\n", (*server)->Address().c_str());
  // Standard output to a pipe is fully buffered, so without the flush a parent process waiting for
  // this line might not see it while the server runs.
  std::fflush(stdout);
  if (o.postgres.empty()) {
    std::fprintf(stderr, "orvane-devserver: data in %s\n", o.dataDir.c_str());
  } else {
    std::fprintf(stderr, "orvane-devserver: data in PostgreSQL\n");
  }
  (*server)->Run();
  std::fprintf(stderr, "orvane-devserver: stopped\n");
  return 0;
}
