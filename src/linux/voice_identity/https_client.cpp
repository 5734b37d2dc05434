#include "voice_identity/https_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/settings.hpp"
#include "voice_identity/state_files.hpp"

namespace voice_identity {

using platform::Result;

namespace {

// The transfer thread's longest sleep when nothing happens; new work, stop
// requests and libcurl's own timers end it sooner.
constexpr int idle_wait_ms = 1000;

bool curl_ready() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc == CURLE_OK;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::string transport_code(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "network_timeout";
    // Name resolution, TCP, and the TLS handshake with its certificate checks.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return "network_connect";
    default:
      return "network_request";
  }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The declared length, saturated just above the limit: only "within" or
// "above" matters. -1 when the value is not a plain number (libcurl refuses
// such a response itself).
long long declared_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  if (value.empty()) return -1;
  const long long above = static_cast<long long>(response_limit_bytes) + 1;
  long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n >= above) n = above;
  }
  return n;
}

// Hands the outcome of a transfer to the coroutine that awaits it.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void finish(std::error_code ec, Exchange exchange) = 0;
};

template <class Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(handler_))) {}

  // Called from the transfer thread or a cancelling thread: never runs the
  // handler here, always on the awaiting coroutine's own executor.
  void finish(std::error_code ec, Exchange exchange) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), ec,
                          exchange = std::move(exchange)]() mutable {
      std::move(handler)(ec, std::move(exchange));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

enum class Limit { within, declared, body };

// One request. Its easy handle and response fields belong to the transfer
// thread once queued; the completion is shared with a cancelling caller,
// and whoever takes it first decides the outcome.
struct Transfer {
  // The handle refers to the URL, body and headers: declared after them, it
  // is destroyed first.
  std::string url;
  std::string request_body;
  HeaderList headers;
  EasyHandle easy;

  std::string response_body;
  long long declared = -1;
  bool head_complete = false;
  Limit limit = Limit::within;

  void await(std::unique_ptr<Completion> completion) {
    std::lock_guard guard(lock_);
    completion_ = std::move(completion);
  }
  bool pending() {
    std::lock_guard guard(lock_);
    return completion_ != nullptr;
  }
  // false when the outcome was already handed over (or the request abandoned).
  bool finish(std::error_code ec, Exchange exchange) {
    std::unique_ptr<Completion> completion;
    {
      std::lock_guard guard(lock_);
      completion = std::move(completion_);
    }
    if (!completion) return false;
    completion->finish(ec, std::move(exchange));
    return true;
  }

 private:
  std::mutex lock_;
  std::unique_ptr<Completion> completion_;
};

// Work handed to the transfer thread. The multi handle outlives every
// wake-up: the client sets `stopping` under the lock before it goes away.
struct Mailbox {
  std::mutex lock;
  CURLM* multi = nullptr;
  bool stopping = false;
  std::vector<std::shared_ptr<Transfer>> added;
  std::vector<std::shared_ptr<Transfer>> dropped;

  bool add(std::shared_ptr<Transfer> transfer) {
    std::lock_guard guard(lock);
    if (stopping) return false;
    added.push_back(std::move(transfer));
    curl_multi_wakeup(multi);
    return true;
  }
  void drop(std::shared_ptr<Transfer> transfer) {
    std::lock_guard guard(lock);
    if (stopping) return;
    dropped.push_back(std::move(transfer));
    curl_multi_wakeup(multi);
  }
};

// Installed in the awaiting operation's cancellation slot. It may run after
// the transfer has finished (a late emit), when it does nothing.
struct CancelTransfer {
  std::shared_ptr<Transfer> transfer;
  std::shared_ptr<Mailbox> mailbox;
  void operator()(asio::cancellation_type) {
    if (transfer->finish(asio::error::operation_aborted, Exchange{})) mailbox->drop(transfer);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Trailers after the body, if any, are not part of the head.
  if (transfer->head_complete) return line.size();
  if (starts_with_ignoring_case(line, "http/")) {
    transfer->declared = -1;  // a new head after an interim (1xx) one
  } else if (starts_with_ignoring_case(line, "content-length:")) {
    transfer->declared = declared_length(line.substr(15));
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      transfer->head_complete = true;
      if (transfer->declared > static_cast<long long>(response_limit_bytes)) {
        transfer->limit = Limit::declared;
        return 0;  // stops the transfer before any of the body is read
      }
    }
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before the buffer grows, so it never holds more than the limit.
  if (transfer->response_body.size() + n > response_limit_bytes) {
    transfer->limit = Limit::body;
    return 0;  // any count other than n ends the transfer
  }
  transfer->response_body.append(data, n);
  return n;
}

// The roots handed to every connection as a blob, besides the library's
// defaults. The blob replaces the default bundle file but not the default CA
// directory, which OpenSSL reads one certificate at a time as a chain needs
// it: where that directory exists, the extra roots alone keep the system's
// trusted. Parsing the whole bundle instead costs every new connection some
// 150 certificates, the greater part of its handshake's work. Without a
// directory, the bundle's text goes into the blob before the extra roots.
Result<std::string> trusted_roots(const std::string& extra_file) {
  auto extra = read_whole_file(extra_file);
  if (!extra) return extra.error();
  EasyHandle probe(curl_easy_init());
  if (!probe) return platform::error("The system's trusted certificates could not be located.");
  char* default_dir = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &default_dir) == CURLE_OK &&
      default_dir != nullptr && std::filesystem::is_directory(default_dir)) {
    return std::move(*extra);
  }
  char* default_bundle = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &default_bundle) != CURLE_OK ||
      default_bundle == nullptr) {
    return platform::error("The system's trusted certificates could not be located.");
  }
  auto system = read_whole_file(default_bundle);
  if (!system) return system.error();
  return *system + "\n" + *extra;
}

}  // namespace

