#include "voice_call/media/ice/agent.hpp"

#include <nice/agent.h>

#include "voice_call/media/ice/resolve.hpp"

namespace voice_call::ice {

namespace {

// libnice paces checks one per Ta (20 ms by default). The callee's early
// checks are replayed one per Ta ahead of the caller's nominating check, so
// a shorter Ta connects sooner; RFC 8445 (section 14.2) allows no less than
// 5 ms, and a process runs one call's agent at a time.
constexpr guint check_pacing_ms = 5;
constexpr guint component = 1;  // rtcp-mux: RTP and RTCP share it
// STUN retransmission while closing (see Agent::close).
constexpr guint close_stun_timeout_ms = 200;
constexpr guint close_stun_retransmissions = 2;

IceState ice_state_of(guint state) {
  switch (state) {
    case NICE_COMPONENT_STATE_GATHERING: return IceState::gathering;
    case NICE_COMPONENT_STATE_CONNECTING: return IceState::checking;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY: return IceState::connected;
    case NICE_COMPONENT_STATE_FAILED: return IceState::failed;
    default: return IceState::idle;
  }
}

// libnice wraps TURN in TLS only in its Google and OC2007 modes; in RFC 5245
// mode a TLS relay would be spoken to over plain TCP, which a TURNS listener
// refuses and which shows the TURN credentials' digest on the wire. Such
// relays are left out.
bool usable(const TurnServer& relay) { return relay.transport != TurnTransport::tls; }

NiceRelayType relay_type_of(TurnTransport transport) {
  return transport == TurnTransport::tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP;
}

}  // namespace

std::string_view ice_state_name(IceState state) {
  switch (state) {
    case IceState::idle: return "idle";
    case IceState::gathering: return "gathering";
    case IceState::checking: return "checking";
    case IceState::connected: return "connected";
    case IceState::failed: return "failed";
  }
  return "unknown";
}

// What a close waits for. libnice may finish closing after the agent was
// released (a relay that does not answer); the wait then outlives it,
// disarmed, and is freed by the callback.
struct CloseWait {
  std::function<void()> done;
  Agent::Impl* owner = nullptr;
};

struct Agent::Impl {
  NiceAgent* agent = nullptr;
  GMainContext* context = nullptr;  // the loop's; owned by the loop
  guint stream = 0;
  PeerConfiguration config;
  AgentEvents events;
  CloseWait* closing = nullptr;

  ~Impl() {
    if (closing != nullptr) {
      closing->done = nullptr;
      closing->owner = nullptr;
    }
    if (agent == nullptr) return;
    g_signal_handlers_disconnect_by_data(agent, this);
    // With a null context libnice would move the sockets to GLib's default
    // context, which nothing here iterates: they would never be closed.
    nice_agent_attach_recv(agent, stream, component, context, nullptr, nullptr);
    g_object_unref(agent);
  }

  static void on_gathering_done(NiceAgent*, guint, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (self.events.gathering_done) self.events.gathering_done();
  }
  static void on_state(NiceAgent*, guint, guint component_id, guint state, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (component_id == component && self.events.state) self.events.state(ice_state_of(state));
  }
  static void on_receive(NiceAgent*, guint, guint, guint length, gchar* bytes, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    self.events.datagram({reinterpret_cast<const std::uint8_t*>(bytes), length});
  }
  static void on_closed(GObject*, GAsyncResult*, gpointer data) {
    auto* wait = static_cast<CloseWait*>(data);
    if (wait->owner != nullptr) wait->owner->closing = nullptr;
    auto done = std::move(wait->done);
    delete wait;
    if (done) done();
  }
};

platform::Result<std::unique_ptr<Agent>> Agent::create(GMainContext* context,
                                                       const PeerConfiguration& config,
                                                       AgentEvents events) {
  auto impl = std::make_unique<Impl>();
  impl->context = context;
  impl->config = config;
  impl->events = std::move(events);
  // Consent freshness (RFC 7675) sends a check every ~5 s on the selected
  // pair and fails it when none is answered for 10 s: a vanished peer is
  // noticed in seconds, not by libnice's 50 s keepalive timeout.
  impl->agent = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245,
                                    NICE_AGENT_OPTION_CONSENT_FRESHNESS);
  if (impl->agent == nullptr) return platform::error("The ICE agent cannot be created");
  bool tcp_relay = false;
  for (const auto& relay : config.turn_servers)
    tcp_relay = tcp_relay || (usable(relay) && relay.transport == TurnTransport::tcp);
  // No port mappings asked of a UPnP router: gathering would wait up to 200 ms
  // for one in every call, and all of it where none answers. TCP candidates
  // only beside a relay reached over TCP, where UDP may be blocked.
  g_object_set(impl->agent, "upnp", FALSE, "ice-udp", TRUE, "ice-tcp", tcp_relay ? TRUE : FALSE,
               "stun-pacing-timer", check_pacing_ms, nullptr);
  impl->stream = nice_agent_add_stream(impl->agent, 1);
  if (impl->stream == 0) return platform::error("The ICE agent cannot be created");
  g_signal_connect(impl->agent, "candidate-gathering-done", G_CALLBACK(Impl::on_gathering_done),
                   impl.get());
  g_signal_connect(impl->agent, "component-state-changed", G_CALLBACK(Impl::on_state), impl.get());
  nice_agent_attach_recv(impl->agent, impl->stream, component, context, Impl::on_receive,
                         impl.get());
  return std::unique_ptr<Agent>(new Agent(std::move(impl)));
}

