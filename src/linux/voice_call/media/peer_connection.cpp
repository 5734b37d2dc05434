#include "voice_call/media/peer_connection.hpp"

#include <pthread.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/timeline.hpp"
#include "voice_call/media/codec.hpp"
#include "voice_call/media/dtls_fingerprint.hpp"
#include "voice_call/media/gst_handles.hpp"
#include "voice_call/media/gst_promise.hpp"
#include "voice_call/media/gst_remote_track.hpp"
#include "voice_call/media/rtp_source_pad.hpp"
#include "voice_call/media/turn_servers.hpp"

namespace voice_call {

namespace {

using asio::experimental::as_tuple;
using gst::Reply;
using gst::run_promise;
using gst::sdp_text;
using namespace asio::experimental::awaitable_operators;

// libnice paces checks one per Ta (20 ms by default). The callee's early
// checks are replayed one per Ta ahead of the caller's nominating check, so
// a shorter Ta connects sooner; RFC 8445 (section 14.2) allows no less than
// 5 ms, and a process runs one call's agent at a time.
constexpr guint check_pacing_ms = 5;

PeerState peer_state_of(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerState::Closed;
  }
  return PeerState::Unspecified;
}

// Everything the stack's callbacks touch. Each signal closure holds a share,
// so it lives until the last callback has returned, whatever happens to the
// PeerConnection.
struct PeerEvents {
  explicit PeerEvents(CallHandler h) : handler(std::move(h)) {}

  void track_arrived(const std::shared_ptr<GstRemoteTrack>& track) {
    {
      std::lock_guard guard(lock);
      if (!closed) {
        tracks.push_back(track);
        handler.on_track(track);
        return;
      }
    }
    track->close();
  }

  void close() {
    std::vector<std::weak_ptr<GstRemoteTrack>> open;
    {
      std::lock_guard guard(lock);
      closed = true;
      open.swap(tracks);
    }
    for (auto& weak : open)
      if (auto track = weak.lock()) track->close();
    handler.close();
  }

  CallHandler handler;
  std::mutex lock;  // guards closed and tracks
  bool closed = false;
  std::vector<std::weak_ptr<GstRemoteTrack>> tracks;
};

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) platform::timeline::mark("connected");
  gst::context_of<PeerEvents>(data).handler.on_connection_state(peer_state_of(state));
}

// For the set-up timeline only: the call itself waits for the connection's
// state, which also needs the DTLS handshake.
void on_ice_connection_state(GstElement* webrtc, GParamSpec*, gpointer) {
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  // The stack may go from checking straight to completed.
  if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
      state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
    platform::timeline::mark("ice-connected");
}

void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
    platform::timeline::mark("gathered");
    gst::context_of<PeerEvents>(data).handler.on_gathering_complete();
  }
}

void on_pad_added(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;  // our own requested sink pad
  auto& events = gst::context_of<PeerEvents>(data);
  if (auto track = GstRemoteTrack::attach(webrtc, pad, events.handler.executor()))
    events.track_arrived(track);
}

platform::Result<gst::DescriptionPtr> to_gst(const SessionDescription& description) {
  GstWebRTCSDPType type;
  if (description.type == "offer") type = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (description.type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else return platform::error("Unknown session description type \"" + description.type + "\"");
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || sdp == nullptr) {
    if (sdp != nullptr) gst_sdp_message_free(sdp);
    return platform::error("The session description's SDP cannot be read");
  }
  return gst::DescriptionPtr(gst_webrtc_session_description_new(type, sdp));
}

// Closed once the pipeline has stopped; nothing is ever sent on it.
using StopSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// Nobody reads the pipeline's bus, so its messages are dropped as they come.
// A sync handler that drops a message owns it: each message holds a reference
// on the element that sent it, and one not released keeps the whole pipeline
// (its threads and sockets) alive after the call.
GstBusSyncReply drop_message(GstBus*, GstMessage* message, gpointer) {
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace

struct PeerConnection::Impl {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    try {
      if (!closing) {
        stop_sources();
        if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
      } else if (stopper.joinable()) {
        stopper.join();
      }
    } catch (...) {
      // join cannot fail for a joinable thread that is not this one
    }
    connections.clear();  // no handler may run once the pipeline is gone
    track_pad.reset();
    pipeline.reset();
    release_ice_agent();
  }

  // The stack now and then keeps a reference to the ICE agent after the
  // pipeline that used it is gone (seen on a process's first connection,
  // closed soon after it gathered), and with it the connection's sockets for
  // the life of the process. Disposing the agent closes them; whoever still
  // holds it keeps an empty object.
  void release_ice_agent() noexcept {
    if (!ice_agent) return;
    if (g_atomic_int_get(&ice_agent->ref_count) > 1) g_object_run_dispose(ice_agent.get());
    ice_agent.reset();
  }

  void stop_sources() {
    if (track) track->detach();
    if (events) events->close();
  }

  // Detaches and closes at once; the pipeline stops on a thread of its own,
  // which closes `stopped` when it is done.
  void begin_close(const asio::any_io_executor& executor) {
    if (closing) return;
    closing = true;
    stop_sources();
    stopped = std::make_shared<StopSignal>(executor, 1);
    stopper = std::thread([pipeline = pipeline.get(), stopped = stopped] {
      ::pthread_setname_np(::pthread_self(), "pipeline-stop");
      gst_element_set_state(pipeline, GST_STATE_NULL);
      stopped->close();
    });
  }

  gst::ObjectPtr<GstElement> pipeline;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  std::optional<std::string> remote_fingerprint;  // from the remote description
  std::shared_ptr<PeerEvents> events;
  std::vector<gst::SignalConnection> connections;
  std::shared_ptr<LocalTrack> track;
  gst::ObjectPtr<GstPad> track_pad;
  bool closing = false;
  std::shared_ptr<StopSignal> stopped;
  std::thread stopper;
  gst::GObjectPtr<GObject> ice_agent;  // held until the pipeline is gone
};

