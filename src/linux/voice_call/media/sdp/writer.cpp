#include "voice_call/media/sdp/writer.hpp"

#include <algorithm>
#include <string_view>

#include "voice_call/media/sdp/candidate.hpp"

namespace voice_call::sdp {

namespace {

void line(std::string& out, std::string_view text) {
  out += text;
  out += "\r\n";
}

std::string connection_line(std::string_view address) {
  const bool v6 = address.find(':') != std::string_view::npos;
  return std::string(v6 ? "c=IN IP6 " : "c=IN IP4 ") + std::string(address);
}

void write_rejected(std::string& out, const Rejected& m) {
  std::string media = "m=" + m.kind + " 0 " + m.proto;
  if (!m.formats.empty()) media += " " + m.formats;
  line(out, media);
  // An m-section needs a c= line when the session has none.
  line(out, "c=IN IP4 0.0.0.0");
  if (!m.mid.empty()) line(out, "a=mid:" + m.mid);
}

void write_audio(std::string& out, const AudioSession& local, std::string_view cname) {
  // The first candidate is the default one (RFC 8839 4.2.1.2); one that
  // cannot stand in the m- and c-lines leaves the placeholders.
  std::string port = "9", address = "0.0.0.0";
  if (!local.candidates.empty()) {
    if (auto where = candidate_address(local.candidates.front())) {
      address = where->address;
      port = std::to_string(where->port);
    }
  }
  const std::string pt = std::to_string(local.payload_type);
  const std::string ssrc = std::to_string(local.ssrc);
  const std::string msid = std::string(stream_id) + " " + track_id;
  line(out, "m=audio " + port + " UDP/TLS/RTP/SAVPF " + pt);
  line(out, connection_line(address));
  // RTCP shares the RTP port (rtcp-mux); the line is for peers that want one.
  line(out, "a=rtcp:9 IN IP4 0.0.0.0");
  line(out, "a=ice-ufrag:" + local.ice_ufrag);
  line(out, "a=ice-pwd:" + local.ice_pwd);
  line(out, "a=fingerprint:" + local.fingerprint.algorithm + " " + local.fingerprint.value);
  line(out, "a=setup:" + std::string(setup_name(local.setup)));
  if (!local.mid.empty()) line(out, "a=mid:" + local.mid);
  line(out, "a=sendrecv");
  line(out, "a=rtcp-mux");
  line(out, "a=rtpmap:" + pt + " OPUS/48000/2");
  line(out, "a=ssrc:" + ssrc + " msid:" + msid);
  line(out, "a=ssrc:" + ssrc + " cname:" + std::string(cname));
  line(out, "a=msid:" + msid);
  for (const auto& candidate : local.candidates) line(out, "a=" + candidate);
  line(out, "a=end-of-candidates");
}

}  // namespace

std::string write(const AudioSession& local, std::uint64_t session_id,
                  const std::vector<Rejected>& rejected, std::size_t audio_index) {
  const std::string cname = local.cname.empty() ? call_cname(session_id) : local.cname;
  std::string out;
  line(out, "v=0");
  line(out, "o=- " + std::to_string(session_id) + " 2 IN IP4 127.0.0.1");
  line(out, "s=-");
  line(out, "t=0 0");
  // An offer without mids (an old peer's) is answered without them, and
  // BUNDLE needs them.
  if (!local.mid.empty()) line(out, "a=group:BUNDLE " + local.mid);
  line(out, "a=msid-semantic: WMS " + std::string(stream_id));
  // The m-lines keep the offer's order: an answer has one per offered m-line.
  std::vector<Rejected> ordered = rejected;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Rejected& a, const Rejected& b) { return a.index < b.index; });
  bool audio_written = false;
  for (const auto& m : ordered) {
    if (!audio_written && m.index > audio_index) {
      write_audio(out, local, cname);
      audio_written = true;
    }
    write_rejected(out, m);
  }
  if (!audio_written) write_audio(out, local, cname);
  return out;
}

}  // namespace voice_call::sdp
