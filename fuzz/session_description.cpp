// Session description text: an offer or answer as it travels in call
// messages ({"sdp":"v=0...","type":"offer"}), read by both readers the call
// uses (voice_call::parse_description of the call messages, which the callee
// uses on the offer and the caller on the answer, and the media's
// parse_description_text), then its SDP handed to GStreamer's SDP parser and
// written back as text, as the peer connection does (to_gst, sdp_text).
// GStreamer itself is not instrumented: it is driven, not guided.
//
// Checks (session_description.hpp, call_messages.hpp): the two readers agree
// (the call messages' one also lets "pranswer" and "rollback" through, which
// the media's refuses); what is read re-serialises with to_json to text that
// reads back to the same description.
#include <gst/sdp/sdp.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/media/session_description.hpp"

namespace {

using platform::json;
namespace vc = voice_call;

void through_gstreamer(const vc::SessionDescription& description) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || sdp == nullptr) {
    if (sdp != nullptr) gst_sdp_message_free(sdp);
    return;
  }
  gchar* text = gst_sdp_message_as_text(sdp);
  FUZZ_CHECK(text != nullptr);
  // What the back end would send as its own description.
  const vc::SessionDescription local{description.type, text};
  g_free(text);
  gst_sdp_message_free(sdp);
  auto again = vc::parse_description_text(platform::to_text(vc::to_json(local)));
  FUZZ_CHECK(again.ok());
  // GStreamer may cut a long field inside a character; the event writer then
  // replaces what was cut, so only whole text comes back exactly.
  if (fuzz::reference_valid_utf8(local.sdp)) FUZZ_CHECK(*again == local);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto media = vc::parse_description_text(text);
  auto messages = vc::parse_description(text);

  if (messages) {
    const std::string type = messages->at("type");
    FUZZ_CHECK(media.ok() == (type == "offer" || type == "answer"));
    if (!media) FUZZ_CHECK(type == "pranswer" || type == "rollback");
  } else {
    FUZZ_CHECK(!media);
  }
  if (!media) return 0;
  FUZZ_CHECK(media->type == "offer" || media->type == "answer");
  FUZZ_CHECK(messages->at("type") == media->type && messages->at("sdp") == media->sdp);

  const std::string written = platform::to_text(vc::to_json(*media));
  auto reread = vc::parse_description_text(written);
  FUZZ_CHECK(reread && *reread == *media);
  auto reread_json = vc::parse_description(written);
  FUZZ_CHECK(reread_json && *reread_json == *messages);
  FUZZ_CHECK(vc::parse_description(*reread_json) && *vc::parse_description(*reread_json) == *media);

  through_gstreamer(*media);
  return 0;
}
