// The HTTP client's CPU per call to the local stand-in: plain HTTP, HTTPS with a full handshake
// on every connection, and HTTPS resuming the TLS session. Every call opens its own connection,
// as the agent's do. The client's CPU is that of the calling thread (libcurl runs there); the
// stand-in runs on a thread of its own in this process. Certificates are made with openssl.
// Usage: bench_https [calls per run] [runs]
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "measure.h"
#include "server.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

double threadCPU(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;  // microseconds
}

double wallNow() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Stand {
  std::unique_ptr<devserver::Server> server;
  std::thread thread;
  clockid_t cpu{};
  ~Stand() {
    if (!server) return;
    server->Stop();
    thread.join();
  }
};

bool start(Stand& s, const std::string& dir, const std::string& cert) {
  devserver::Options o;
  o.port = 0;
  o.dataDir =
      dir + "/data-" + (cert.empty() ? "plain" : std::filesystem::path(cert).filename().string());
  o.key = "bench-key";
  if (!cert.empty()) {
    o.tlsCert = cert + ".pem";
    o.tlsKey = cert + ".key";
  }
  auto r = devserver::Server::Start(o);
  if (!r.ok()) {
    std::fprintf(stderr, "bench_https: %s\n", r.error().Message().c_str());
    return false;
  }
  s.server = std::move(*r);
  s.thread = std::thread([&s] { s.server->Run(); });
  pthread_getcpuclockid(s.thread.native_handle(), &s.cpu);
  return true;
}

struct Figures {
  double client = 0, server = 0, wall = 0;  // microseconds per call
};

struct Mode {
  const char* name;
  Stand* stand;
  bool resume;
  std::string ca;
  std::vector<Figures> runs;
};

bool run(Mode& m, int calls) {
  base::HTTPClientTestOptions opts;
  opts.caFile = m.ca;
  opts.noTLSResumption = !m.resume;
  base::HTTPClient client(20s, opts);
  base::HTTPRequest req;
  req.url = m.stand->server->Address() + "/rest/v1/rpc/machine_pair_poll";
  req.body = R"({"p_device_code":"0f6e2c8a-bench"})";
  req.headers = {{"apikey", "bench-key"},
                 {"Authorization", "Bearer bench-key"},
                 {"Content-Type", "application/json"}};
  auto call = [&] {
    auto r = client.Do(base::Context::Background(), req, 1 << 20);
    if (!r.ok() || r->status != 200) {
      std::fprintf(stderr, "bench_https: %s: %s\n", m.name,
                   r.ok() ? r->body.c_str() : r.error().Message().c_str());
      return false;
    }
    return true;
  };
  if (!call()) return false;  // the first call of a client always makes a full handshake
  double c0 = threadCPU(CLOCK_THREAD_CPUTIME_ID), s0 = threadCPU(m.stand->cpu), w0 = wallNow();
  for (int i = 0; i < calls; i++) {
    if (!call()) return false;
  }
  double n = calls;
  m.runs.push_back({(threadCPU(CLOCK_THREAD_CPUTIME_ID) - c0) / n,
                    (threadCPU(m.stand->cpu) - s0) / n, (wallNow() - w0) / n});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (calls < 1) calls = 1;
  if (runs < 1) runs = 1;
  std::string dir = (std::filesystem::temp_directory_path() / "bench-https-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  struct Key {
    const char* name;
    const char* args;
  } keys[] = {{"ecdsa-p256", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"},
              {"rsa-2048", "-newkey rsa:2048"}};
  for (const Key& k : keys) {
    std::string cmd =
        std::string("openssl req -x509 ") + k.args +
        " -nodes -days 2 -subj /CN=orvane-bench -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        dir + "/" + k.name + ".key' -out '" + dir + "/" + k.name + ".pem' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_https: openssl could not make a certificate\n");
      return 1;
    }
  }
  // The client loads its trusted roots the way the agent does, from the system's whole bundle,
  // with the test certificate added to it.
  const std::string system = "/etc/ssl/certs/ca-certificates.crt";
  bool withSystem = std::filesystem::exists(system);
  for (const Key& k : keys) {
    std::string cmd = "cat " + (withSystem ? "'" + system + "' " : std::string()) + "'" + dir +
                      "/" + k.name + ".pem' > '" + dir + "/" + k.name + ".roots'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  int rc = 0;
  {
    Stand plain, ec, rsa;
    if (!start(plain, dir, "") || !start(ec, dir, dir + "/ecdsa-p256") ||
        !start(rsa, dir, dir + "/rsa-2048")) {
      rc = 1;
    } else {
      std::vector<Mode> modes = {
          {"http", &plain, true, "", {}},
          {"https ecdsa-p256, full handshake", &ec, false, dir + "/ecdsa-p256.roots", {}},
          {"https ecdsa-p256, resumed", &ec, true, dir + "/ecdsa-p256.roots", {}},
          {"https rsa-2048, full handshake", &rsa, false, dir + "/rsa-2048.roots", {}},
          {"https rsa-2048, resumed", &rsa, true, dir + "/rsa-2048.roots", {}},
      };
      // Alternating runs, so that a slow moment of the machine spreads over every mode.
      for (int r = 0; r < runs && rc == 0; r++) {
        for (Mode& m : modes) {
          if (!run(m, calls)) rc = 1;
        }
      }
      if (rc == 0) {
        std::printf(
            "%d calls per run, %d runs, medians; microseconds per call, each on a new connection\n",
            calls, runs);
        std::printf("trusted roots: %s\n", withSystem
                                               ? (system + " and the test certificate").c_str()
                                               : "the test certificate alone");
        std::printf("%-34s %12s %12s %12s\n", "", "client CPU", "server CPU", "wall");
        for (Mode& m : modes) {
          std::vector<double> c, s, w;
          for (const Figures& f : m.runs) {
            c.push_back(f.client);
            s.push_back(f.server);
            w.push_back(f.wall);
          }
          std::printf("%-34s %12.1f %12.1f %12.1f\n", m.name, bench::Median(c), bench::Median(s),
                      bench::Median(w));
        }
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
