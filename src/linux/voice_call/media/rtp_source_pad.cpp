#include "voice_call/media/rtp_source_pad.hpp"

#include <string>

namespace voice_call {

namespace {

// What upstream of the stack asks a live source.
gboolean answer_query(GstPad* pad, GstObject*, GstQuery* query) {
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_LATENCY:
      // Packets are stamped with the moment they are written, and never wait.
      gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
      return TRUE;
    case GST_QUERY_CAPS: {
      GstCaps* filter = nullptr;
      gst_query_parse_caps(query, &filter);
      GstCaps* ours = gst_pad_get_current_caps(pad);
      if (ours == nullptr) ours = gst_pad_get_pad_template_caps(pad);
      if (filter != nullptr) {
        GstCaps* both = gst_caps_intersect_full(filter, ours, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(ours);
        ours = both;
      }
      gst_query_set_caps_result(query, ours);
      gst_caps_unref(ours);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Upstream events (reconfigure, QoS, latency) ask a source to change what it
// sends; ours sends what the send task wrote, as it was written.
gboolean take_event(GstPad*, GstObject*, GstEvent* event) {
  gst_event_unref(event);
  return TRUE;
}

}  // namespace

std::unique_ptr<RtpSourcePad> RtpSourcePad::link(GstElement* element, GstPad* sink, GstCaps* caps,
                                                 std::uint32_t ssrc) {
  // The template carries the caps, so that they are known before the caps
  // event: linking asks for them.
  GstPadTemplate* templ = gst_pad_template_new("rtp_src", GST_PAD_SRC, GST_PAD_ALWAYS, caps);
  gst::ObjectPtr<GstPad> pad(
      GST_PAD(gst_object_ref_sink(gst_pad_new_from_template(templ, "rtp_src"))));
  gst_object_unref(gst_object_ref_sink(templ));
  gst_pad_set_query_function(pad.get(), answer_query);
  gst_pad_set_event_function(pad.get(), take_event);
  if (!gst_pad_set_active(pad.get(), TRUE)) return nullptr;
  if (gst_pad_link(pad.get(), sink) != GST_PAD_LINK_OK) {
    gst_pad_set_active(pad.get(), FALSE);
    return nullptr;
  }
  // The sticky events a source sends first; the stack takes the stream's
  // caps from them before any packet comes.
  const std::string stream_id = std::string(local_track_id) + "/" + std::to_string(ssrc);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  if (!gst_pad_push_event(pad.get(), gst_event_new_stream_start(stream_id.c_str())) ||
      !gst_pad_push_event(pad.get(), gst_event_new_caps(caps)) ||
      !gst_pad_push_event(pad.get(), gst_event_new_segment(&segment))) {
    gst_pad_unlink(pad.get(), sink);
    gst_pad_set_active(pad.get(), FALSE);
    return nullptr;
  }
  return std::unique_ptr<RtpSourcePad>(new RtpSourcePad(element, std::move(pad), ssrc));
}

RtpSourcePad::RtpSourcePad(GstElement* element, gst::ObjectPtr<GstPad> pad, std::uint32_t ssrc)
    : element_(GST_ELEMENT(gst_object_ref(element))), pad_(std::move(pad)), ssrc_(ssrc) {}

RtpSourcePad::~RtpSourcePad() {
  if (gst::ObjectPtr<GstPad> peer{gst_pad_get_peer(pad_.get())}) gst_pad_unlink(pad_.get(), peer.get());
  gst_pad_set_active(pad_.get(), FALSE);
}

platform::Status RtpSourcePad::write_rtp(std::span<const std::uint8_t> packet) {
  gst::ObjectPtr<GstPad> peer(gst_pad_get_peer(pad_.get()));
  if (!peer) return platform::error("The audio track refused a packet: not-linked");
  // A push into a blocked pad would hold this thread until negotiation.
  if (gst_pad_is_blocked(peer.get())) return {};

  GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
  // Stamped with the running time at which it was written, as a live source
  // does: the stack's sender reports map RTP time to wall-clock time from it.
  if (gst::ObjectPtr<GstClock> clock{gst_element_get_clock(element_.get())}) {
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(element_.get());
    const GstClockTime running = now > base ? now - base : 0;
    GST_BUFFER_PTS(buffer) = running;
    GST_BUFFER_DTS(buffer) = running;
  }
  const GstFlowReturn flow = gst_pad_push(pad_.get(), buffer);
  if (flow != GST_FLOW_OK)
    return platform::error(std::string("The audio track refused a packet: ") +
                           gst_flow_get_name(flow));
  return {};
}

}  // namespace voice_call