platform::Status build_media_engine() {
  gst::ensure_initialized();
  for (const char* element : {"webrtcbin", "rtpbin", "nicesrc", "nicesink", "dtlssrtpenc",
                              "dtlssrtpdec", "appsink"}) {
    gst::ObjectPtr<GstElementFactory> factory(gst_element_factory_find(element));
    if (!factory)
      return platform::error(std::string("The WebRTC stack is not available (GStreamer ") +
                             element + " is missing)");
  }
  return {};
}

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() = default;

platform::Result<std::unique_ptr<PeerConnection>> PeerConnection::create(
    const PeerConfiguration& config, const CallHandler& handler) {
  gst::ensure_initialized();
  auto impl = std::make_unique<Impl>();
  impl->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc == nullptr)
    return platform::error("The WebRTC stack is not available (GStreamer webrtcbin is missing)");
  gst_bin_add(GST_BIN(impl->pipeline.get()), webrtc);
  impl->webrtc = webrtc;

  const std::string stun =
      "stun://" + config.stun.host + ":" + std::to_string(config.stun.port);
  g_object_set(webrtc, "stun-server", stun.c_str(), nullptr);
  for (const TurnServer& relay : config.turn_servers) {
    // libnice has no real TLS for TURN (only two vendors' pseudo-TLS
    // framings): a turns:// relay would be spoken to over plain TCP.
    if (relay.transport == TurnTransport::tls) continue;
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn_uri(relay).c_str(), &added);
  }
  // Packets are decoded as they arrive: webrtcbin's jitter buffer waits for
  // nothing (its default holds the first packets 200 ms, and the audio stays
  // that late for the rest of the call).
  g_object_set(webrtc, "latency", 0u, nullptr);
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return platform::error("The WebRTC stack has no ICE agent");
  g_object_set(ice, "ice-tcp", FALSE, nullptr);  // UDP candidates only
  GObject* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  if (agent != nullptr) {
    // Keepalives as binding requests that can time out: without them libnice
    // never notices that the other side is gone, and the connection would
    // stay "connected" for ever after the peer vanished.
    g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    // No port mappings asked of a UPnP router: gathering would wait up to
    // 200 ms for one in every call, and wait all of it where none answers.
    g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_set(agent, "stun-pacing-timer", check_pacing_ms, nullptr);
    impl->ice_agent.reset(agent);
  }
  gst_object_unref(ice);

  gst::ObjectPtr<GstBus> bus(gst_element_get_bus(impl->pipeline.get()));
  gst_bus_set_sync_handler(bus.get(), drop_message, nullptr, nullptr);

  impl->events = std::make_shared<PeerEvents>(handler);
  impl->connections.push_back(gst::connect_shared(webrtc, "notify::connection-state",
                                                  G_CALLBACK(on_connection_state), impl->events));
  impl->connections.push_back(gst::connect_shared(webrtc, "notify::ice-gathering-state",
                                                  G_CALLBACK(on_gathering_state), impl->events));
  impl->connections.push_back(
      gst::connect_shared(webrtc, "pad-added", G_CALLBACK(on_pad_added), impl->events));
  if (platform::timeline::enabled())
    impl->connections.push_back(gst::connect_shared(webrtc, "notify::ice-connection-state",
                                                    G_CALLBACK(on_ice_connection_state),
                                                    impl->events));

  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return platform::error("The WebRTC stack could not be started");
  return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
}

