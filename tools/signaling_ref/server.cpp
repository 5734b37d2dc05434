#include "server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "signed_request.hpp"

namespace signaling_ref {

using namespace std::chrono_literals;
using platform::json;

namespace {

// A rule that holds a request back never holds it longer than this.
constexpr auto hang_limit = 60s;
// A request held by a rule keeps its worker busy until it is let go, so 48 of them occupy the
// whole pool.
constexpr std::size_t worker_threads = 48;
constexpr std::size_t piece_bytes = 64 * 1024;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Headers the library adds to a request itself; the client never sent them.
bool synthetic(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The installation id a request's envelope names, unchecked: it only picks
// the misbehaviour rules meant for one device. Empty when there is none.
std::string claimed_device(const std::string& http_body) {
  auto request = parse_signed_request(http_body);
  if (!request) return {};
  auto id = request->envelope.find("installation_id");
  return id != request->envelope.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Ends the exchange without an answer: the head goes out, then the
// connection closes before the one byte it promised.
void drop(httplib::Response& response) {
  response.set_content_provider(1, "application/json",
                                [](size_t, size_t, httplib::DataSink&) { return false; });
}

void answer(const Misbehaviour& rule, httplib::Response& response) {
  response.status = *rule.status;
  if (rule.location) response.set_header("Location", *rule.location);
  // The providers below run after this function has returned and the rule may be gone, so each
  // lambda keeps its own copy of the body.
  const std::string body = rule.body;
  if (rule.chunked) {
    response.set_chunked_content_provider(
        rule.content_type, [body](size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          // A body of 150000 bytes goes out as 65536, 65536 and 18928; the next call finds the
          // offset at the end and finishes.
          return sink.write(body.data() + offset, std::min(piece_bytes, body.size() - offset));
        });
  } else if (rule.declared_length) {
    response.set_content_provider(
        static_cast<size_t>(*rule.declared_length), rule.content_type,
        [body](size_t offset, size_t length, httplib::DataSink& sink) {
          // With a 10-byte body and a declared length of 25, the first call writes 10 bytes and
          // the second fails, which ends the connection 15 bytes short. A declared length below
          // the body's size cuts the body there, through `length`.
          if (offset >= body.size()) return false;  // short of the declared length
          return sink.write(body.data() + offset,
                            std::min({length, piece_bytes, body.size() - offset}));
        });
  } else {
    response.set_content(body, rule.content_type);
  }
}

}  // namespace

Server::Server(Service& service, const std::string& cert_file, const std::string& key_file)
    : service_(service),
      https_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())) {
  https_->new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
  https_->set_keep_alive_max_count(1000);
  https_->set_keep_alive_timeout(10);
  https_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
}

Server::~Server() { stop(); }

platform::Result<int> Server::start(const std::string& host, int port) {
  if (!https_->is_valid()) return platform::error("the certificate or key could not be loaded");
  int bound = port == 0 ? https_->bind_to_any_port(host) : (https_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) return platform::error("could not listen on " + host);
  // The port is bound before the thread starts, so a bind failure reaches the caller and clients
  // can connect once start() returns.
  thread_ = std::thread([this] { https_->listen_after_bind(); });
  return bound;
}

void Server::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  // Requests waiting in pause() must wake before the join below: the listener thread ends only
  // after its workers, and a hung one could take 60 seconds.
  stopping_changed_.notify_all();
  https_->stop();
  if (thread_.joinable()) thread_.join();
}

json Server::stats() {
  std::lock_guard guard(lock_);
  return json{{"requests", requests_},
              {"handled", handled_},
              {"connections", connections_.size()},
              {"last", last_}};
}

void Server::record(const httplib::Request& request) {
  json headers = json::object();
  for (const auto& [name, value] : request.headers) {
    if (!synthetic(name)) headers[lower(name)] = value;
  }
  std::lock_guard guard(lock_);
  ++requests_;
  // Requests on one kept-alive connection share address and port, so the set holds them once.
  connections_.insert(request.remote_addr + " " + std::to_string(request.remote_port));
  last_ = json{{"path", request.path}, {"headers", headers}, {"body", request.body}};
}

bool Server::pause(std::chrono::milliseconds time) {
  std::unique_lock guard(lock_);
  // wait_for returns the value of `stopping_`, so true from here means the full time passed. A
  // zero delay returns at once.
  return !stopping_changed_.wait_for(guard, time, [this] { return stopping_; });
}

void Server::serve(const httplib::Request& request, httplib::Response& response) {
  record(request);
  respond(request, response);
  std::lock_guard guard(lock_);
  ++handled_;
}

void Server::respond(const httplib::Request& request, httplib::Response& response) {
  auto rule = misbehaviours_.take(request.path, claimed_device(request.body));
  if (rule && rule->hang) {
    pause(hang_limit);
    drop(response);
    return;
  }
  if (rule && !pause(rule->delay)) {
    drop(response);
    return;
  }
  if (rule && rule->status) {
    answer(*rule, response);
    return;
  }
  Reply reply = service_.handle(request.path, request.body, unix_now());
  response.status = reply.status;
  std::string body = platform::to_text(reply.body);
  if (rule && rule->flip_fingerprint) body = flip_fingerprints(std::move(body));
  if (rule && rule->unreachable_candidates) body = unreachable_candidates(std::move(body));
  response.set_content(body, "application/json");
}

}  // namespace signaling_ref