class HttpsClient::Impl {
 public:
  Impl(ClientConfig config, std::string roots, MultiHandle multi)
      : config_(std::move(config)), roots_(std::move(roots)), multi_(std::move(multi)) {
    mailbox_->multi = multi_.get();
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "quorbit-https");
  }

  ~Impl() {
    {
      std::lock_guard guard(mailbox_->lock);
      mailbox_->stopping = true;
      curl_multi_wakeup(multi_.get());
    }
    thread_.join();
    // Requests still queued or running end without a verdict.
    for (auto& transfer : mailbox_->added) transfer->finish(asio::error::operation_aborted, {});
    for (auto& [easy, transfer] : running_) {
      transfer->finish(asio::error::operation_aborted, {});
      curl_multi_remove_handle(multi_.get(), easy);
      transfer->easy.reset();
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  // Configures one request; nothing is sent until the transfer thread adds it.
  std::shared_ptr<Transfer> prepare(const std::string& route, std::string body) const {
    auto transfer = std::make_shared<Transfer>();
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) return nullptr;
    transfer->url = config_.base_url + route;
    transfer->request_body = std::move(body);

    // Only the content type: "Accept:" and "Expect:" with no value stop
    // libcurl from adding its defaults; no user agent is ever set.
    for (const char* header : {"Content-Type: application/json", "Accept:", "Expect:"}) {
      curl_slist* list = curl_slist_append(transfer->headers.get(), header);
      if (list == nullptr) return nullptr;
      transfer->headers.release();
      transfer->headers.reset(list);
    }

    CURL* e = transfer->easy.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, transfer->url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, transfer->request_body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
    set(CURLOPT_HTTPHEADER, transfer->headers.get());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request_time_limit.count()));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY, "");  // always direct: proxy variables of the environment are ignored
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, transfer.get());
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, transfer.get());
    if (!roots_.empty()) {
      curl_blob blob{const_cast<char*>(roots_.data()), roots_.size(), CURL_BLOB_NOCOPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!ok) return nullptr;
    return transfer;
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> added, dropped;
      {
        std::lock_guard guard(mailbox_->lock);
        if (mailbox_->stopping) return;
        added.swap(mailbox_->added);
        dropped.swap(mailbox_->dropped);
      }
      for (auto& transfer : added) start(transfer);
      for (auto& transfer : dropped) abandon(*transfer);

      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, idle_wait_ms, nullptr);
    }
  }

  void start(const std::shared_ptr<Transfer>& transfer) {
    if (!transfer->pending()) return;  // abandoned before it started
    if (curl_multi_add_handle(multi_.get(), transfer->easy.get()) != CURLM_OK) {
      transfer->finish({}, TransportFailure{"network_request"});
      return;
    }
    running_.emplace(transfer->easy.get(), transfer);
  }

  // The caller stopped waiting: the transfer goes, and with it its
  // connection if the exchange was half done.
  void abandon(Transfer& transfer) {
    auto it = running_.find(transfer.easy.get());
    if (it == running_.end()) return;
    curl_multi_remove_handle(multi_.get(), it->first);
    transfer.easy.reset();
    running_.erase(it);
  }

  void complete(CURL* easy, CURLcode rc) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    std::shared_ptr<Transfer> transfer = it->second;
    Exchange exchange;
    if (transfer->limit == Limit::declared) {
      exchange = Oversize{declared_too_large_text};
    } else if (transfer->limit == Limit::body) {
      exchange = Oversize{body_too_large_text};
    } else if (rc != CURLE_OK) {
      exchange = TransportFailure{transport_code(rc)};
    } else {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      exchange = HttpResponse{status, std::move(transfer->response_body)};
    }
    // Back in the pool before the caller can send its next request.
    curl_multi_remove_handle(multi_.get(), easy);
    transfer->easy.reset();
    running_.erase(it);
    transfer->finish({}, std::move(exchange));
  }

  ClientConfig config_;
  std::string roots_;  // PEM text handed to every connection, or empty for the library's defaults
  MultiHandle multi_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::map<CURL*, std::shared_ptr<Transfer>> running_;  // the transfer thread's alone
  std::thread thread_;
};

