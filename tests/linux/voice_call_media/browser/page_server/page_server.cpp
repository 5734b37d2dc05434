/*
 * Runs an httplib server on a background thread and passes data between the browser's requests and
 * the test's own calls. The constructor registers the handlers, binds, starts the thread and waits
 * for the loop, so the URL works once it returns. Handlers run on the server's threads, so the two
 * descriptions and the report are touched under one lock. The page text is set before the thread
 * starts and needs none.
 */
#include "page_server.hpp"

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace browser_test {

namespace {

// An unopenable file leaves `in` failed and throws. An empty one sets the fail bit on `text`
// instead, so it gives an empty string.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

}  // namespace

PageServer::PageServer(const std::filesystem::path& page)
    : page_(read_whole(page)), server_(std::make_unique<httplib::Server>()) {
  // The browser dies before the server stops, but a connection it kept open
  // must not hold the stop for httplib's default five seconds.
  server_->set_keep_alive_timeout(1);
  server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(page_, "text/html; charset=utf-8");
  });
  server_->Post("/browser-description", [this](const httplib::Request& request,
                                               httplib::Response& response) {
    {
      std::lock_guard guard(lock_);
      // A refused description is stored too, as an error, so the waiting test wakes at once
      // instead of running into its limit.
      from_browser_ = voice_call::parse_description_text(request.body);
    }
    posted_.notify_all();
    response.status = 204;
  });
  server_->Get("/test-description", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard guard(lock_);
    if (!to_browser_) {
      response.status = 204;  // not yet: the page asks again
      return;
    }
    response.set_content(platform::to_text(voice_call::to_json(*to_browser_)), "application/json");
  });
  server_->Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
    // With exceptions off, malformed JSON gives a discarded value, which is no object and so gets
    // 400, as an array or a number does.
    auto value = platform::json::parse(request.body, nullptr, false);
    if (!value.is_object()) {
      response.status = 400;
      return;
    }
    std::lock_guard guard(lock_);
    report_ = std::move(value);
    response.status = 204;
  });
  // Bound before the thread starts, so that the port is known when the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the page server cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that came before the loop started would leave it running forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PageServer::~PageServer() {
  server_->stop();
  thread_.join();
}

std::string PageServer::url(std::string_view role) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?role=" + std::string(role);
}

platform::Result<voice_call::SessionDescription> PageServer::browser_description(
    std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // The predicate is checked before sleeping, so a description posted before this call is returned
  // at once.
  if (!posted_.wait_for(guard, limit, [this] { return from_browser_.has_value(); }))
    return platform::error("the browser posted no description");
  return *from_browser_;
}

void PageServer::hand_to_browser(const voice_call::SessionDescription& description) {
  std::lock_guard guard(lock_);
  to_browser_ = description;
}

platform::json PageServer::report() const {
  std::lock_guard guard(lock_);
  return report_;
}

}  // namespace browser_test
