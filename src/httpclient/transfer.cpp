#include "httpclient/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "httpclient/transfer_state.h"

namespace brm::httpclient::internal {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// The operation named at the head of a failed request's error: the method
// in title case ("Get", "Post").
std::string OpName(std::string_view method) {
  std::string op = AsciiLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

// Lets the context's OnDone callback, on whatever thread ends the context,
// wake the poll without touching a multi handle that is already gone.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void Wake() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  // After this returns no Wake touches the handle.
  void Detach() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    multi_ = nullptr;
  }

 private:
  Mutex mu_;
  CURLM* multi_ GUARDED_BY(mu_);
};

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The answer, or the error, of a finished transfer: code is curl's result,
// empty when the transfer stopped on a callback's failure.
Result<Response> Outcome(Transfer& t, std::optional<CURLcode> code,
                         const char* errbuf) {
  if (t.failure) {
    if (t.failure_is_callers) return *t.failure;
    return Wrapped(t, *t.failure);
  }
  if (*code == CURLE_OK) {
    if (!t.head_done) return Wrapped(t, Error("http: no answer received"));
    return std::move(t.head);
  }
  if (t.refusal && (*code == CURLE_COULDNT_CONNECT || t.allowed == 0)) {
    return Wrapped(t, *t.refusal);
  }
  if (*code == CURLE_OPERATION_TIMEDOUT) {
    return Wrapped(t, CurlTimeout(t));
  }
  std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(*code);
  return Wrapped(t, Error("http: " + detail));
}

}  // namespace

Error RequestError(const Request& request, const Error& cause) {
  return Error(
      OpName(request.method) + " " + Quote(request.url) + ": " + cause.text(),
      cause);
}

Result<Response> Perform(const ClientOptions& options, const Context& ctx,
                         const Request& request, const StreamHandler& handler) {
  GlobalInit();
  Transfer t(options, request, handler);
  t.timeouts = request.timeouts.value_or(options.timeouts);
  BRM_RETURN_IF_ERROR(Check(t));
  t.head.url = request.url;
  if (ctx.Done()) return Wrapped(t, *ctx.Cause());
  if (options.resolver) {
    auto ips = options.resolver(t.url.Hostname());
    if (!ips.ok()) return Wrapped(t, ips.error());
    if (ips->empty()) {
      return Wrapped(t, Errorf("lookup %s: no such host", t.url.Hostname()));
    }
    t.resolved = std::move(ips).value();
  }

  // Declared before the handles, so curl's cleanup (which closes sockets
  // through the transfer's callbacks) still finds all of them.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlSlist headers, connect_to, resolve;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Error("http: cannot start a transfer");
  BRM_RETURN_IF_ERROR(
      Setup(t, easy.get(), headers, connect_to, resolve, errbuf));

  auto waker = std::make_shared<Waker>(multi.get());
  Registration reg = ctx.OnDone([waker] { waker->Wake(); });
  struct Detach {
    std::shared_ptr<Waker> w;
    ~Detach() { w->Detach(); }
  } detach{waker};

  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return Error("http: cannot start a transfer");
  }
  struct Remove {
    CURLM* m;
    CURL* e;
    ~Remove() { curl_multi_remove_handle(m, e); }
  } remove{multi.get(), easy.get()};

  t.start = Clock::now();
  std::optional<CURLcode> result;
  while (true) {
    if (ctx.Done()) return Wrapped(t, *ctx.Cause());
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      return Wrapped(t, Errorf("http: %s", curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result) break;
    if (t.failure) break;
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(500);
    if (auto timeout = CheckPhases(t, easy.get(), now, next)) {
      return Wrapped(t, *timeout);
    }
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    int wait_ms = static_cast<int>(std::max<int64_t>(1, wait.count() + 1));
    mc = curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      return Wrapped(t, Errorf("http: %s", curl_multi_strerror(mc)));
    }
  }

  if (ctx.Done()) return Wrapped(t, *ctx.Cause());
  return Outcome(t, result, errbuf);
}

}  // namespace brm::httpclient::internal