Result<HttpsClient> HttpsClient::create() {
  const auto& s = platform::settings();
  return create(ClientConfig{s.signaling_url, s.ca_file});
}

Result<HttpsClient> HttpsClient::create(ClientConfig config) {
  if (!curl_ready()) return platform::error("The HTTPS library could not be initialised.");
  std::string roots;
  if (!config.extra_ca_file.empty()) {
    auto trusted = trusted_roots(config.extra_ca_file);
    if (!trusted) return trusted.error();
    roots = std::move(*trusted);
  }
  MultiHandle multi(curl_multi_init());
  if (!multi) return platform::error("The HTTPS client could not be created.");
  try {
    return HttpsClient(std::make_unique<Impl>(std::move(config), std::move(roots), std::move(multi)));
  } catch (const std::system_error& e) {
    return platform::error(e.what());  // the transfer thread could not start
  }
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

asio::awaitable<Exchange> HttpsClient::post(std::string route, std::string body) const {
  std::shared_ptr<Transfer> transfer = impl_->prepare(route, std::move(body));
  if (!transfer) co_return TransportFailure{"network_request"};
  std::shared_ptr<Mailbox> mailbox = impl_->mailbox();
  auto initiate = [transfer, mailbox](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    transfer->await(std::make_unique<HandlerCompletion<decltype(handler)>>(std::move(handler)));
    if (slot.is_connected()) slot.template emplace<CancelTransfer>(transfer, mailbox);
    if (!mailbox->add(transfer)) transfer->finish(asio::error::operation_aborted, {});
  };
  // Named, not a temporary inside the co_await expression: g++ 12 destroys a
  // capturing lambda there twice (a double free of its shared pointers).
  auto operation = asio::async_initiate<const asio::use_awaitable_t<>&,
                                        void(std::error_code, Exchange)>(initiate, asio::use_awaitable);
  co_return co_await std::move(operation);
}

}  // namespace voice_identity
