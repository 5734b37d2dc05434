// Session description text: an offer or answer as it travels in call
// messages ({"sdp":"v=0...","type":"offer"}), read as the call reads it (the
// callee the offer, the caller the answer: parse_description_text), then its
// SDP handed to GStreamer's SDP parser and written back as text, as the peer
// connection does (to_gst, sdp_text). GStreamer itself is not instrumented:
// it is driven, not guided.
//
// Checks (session_description.hpp): text and the JSON value it holds read
// the same; only "offer" and "answer" get through; what is read re-serialises
// with to_json to text that reads back to the same description.
#include <gst/sdp/sdp.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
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
  const json value = json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    auto from_value = vc::parse_description(value);
    FUZZ_CHECK(from_value.ok() == media.ok());
    if (media) FUZZ_CHECK(*from_value == *media);
    else FUZZ_CHECK(from_value.message() == media.message());
  } else {
    FUZZ_CHECK(!media);
  }
  if (!media) return 0;
  FUZZ_CHECK(media->type == "offer" || media->type == "answer");
  FUZZ_CHECK(value.at("type") == media->type && value.at("sdp") == media->sdp);

  const std::string written = platform::to_text(vc::to_json(*media));
  auto reread = vc::parse_description_text(written);
  FUZZ_CHECK(reread && *reread == *media);

  through_gstreamer(*media);
  return 0;
}