platform::Status PeerConnection::add_track(const std::shared_ptr<LocalTrack>& track) {
  Impl& impl = *impl_;
  if (impl.track) return platform::error("The connection already carries an audio track");
  if (impl.closing) return platform::error("The connection is closed");
  gst::CapsPtr caps(gst_caps_from_string(opus_rtp_caps(track->ssrc()).c_str()));
  if (!caps) return platform::error("The audio track cannot be created");

  // Requesting the pad and fixing its transceiver's codec before any offer
  // gives exactly one audio m-line with our codec.
  gst::ObjectPtr<GstPad> pad(gst_element_request_pad_simple(impl.webrtc, "sink_%u"));
  if (!pad) return platform::error("The WebRTC stack refused the audio track");
  g_object_set(pad.get(), "msid", local_stream_id, nullptr);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad.get(), "transceiver", &transceiver, nullptr);
  if (transceiver != nullptr) {
    g_object_set(transceiver, "codec-preferences", caps.get(), "direction",
                 GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
    gst_object_unref(transceiver);
  }

  auto output = RtpSourcePad::link(impl.webrtc, pad.get(), caps.get(), track->ssrc());
  if (!output) return platform::error("The audio track cannot be linked to the connection");
  track->attach(std::move(output));
  impl.track = track;
  impl.track_pad = std::move(pad);
  return {};
}

asio::awaitable<platform::Result<SessionDescription>> PeerConnection::create_offer() {
  Reply reply = co_await run_promise(impl_->webrtc, "create-offer", nullptr, "offer");
  if (!reply.ok) co_return platform::error(reply.text);
  co_return SessionDescription{"offer", std::move(reply.text)};
}

asio::awaitable<platform::Result<SessionDescription>> PeerConnection::create_answer() {
  Reply reply = co_await run_promise(impl_->webrtc, "create-answer", nullptr, "answer");
  if (!reply.ok) co_return platform::error(reply.text);
  co_return SessionDescription{"answer", std::move(reply.text)};
}

asio::awaitable<platform::Status> PeerConnection::set_local_description(
    const SessionDescription& description) {
  auto converted = to_gst(description);
  if (!converted) co_return converted.error();
  Reply reply =
      co_await run_promise(impl_->webrtc, "set-local-description", converted->get(), {});
  if (!reply.ok) co_return platform::error(reply.text);
  co_return platform::Status{};
}

asio::awaitable<platform::Status> PeerConnection::set_remote_description(
    const SessionDescription& description) {
  auto converted = to_gst(description);
  if (!converted) co_return converted.error();
  impl_->remote_fingerprint = sdp_fingerprint(description.sdp);
  Reply reply =
      co_await run_promise(impl_->webrtc, "set-remote-description", converted->get(), {});
  if (!reply.ok) co_return platform::error(reply.text);
  platform::timeline::mark("remote-description-set");
  // Descriptions carry every candidate, so the other side has finished
  // gathering: an empty candidate says so (webrtcbin holds it back until the
  // description's own candidates are in). libnice 0.1.21 records it without
  // acting on it; its checks end a connection that cannot succeed on their
  // own, once every pair has failed and its idle grace (5 s) has passed.
  g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", 0u, nullptr);
  co_return platform::Status{};
}

platform::Status PeerConnection::add_remote_candidate(unsigned media_index,
                                                     const std::string& candidate) {
  if (impl_->closing) return platform::error("The connection is closed");
  g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", media_index, candidate.c_str());
  return {};
}

platform::Status PeerConnection::verify_remote_certificate() const {
  constexpr const char* mismatch =
      "The other device's security certificate does not match its call description";
  if (!impl_->remote_fingerprint) return platform::error(mismatch);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(impl_->webrtc, "get-transceiver", 0, &transceiver);
  if (transceiver == nullptr) return platform::error(mismatch);
  GstWebRTCRTPReceiver* receiver = nullptr;
  g_object_get(transceiver, "receiver", &receiver, nullptr);
  gst_object_unref(transceiver);
  if (receiver == nullptr) return platform::error(mismatch);
  GstWebRTCDTLSTransport* dtls = nullptr;
  g_object_get(receiver, "transport", &dtls, nullptr);
  gst_object_unref(receiver);
  if (dtls == nullptr) return platform::error(mismatch);
  gchar* pem = nullptr;
  g_object_get(dtls, "remote-certificate", &pem, nullptr);
  gst_object_unref(dtls);
  const bool matches = pem != nullptr && certificate_matches(pem, *impl_->remote_fingerprint);
  g_free(pem);
  if (!matches) return platform::error(mismatch);
  return {};
}

std::optional<SessionDescription> PeerConnection::local_description() const {
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(impl_->webrtc, "local-description", &description, nullptr);
  if (description == nullptr) return std::nullopt;
  gst::DescriptionPtr owned(description);
  return SessionDescription{gst_webrtc_sdp_type_to_string(description->type), sdp_text(description)};
}

asio::awaitable<void> PeerConnection::close(std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  impl_->begin_close(executor);
  auto stopped = impl_->stopped;
  asio::steady_timer timer(executor, limit);
  co_await (stopped->async_receive(as_tuple(asio::use_awaitable)) ||
            timer.async_wait(as_tuple(asio::use_awaitable)));
}

}  // namespace voice_call
