// Session description text: an offer or answer as it travels in call
// messages ({"sdp":"v=0...","type":"offer"}), read as the call reads it (the
// callee the offer, the caller the answer: parse_description_text). The SDP
// inside has fuzz targets of its own.
//
// Checks (session_description.hpp): text and the JSON value it holds read
// the same; only "offer" and "answer" get through; what is read re-serialises
// with to_json to text that reads back to the same description.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "voice_call/media/session_description.hpp"

using platform::json;
namespace vc = voice_call;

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

  return 0;
}
