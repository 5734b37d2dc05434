/*
 * Samples the View on a thread of its own, adjusts the ring to match, and writes a state event
 * when its text differs from the last one. The ring and the last text belong to that thread alone
 * and need no lock.
 */
#include "linux_main/state_publisher.hpp"

#include <pthread.h>

#include "platform/emit.hpp"
#include "platform/flags.hpp"

namespace linux_main {

using platform::json;

json state_event(const voice_call::ViewFields& f, const json& contacts,
                 const std::optional<std::string>& ring_error) {
  return json{
      {"event", "state"},       {"status", f.status}, {"caller", f.caller},
      {"incoming", f.incoming}, {"active", f.active}, {"online", f.online},
      {"muted", f.muted},       {"busy", f.busy},     {"ready", f.ready},
      {"contacts", contacts.is_object() ? contacts : json::object()},
      {"ring_error", ring_error ? json(*ring_error) : json(nullptr)},
  };
}

StatePublisher::StatePublisher(voice_call::View& view, PublisherSources sources)
    : view_(view), sources_(std::move(sources)) {}

void StatePublisher::pass() {
  // One copy serves the whole pass, so the ring and the event agree.
  const voice_call::ViewFields fields = view_.snapshot();

  const bool ringing_wanted = fields.incoming && !fields.active;
  if (!ringing_wanted) {
    ring_.reset();
  } else if (!ring_ && sources_.start_ring) {
    // May yield null at volume 0; the next pass then asks again, so raising the volume can still
    // start the ring during the same call.
    ring_ = sources_.start_ring();
  }

  json contacts = sources_.contacts ? sources_.contacts() : json::object();
  std::optional<std::string> ring_error = ring_ ? ring_->error() : std::nullopt;

  std::string text = platform::to_text(state_event(fields, contacts, ring_error));
  if (text != last_text_) {
    last_text_ = text;
    platform::emit_text(std::move(text));
  }
}

void StatePublisher::run() {
  while (!platform::quitting()) {
    pass();
    std::this_thread::sleep_for(publish_interval);
  }
  ring_.reset();
}

std::thread start_publisher(voice_call::View& view) {
  // The View is held by reference and must outlive the thread; join it first.
  return std::thread([&view] {
    ::pthread_setname_np(::pthread_self(), "state-publish");
    StatePublisher(view, desktop_sources()).run();
  });
}

}  // namespace linux_main