Agent::Agent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Agent::~Agent() = default;

Credentials Agent::local_credentials() const {
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  Credentials out;
  if (nice_agent_get_local_credentials(impl_->agent, impl_->stream, &ufrag, &pwd)) {
    out.ufrag = ufrag;
    out.pwd = pwd;
  }
  g_free(ufrag);
  g_free(pwd);
  return out;
}

std::vector<std::string> Agent::local_candidates() const {
  std::vector<std::string> out;
  GSList* list = nice_agent_get_local_candidates(impl_->agent, impl_->stream, component);
  for (GSList* item = list; item != nullptr; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    if (gchar* line = nice_agent_generate_local_candidate_sdp(impl_->agent, candidate)) {
      std::string_view text(line);
      if (text.rfind("a=", 0) == 0) text.remove_prefix(2);
      out.emplace_back(text);
      g_free(line);
    }
    nice_candidate_free(candidate);
  }
  g_slist_free(list);
  return out;
}

void Agent::set_controlling(bool controlling) {
  g_object_set(impl_->agent, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
}

void Agent::gather() {
  Impl& impl = *impl_;
  if (auto stun = numeric_address(impl.config.stun.host))
    g_object_set(impl.agent, "stun-server", stun->c_str(), "stun-server-port",
                 static_cast<guint>(impl.config.stun.port), nullptr);
  // UDP relays first: libnice tries them in the order given.
  for (TurnTransport transport : {TurnTransport::udp, TurnTransport::tcp})
    for (const auto& relay : impl.config.turn_servers) {
      if (relay.transport != transport || !usable(relay)) continue;
      if (auto address = numeric_address(relay.host))
        nice_agent_set_relay_info(impl.agent, impl.stream, component, address->c_str(), relay.port,
                                  relay.username.c_str(), relay.password.c_str(),
                                  relay_type_of(relay.transport));
    }
  // Without a single interface to gather on the call cannot connect; it says
  // so when its checks fail, and the session need not wait for gathering.
  if (!nice_agent_gather_candidates(impl.agent, impl.stream) && impl.events.gathering_done)
    impl.events.gathering_done();
}

std::size_t Agent::set_remote(const Credentials& remote, const std::vector<std::string>& candidates) {
  Impl& impl = *impl_;
  nice_agent_set_remote_credentials(impl.agent, impl.stream, remote.ufrag.c_str(),
                                    remote.pwd.c_str());
  GSList* list = nullptr;
  for (const auto& text : candidates) {
    const std::string line = "a=" + text;
    NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(impl.agent, impl.stream, line.c_str());
    if (candidate == nullptr) continue;
    if (candidate->component_id != component) {
      nice_candidate_free(candidate);
      continue;
    }
    list = g_slist_append(list, candidate);
  }
  // Even with none, the credentials start the answers to the other side's
  // checks, whose peer-reflexive candidates then pair up.
  const int added = list == nullptr
                        ? 0
                        : nice_agent_set_remote_candidates(impl.agent, impl.stream, component, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return added > 0 ? static_cast<std::size_t>(added) : 0;
}

bool Agent::add_remote_candidate(std::string_view text) {
  Impl& impl = *impl_;
  std::string line = "a=";
  line += text;
  NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(impl.agent, impl.stream, line.c_str());
  if (candidate == nullptr) return false;
  bool added = false;
  if (candidate->component_id == component) {
    GSList one{candidate, nullptr};
    added = nice_agent_set_remote_candidates(impl.agent, impl.stream, component, &one) > 0;
  }
  nice_candidate_free(candidate);
  return added;
}

void Agent::remote_gathering_done() {
  nice_agent_peer_candidate_gathering_done(impl_->agent, impl_->stream);
}

bool Agent::send(std::span<const std::uint8_t> datagram) {
  return nice_agent_send(impl_->agent, impl_->stream, component, static_cast<guint>(datagram.size()),
                         reinterpret_cast<const gchar*>(datagram.data())) >= 0;
}

void Agent::close(std::function<void()> done) {
  if (impl_->closing != nullptr) return;
  impl_->closing = new CloseWait{std::move(done), impl_.get()};
  // The relay's deallocation is retried with these: 200 ms then one retry,
  // giving up after ~300 ms. The defaults (500 ms, 3) take ~2 s, past the
  // caller's close grace, and the pending close then holds the agent forever.
  g_object_set(impl_->agent, "stun-initial-timeout", close_stun_timeout_ms,
               "stun-max-retransmissions", close_stun_retransmissions, nullptr);
  nice_agent_close_async(impl_->agent, Impl::on_closed, impl_->closing);
}

}  // namespace voice_call::ice
