// The web server of a browser call test, on 127.0.0.1: it serves the call
// page, carries each side's description to the other (whole, after
// gathering) and keeps what the page last reported about its connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/json.hpp"
#include "voice_call/media/session_description.hpp"

namespace httplib {
class Server;
}

namespace browser_test {

class PageServer {
 public:
  // Serves `page` on a free port; throws std::runtime_error when the page
  // cannot be read or no port can be bound.
  explicit PageServer(const std::filesystem::path& page);
  // Stops serving and waits for the requests in progress.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The page's address with `role` ("offer" or "answer") for the browser.
  std::string url(std::string_view role) const;

  // The description the browser posted, waiting for it at most `limit`; an
  // error if none came, or the reader's text if ours refused it.
  platform::Result<voice_call::SessionDescription> browser_description(
      std::chrono::milliseconds limit);
  // Ours, for the page to fetch.
  void hand_to_browser(const voice_call::SessionDescription& description);

  // The page's latest report: a JSON object, null before the first.
  platform::json report() const;

 private:
  std::string page_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::condition_variable posted_;
  std::optional<platform::Result<voice_call::SessionDescription>> from_browser_;
  std::optional<voice_call::SessionDescription> to_browser_;
  platform::json report_;
  std::thread thread_;
};

}  // namespace browser_test
