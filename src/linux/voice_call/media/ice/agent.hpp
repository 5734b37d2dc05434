// One call's ICE agent: libnice in full ICE (RFC 5245 mode) with one stream
// of one component (BUNDLE and rtcp-mux put RTP, RTCP and DTLS on it), UDP
// candidates, the STUN server and TURN relays of the call's configuration,
// consent freshness on. Every method and every event runs on the loop thread
// of the context it was made on, except the two readers marked below.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "voice_call/media/peer_configuration.hpp"

typedef struct _NiceAgent NiceAgent;

namespace voice_call::ice {

enum class IceState { idle, gathering, checking, connected, failed };
std::string_view ice_state_name(IceState state);

struct AgentEvents {
  std::function<void()> gathering_done;
  std::function<void(IceState)> state;
  std::function<void(std::span<const std::uint8_t>)> datagram;
};

struct Credentials {
  std::string ufrag, pwd;
};

class Agent {
 public:
  static platform::Result<std::unique_ptr<Agent>> create(GMainContext* context,
                                                         const PeerConfiguration& config,
                                                         AgentEvents events);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Any thread: libnice guards these with the agent's lock.
  Credentials local_credentials() const;
  // "candidate:…" values of what has been gathered so far.
  std::vector<std::string> local_candidates() const;

  // Before the checks start: the offerer controls.
  void set_controlling(bool controlling);
  // Resolves the STUN and TURN hosts (numeric addresses are all libnice takes;
  // TLS relays are left out) and starts gathering; gathering_done follows,
  // also when nothing answers.
  void gather();
  // The other side's credentials and candidates: the checks start. Candidates
  // libnice cannot read (mDNS names, unknown transports) are skipped; the
  // count of those taken is returned.
  std::size_t set_remote(const Credentials& remote, const std::vector<std::string>& candidates);
  bool add_remote_candidate(std::string_view candidate);
  // The other side said it has no more candidates.
  void remote_gathering_done();
  // Hands a datagram to the selected pair; false when none is selected yet.
  bool send(std::span<const std::uint8_t> datagram);
  // Releases TURN allocations and stops the checks; `done` runs on the loop
  // once libnice has finished (or could not).
  void close(std::function<void()> done);

  struct Impl;

 private:
  explicit Agent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_call::ice
