/*
 * Turns the peer's SDP text into a Remote, or into an error sentence for the first requirement it
 * misses. The text is cut into sections, the first audio m-line still in use is picked, and the
 * other m-lines are kept with their positions for the answer. Codec, SSRC and extension values
 * come from the audio section alone, while ICE, DTLS setup and fingerprint are looked up through
 * TransportScopes. The sections are views into the caller's text, so whatever goes into Remote is
 * copied to strings or numbers. The overload with a type adds one check for answers.
 */
#include "voice_call/media/sdp/reader.hpp"

#include <string>
#include <variant>

#include "voice_call/media/sdp/fingerprint_reader.hpp"
#include "voice_call/media/sdp/sections.hpp"
#include "voice_call/media/sdp/transport_scopes.hpp"
#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

namespace {

// Where the WebRTC stack we had before refused the same fault, its sentence
// is kept, as users and our tests know it; so is our own sentence for text
// that is no SDP and for a certificate that cannot be checked. The stack took
// the remaining faults and failed later without saying why: those sentences
// are new.
constexpr const char* unreadable = "The session description's SDP cannot be read";
constexpr const char* no_audio = "The other device's call description has no audio";
constexpr const char* no_opus = "The other device's call description offers no Opus audio";
constexpr const char* no_mux =
    "The other device's call description does not carry RTCP on the audio port (rtcp-mux)";
constexpr const char* certificate =
    "The other device's security certificate does not match its call description";
constexpr const char* undecided =
    "The other device's call answer does not choose who starts the secure connection "
    "(a=setup:actpass)";

constexpr std::string_view transport_cc_uri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

std::string media(std::size_t index) { return "media " + std::to_string(index); }

std::string missing(std::size_t index, std::string_view attribute) {
  return media(index) + " is missing or contains an empty '" + std::string(attribute) +
         "' attribute";
}

// Port 0 normally means a refused section, but with a=bundle-only it marks one that is carried by
// its BUNDLE group's transport, so it still counts as usable.
bool rejected(const MediaSection& m) { return m.port == 0 && !m.attributes.has("bundle-only"); }

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The outer loop follows the m-line's formats, so the peer's order of preference decides when
// several map to Opus, not the order of the rtpmap lines. With formats "63 111", and 111 mapped to
// "opus/48000/2", 63 is passed over and 111 returned. The codec name may be in any case, but clock
// rate and channels must be exactly "48000/2"; a plain "opus/48000" does not match.
std::optional<unsigned> opus_payload_type(const MediaSection& audio) {
  for (const auto format : audio.formats) {
    for (const auto& a : audio.attributes.list) {
      if (a.name != "rtpmap") continue;
      const auto parts = fields(a.value);
      if (parts.size() != 2 || parts[0] != format) continue;
      const auto codec = parts[1];
      const auto slash = codec.find('/');
      if (slash == std::string_view::npos) continue;
      if (equal_ignoring_case(codec.substr(0, slash), "opus") &&
          codec.substr(slash + 1) == "48000/2")
        if (auto pt = number(format, 127)) return static_cast<unsigned>(*pt);
    }
  }
  return std::nullopt;
}

// Takes the id of the first a=ssrc line whose leading field is a 32-bit decimal number; lines that
// do not parse are passed over.
std::optional<std::uint32_t> first_ssrc(const Attributes& audio) {
  for (const auto& a : audio.list) {
    if (a.name != "ssrc") continue;
    const auto parts = fields(a.value);
    if (parts.empty()) continue;
    if (auto id = number(parts[0], 0xFFFFFFFFul)) return static_cast<std::uint32_t>(*id);
  }
  return std::nullopt;
}

// Compares ids as text, so the line must spell the number without leading zeros. Only a cname
// directly after the id counts: "324478056 cname:abc" gives "abc", while a line with msid there is
// skipped.
std::string cname_of(const Attributes& audio, std::uint32_t ssrc) {
  constexpr std::string_view mark = "cname:";
  const std::string id = std::to_string(ssrc);
  for (const auto& a : audio.list) {
    if (a.name != "ssrc") continue;
    const auto parts = fields(a.value);
    if (parts.size() >= 2 && parts[0] == id && parts[1].substr(0, mark.size()) == mark)
      return std::string(parts[1].substr(mark.size()));
  }
  return {};
}

// Returns the id the peer gave the extension with this exact URI: "3/sendonly" gives 3. Without
// such a line it gives 0, which AudioSession reads as none.
unsigned transport_cc(const Attributes& audio) {
  for (const auto& a : audio.list) {
    if (a.name != "extmap") continue;
    const auto parts = fields(a.value);
    if (parts.size() < 2 || parts[1] != transport_cc_uri) continue;
    // "<id>" or "<id>/<direction>"; two-byte headers allow ids up to 255.
    if (auto id = number(parts[0].substr(0, parts[0].find('/')), 255))
      return static_cast<unsigned>(*id);
  }
  return 0;
}

// Session-level candidates come before the audio section's own. The tagged section's are used only
// when both are empty, so they are never mixed with the audio's. `whole` keeps the "candidate:"
// prefix that AudioSession expects.
std::vector<std::string> candidates(const TransportScopes& scopes) {
  std::vector<std::string> out;
  auto collect = [&](const Attributes* s) {
    if (s == nullptr) return;
    for (const auto& a : s->list)
      if (a.name == "candidate") out.emplace_back(a.whole);
  };
  collect(scopes.session);
  collect(scopes.audio);
  if (out.empty()) collect(scopes.bundle_tag);
  return out;
}

}  // namespace

