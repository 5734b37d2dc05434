// The service's HTTPS listener (cpp-httplib with OpenSSL). Every POST goes to
// the Service unless a misbehaviour rule says otherwise; the listener counts
// the requests, the TCP connections they came on, and keeps the last one for
// inspection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "misbehaviour.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "service.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace signaling_ref {

class Server {
 public:
  Server(Service& service, const std::string& cert_file, const std::string& key_file);
  ~Server();  // stops serving; requests held back by a rule are let go
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds (port 0: any free port) and serves on a thread of its own.
  platform::Result<int> start(const std::string& host, int port);
  void stop();

  Misbehaviours& misbehaviours() { return misbehaviours_; }
  // {"connections":…,"handled":…,"requests":…,"last":{"body":…,"headers":{…},"path":…}}
  platform::json stats();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void respond(const httplib::Request& request, httplib::Response& response);
  void record(const httplib::Request& request);
  // Waits, unless the server stops first (then false).
  bool pause(std::chrono::milliseconds time);

  Service& service_;
  std::unique_ptr<httplib::SSLServer> https_;
  Misbehaviours misbehaviours_;
  std::thread thread_;

  std::mutex lock_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::int64_t requests_ = 0;
  std::int64_t handled_ = 0;
  std::set<std::string> connections_;  // "address port" of each client socket seen
  platform::json last_ = nullptr;
};

}  // namespace signaling_ref
