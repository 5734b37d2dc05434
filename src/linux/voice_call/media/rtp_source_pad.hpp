// Internal to this folder: the local track's way into webrtcbin. A source pad
// of our own, linked to the connection's requested sink pad, on which each
// packet is pushed on the writer's own thread: no element, queue or streaming
// thread between the send task and the stack.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "voice_call/media/gst_handles.hpp"
#include "voice_call/media/local_track.hpp"

namespace voice_call {

class RtpSourcePad final : public RtpOutput {
 public:
  // Links a new pad with `caps` to `sink` (a sink pad of `element`, whose
  // clock stamps the packets) and announces the stream on it. None if the
  // link is refused.
  static std::unique_ptr<RtpSourcePad> link(GstElement* element, GstPad* sink, GstCaps* caps,
                                            std::uint32_t ssrc);
  ~RtpSourcePad() override;
  RtpSourcePad(const RtpSourcePad&) = delete;
  RtpSourcePad& operator=(const RtpSourcePad&) = delete;

  std::uint32_t ssrc() const override { return ssrc_; }
  // Pushes the packet through the stack on the calling thread. Until the
  // connection has negotiated the stream, webrtcbin holds its input back;
  // packets written then are dropped, as there is nowhere to send them yet.
  // Not for concurrent use: the local track serialises its writes.
  platform::Status write_rtp(std::span<const std::uint8_t> packet) override;

 private:
  RtpSourcePad(GstElement* element, gst::ObjectPtr<GstPad> pad, std::uint32_t ssrc);

  gst::ObjectPtr<GstElement> element_;
  gst::ObjectPtr<GstPad> pad_;
  const std::uint32_t ssrc_;
};

}  // namespace voice_call