platform::Result<Remote> read(std::string_view text) {
  auto sdp = split_sections(text);
  if (!sdp) return platform::error(unreadable);

  Remote remote;
  // Points into sdp->media, which must not be changed or moved from while `audio` and the scopes
  // are in use.
  const MediaSection* audio = nullptr;
  for (std::size_t i = 0; i < sdp->media.size(); ++i) {
    const auto& m = sdp->media[i];
    // Only the first usable audio section is taken. A refused or second audio m-line goes to
    // `others` like video does. With video first and audio second, audio_index is 1 and the video
    // entry has index 0, which lets the writer restore the order.
    if (audio == nullptr && m.kind == "audio" && !rejected(m)) {
      audio = &m;
      remote.audio_index = i;
      continue;
    }
    remote.others.push_back(Rejected{std::string(m.mid().value_or("")), std::string(m.kind),
                                     std::string(m.proto), joined(m.formats), i});
  }
  if (audio == nullptr) return platform::error(no_audio);

  auto& a = remote.audio;
  const auto opus = opus_payload_type(*audio);
  if (!opus) return platform::error(no_opus);
  a.payload_type = *opus;

  // From here on transport values may come from another section, yet the error sentences still
  // name the audio's index.
  const TransportScopes scopes{&audio->attributes, bundle_tag(*sdp, *audio), &sdp->session};
  const auto ufrag = scopes.first("ice-ufrag");
  if (!ufrag) return platform::error(missing(remote.audio_index, "ice-ufrag"));
  const auto pwd = scopes.first("ice-pwd");
  if (!pwd) return platform::error(missing(remote.audio_index, "ice-pwd"));
  a.ice_ufrag = std::string(*ufrag);
  a.ice_pwd = std::string(*pwd);
  // Flags such as ice-lite and rtcp-mux have no value, and scopes.first skips empty values, so
  // they must be tested with has().
  a.ice_lite = sdp->session.has("ice-lite") || audio->attributes.has("ice-lite");

  const auto setup = scopes.first("setup");
  if (!setup) return platform::error(missing(remote.audio_index, "setup"));
  if (*setup == "actpass") a.setup = Setup::actpass;
  else if (*setup == "active") a.setup = Setup::active;
  else if (*setup == "passive") a.setup = Setup::passive;
  else
    return platform::error(media(remote.audio_index) + " contains unknown 'setup' attribute, '" +
                           std::string(*setup) + "'");

  auto print = read_fingerprint(scopes);
  if (auto* fault = std::get_if<FingerprintFault>(&print))
    return platform::error(*fault == FingerprintFault::none
                               ? "No fingerprint lines in sdp for " + media(remote.audio_index)
                               : std::string(certificate));
  a.fingerprint = std::get<Fingerprint>(std::move(print));

  // A bundled section shares the tagged one's transport, rtcp-mux included.
  const bool muxed = audio->attributes.has("rtcp-mux") ||
                     (scopes.bundle_tag != nullptr && scopes.bundle_tag->has("rtcp-mux"));
  if (!muxed) return platform::error(no_mux);

  a.mid = std::string(audio->mid().value_or(""));
  // 0 stands for no SSRC, so no cname is looked up for it.
  a.ssrc = first_ssrc(audio->attributes).value_or(0);
  if (a.ssrc != 0) a.cname = cname_of(audio->attributes, a.ssrc);
  a.transport_cc_extension = transport_cc(audio->attributes);
  a.candidates = candidates(scopes);
  return remote;
}

// Takes the opposite role of an offerer that chose one. For actpass this side becomes active, and
// so starts the handshake.
Setup answering_setup(Setup offered) {
  return offered == Setup::active ? Setup::passive : Setup::active;
}

platform::Result<Remote> read(std::string_view sdp, std::string_view type) {
  auto remote = read(sdp);
  // In an offer actpass leaves the choice to the answerer; in an answer it would leave neither
  // side chosen to start DTLS. Other types pass through unchanged.
  if (remote && type == "answer" && remote->audio.setup == Setup::actpass)
    return platform::error(undecided);
  return remote;
}

}  // namespace voice_call::sdp
