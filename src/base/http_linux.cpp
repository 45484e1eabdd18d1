// libcurl: each request runs on an easy handle inside its own multi handle, so that a waiting
// request can be woken (curl_multi_wakeup) from the context's callback and abort at once.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <mutex>

#include "base/http_internal.h"

namespace orvane::base {

namespace {

using httpdetail::RequestError;

void initCurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// A multi handle with its one easy handle, reused for the DNS cache; connections are not kept.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct Transfer {
  CURL* easy = nullptr;
  size_t maxBody = 0;
  std::string body;
  bool truncated = false;
  bool headersDone = false;  // the final status line and its headers arrived
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->maxBody - t->body.size();
  if (len > room) {
    t->body.append(data, room);
    t->truncated = true;
    return 0;  // stops the transfer: the rest is not read
  }
  t->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") {
    // 1xx answers end with a blank line too; only a final one counts.
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->headersDone = code >= 200;
  }
  return len;
}

bool hasHeader(const HTTPRequest& req, std::string_view name) {
  for (const auto& h : req.headers) {
    if (h.first.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(h.first[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

struct HTTPClient::Impl {
  std::chrono::milliseconds timeout;
  HTTPClientTestOptions test;
  // TLS sessions shared by every call: each call connects anew, and resuming the session
  // spares most of a full handshake's work on both ends.
  CURLSH* share = nullptr;
  std::mutex shareMu;
  // libcurl keeps the parsed roots in each multi handle only when they come from one file, not
  // a folder; parsing the system's bundle for every connection costs milliseconds of CPU.
  bool bundleOnly = false;
  // The bundle parsed once for every handle: libcurl's own cache is per multi handle, and each
  // copy of the system's roots holds about 1.7 MB for as long as its handle idles. Read again
  // after a day, as libcurl's cache is, so that roots the system drops stop being trusted.
  std::string bundle;
  std::mutex rootsMu;
  X509_STORE* roots = nullptr;
  std::chrono::steady_clock::time_point rootsRead;
  std::mutex mu;
  std::vector<std::unique_ptr<Handles>> idle;

  ~Impl() {
    idle.clear();  // the easy handles go before the share they may point to
    if (share) curl_share_cleanup(share);
    if (roots) X509_STORE_free(roots);
  }

  // A reference to the roots, or null when the bundle cannot be read: libcurl then reads it
  // itself and says why it failed.
  X509_STORE* sharedRoots() {
    std::lock_guard lk(rootsMu);
    auto now = std::chrono::steady_clock::now();
    if (!roots || now - rootsRead >= std::chrono::hours(24)) {
      X509_STORE* store = X509_STORE_new();
      if (store && X509_STORE_load_file(store, bundle.c_str()) != 1) {
        X509_STORE_free(store);
        store = nullptr;
      }
      if (roots) X509_STORE_free(roots);  // connections that use it keep their own reference
      roots = store;
      rootsRead = now;
    }
    if (roots) X509_STORE_up_ref(roots);
    return roots;
  }

  Result<std::unique_ptr<Handles>> take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handles>();
    h->multi = curl_multi_init();
    h->easy = curl_easy_init();
    if (!h->multi || !h->easy) return Error("cannot make a curl handle");
    return h;
  }

  void give(std::unique_ptr<Handles> h) {
    std::lock_guard lk(mu);
    if (idle.size() < 8) idle.push_back(std::move(h));
  }
};

namespace {

void lockShare(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)->lock();
}

void unlockShare(CURL*, curl_lock_data, void* user) { static_cast<std::mutex*>(user)->unlock(); }

// The SSL_CTX of a new connection verifies against the shared roots.
CURLcode useRoots(CURL*, void* sslctx, void* user) {
  X509_STORE* roots = static_cast<X509_STORE*>(user);
  X509_STORE_up_ref(roots);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslctx), roots);
  return CURLE_OK;
}

struct storeRef {
  X509_STORE* p;
  ~storeRef() {
    if (p) X509_STORE_free(p);
  }
};

}  // namespace

HTTPClient::HTTPClient(std::chrono::milliseconds timeout)
    : HTTPClient(timeout, HTTPClientTestOptions{}) {}

HTTPClient::HTTPClient(std::chrono::milliseconds timeout, const HTTPClientTestOptions& test)
    : impl_(std::make_unique<Impl>()) {
  initCurl();
  impl_->timeout = timeout;
  impl_->test = test;
  if (CURL* probe = curl_easy_init()) {
    char* bundle = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
    // The distribution's bundle holds what its folder holds; without a bundle the folder stays.
    impl_->bundleOnly = !test.caFile.empty() || (bundle && *bundle);
    if (impl_->bundleOnly) impl_->bundle = !test.caFile.empty() ? test.caFile : bundle;
    curl_easy_cleanup(probe);
  }
  if (test.noTLSResumption) return;
  // Without a share each call still works, only with a full handshake every time.
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, &impl_->shareMu);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HTTPClient::~HTTPClient() = default;

Result<HTTPResponse> HTTPClient::Do(const Context& ctx, const HTTPRequest& req, size_t maxBody) {
  auto url = ParseURL(req.url);
  if (!url.ok()) return RequestError(req, url.error());
  if (Error e = httpdetail::CheckRequest(req)) return RequestError(req, e);
  if (ctx.Done()) return RequestError(req, ctx.Err());
  auto taken = impl_->take();
  if (!taken.ok()) return RequestError(req, taken.error());
  std::unique_ptr<Handles> h = std::move(taken.value());
  CURL* easy = h->easy;
  curl_easy_reset(easy);

  Transfer t;
  t.easy = easy;
  t.maxBody = maxBody;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // curl would add these on its own; the caller's headers are what goes out.
  if (!hasHeader(req, "Expect")) headers = curl_slist_append(headers, "Expect:");
  if (!hasHeader(req, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
  if (!hasHeader(req, "Accept")) headers = curl_slist_append(headers, "Accept:");

  long timeoutMs = static_cast<long>(impl_->timeout.count());
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A fresh connection per request: libcurl sends a request again when a kept connection turns
  // out dead, and the back end must see each call at most once (a command's finish, above all).
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->test.caFile.empty())
    curl_easy_setopt(easy, CURLOPT_CAINFO, impl_->test.caFile.c_str());
  if (impl_->bundleOnly) curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  // Held until the call ends, as the roots may be read again meanwhile.
  storeRef roots{impl_->bundleOnly && url->secure ? impl_->sharedRoots() : nullptr};
  if (roots.p && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useRoots) == CURLE_OK) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, roots.p);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);  // nothing for libcurl to parse again
  }
  if (impl_->share) curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  // Off, the session is neither taken from nor kept in the easy handle's own cache either.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, impl_->test.noTLSResumption ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLM* multi = h->multi;
  CURLcode result = CURLE_OK;
  bool finished = false;
  Error multiErr;
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    multiErr = Error(LowerFirst(curl_multi_strerror(mc)), ErrorKind::None, mc);
  } else {
    Context::Registration reg = ctx.OnDone([multi] { curl_multi_wakeup(multi); });
    while (!ctx.Done()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc == CURLM_OK && running == 0) {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
          if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
            result = m->data.result;
            finished = true;
          }
        }
        if (finished) break;
      }
      if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multiErr = Error(LowerFirst(curl_multi_strerror(mc)), ErrorKind::None, mc);
        break;
      }
    }
    reg.Reset();  // waits for a wake-up running on another thread
    curl_multi_remove_handle(multi, easy);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  long osErr = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
  curl_easy_reset(easy);  // drops the pointers into this call's stack before the handle idles
  curl_slist_free_all(headers);
  impl_->give(std::move(h));

  // Errors after the status arrived belong to reading the body.
  auto fail = [&](const Error& e) -> Result<HTTPResponse> {
    if (!t.headersDone) return RequestError(req, e);
    HTTPResponse r;
    r.status = static_cast<int>(status);
    r.body = std::move(t.body);
    r.readErr = e;
    return r;
  };
  if (multiErr) return fail(multiErr);
  if (!finished) return fail(ctx.Err());
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.truncated)) {
    HTTPResponse r;
    r.status = static_cast<int>(status);
    r.body = std::move(t.body);
    r.truncated = t.truncated;
    return r;
  }
  if (result == CURLE_OPERATION_TIMEDOUT) return fail(httpdetail::TimeoutError(impl_->timeout));
  if (result == CURLE_COULDNT_CONNECT && osErr != 0) {
    // "connection refused" says more than curl's "couldn't connect to server".
    return fail(
        Wrap("connecting to " + url->host + " port " + std::to_string(url->port), OSError(osErr)));
  }
  std::string text = errbuf[0] ? errbuf : curl_easy_strerror(result);
  return fail(Error(LowerFirst(text), ErrorKind::None, result));
}

}  // namespace orvane::base
