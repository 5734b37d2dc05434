#include "linux_main/state_publisher.hpp"

#include <memory>

#include "pairing/contacts_cache.hpp"
#include "voice_audio/ring_output.hpp"
#include "voice_audio/ring_settings.hpp"

namespace linux_main {

namespace {

class RingTone final : public Ring {
 public:
  explicit RingTone(voice_audio::RingOutput output) : output_(std::move(output)) {}
  std::optional<std::string> error() const override { return output_.error(); }

 private:
  voice_audio::RingOutput output_;  // releasing it stops the tone
};

std::unique_ptr<Ring> start_ring() {
  auto settings = voice_audio::load_ring_settings();
  // Settings that cannot be read must not silence an incoming call.
  if (!settings) return std::make_unique<RingTone>(voice_audio::RingOutput::start(std::nullopt));
  if (settings->volume == 0) return nullptr;
  return std::make_unique<RingTone>(voice_audio::RingOutput::start(settings->output));
}

}  // namespace

PublisherSources desktop_sources() {
  // Four passes a second: the files are read again only once they change.
  auto watched = std::make_shared<pairing::WatchedNames>();
  auto contact_names = [watched] {
    auto names = watched->names();
    return names ? platform::json(*names) : platform::json::object();
  };
  return PublisherSources{contact_names, start_ring};
}

}  // namespace linux_main
