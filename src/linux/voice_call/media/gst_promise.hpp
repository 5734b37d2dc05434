// Internal to this folder: webrtcbin's asynchronous operations (create-offer,
// set-local-description, ...) as awaitable calls. The reply comes on one of
// webrtcbin's threads and resumes the caller on its own executor.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <asio.hpp>
#include <string>

namespace voice_call::gst {

// A reply of webrtcbin: the SDP text of a created description, or an error.
struct Reply {
  bool ok = false;
  std::string text;
};

// Emits `signal` with `argument` and a promise and waits for the reply; with
// `field` set, the reply's description of that name is read. A promise that
// the stack drops unanswered gives an error reply. Cancellable.
asio::awaitable<Reply> run_promise(GstElement* webrtc, const char* signal, gpointer argument,
                                   std::string field);

std::string sdp_text(const GstWebRTCSessionDescription* description);

}  // namespace voice_call::gst
