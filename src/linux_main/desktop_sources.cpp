#include "linux_main/state_publisher.hpp"

namespace linux_main {

PublisherSources desktop_sources() {
  // Contacts and ringing join as their modules land.
  return PublisherSources{};
}

}  // namespace linux_main
