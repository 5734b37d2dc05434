/*
 * Checks how read() turns a peer's session description into the audio session a call needs, or
 * into an error sentence. Tests start from the samples in sdp_samples.hpp, often change a line or
 * two with edit() or without() while the text still has LF ends, and only then convert it to CRLF.
 * A successful result is checked through its audio session, its audio index and the list of other
 * m-lines; a failed one through message(). The optional second argument tells read() whether the
 * text is an offer or an answer, which matters for the setup attribute.
 */
#include "voice_call/media/sdp/reader.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "sdp_samples.hpp"

namespace voice_call::sdp {
namespace {

using namespace sdp_samples;

// The three webrtcbin samples carry this one value. The refusal test also uses it as a well-formed
// fingerprint that differs from the one in the Chromium offer.
const std::string webrtcbin_fingerprint =
    "F0:06:45:48:88:79:B0:01:93:CA:CB:D7:A8:A3:4A:22:6E:5C:B4:68:44:6B:47:AC:2E:9A:EB:EE:87:DD:9B:C6";

// The sample as it travels (CRLF) and with bare LF ends, which peers send too.
std::vector<std::pair<std::string, std::string>> both_line_ends(std::string_view lf) {
  // The input must have bare LF ends, since crlf() would double an existing CR. Both entries own
  // their text, and the label ends up in the failure trace.
  return {{"CRLF", crlf(lf)}, {"LF", std::string(lf)}};
}

// The rows below fill this by position, so a field added or moved here shifts the values in each
// row.
struct Expected {
  std::string ufrag, pwd, fingerprint;
  sdp::Setup setup;
  // Kept as text, because a mid need not be a number: webrtcbin sends "audio0".
  std::string mid;
  // Taken from the mapping that names Opus and not fixed at 111: the video-first offer puts Opus
  // on 109.
  unsigned payload_type;
  std::uint32_t ssrc;
  std::string cname;
  // Whole candidate values without the "a=", in the order sent. TCP and .local candidates are kept
  // as well, so choosing among them is not the reader's part.
  std::vector<std::string> candidates;
  // The id from the audio section's own extmap line, or 0 when it has none. In the video-first
  // offer the video section says 3 and the audio section "5/sendrecv", so 5 is expected: the
  // direction suffix is dropped and the video's id is not used.
  unsigned transport_cc;
  // Position of the audio among the m-lines, counted from 0; with video first it is 1.
  std::size_t audio_index;
  // The m-lines other than the audio, in their order: mid, media, protocol, formats as one string,
  // and the m-line's own index. An audio section in the middle leaves indexes 0 and 2 here, so the
  // index cannot be replaced by the place in this list.
  std::vector<Rejected> others;
};

// Each sample is read twice, once per kind of line end, and must give the same result both times.
// No type is passed to read(), so offers with actpass and answers with active both have to be
// accepted in this form.
TEST(SdpReader, ReadsWhatChromiumAndWebrtcbinSend) {
  const struct {
    const char* name;
    std::string_view sdp;
    Expected expected;
  } cases[] = {
      {"Chromium 156's offer",
       chromium156_offer,
       {"pBOx", "dOWOH7T852+xrW81HtIpdv36",
        "6D:D4:28:03:40:70:27:12:81:F2:DB:E2:78:FF:AB:B3:C9:81:C1:34:D4:35:25:9E:F8:93:0D:1B:11:27:4E:F0",
        sdp::Setup::actpass, "0", 111, 2141372158u, "YjKuWi6r491slr0H",
        {"candidate:3029808013 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 58356 typ host "
         "generation 0 network-cost 999",
         "candidate:2146562669 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 44969 typ host "
         "generation 0 network-cost 999"},
        3, 0, {}}},
      {"Chromium 156's offer of video, audio and data",
       chromium156_offer_three,
       {"C8R3", "rX+VOurg/zBBe4x9fWFzNRpm",
        "5F:D7:C4:5B:9F:8B:31:CE:3F:3F:60:59:52:1E:B9:60:69:C0:3A:98:CE:3A:52:37:FD:C3:AE:D6:5A:2A:19:CE",
        sdp::Setup::actpass, "1", 111, 1139409869u, "n3I9fDrU9Ku0Nl2j",
        {"candidate:3284890679 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 54293 typ host "
         "generation 0 network-cost 999",
         "candidate:3300464775 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 48176 typ host "
         "generation 0 network-cost 999"},
        4, 1,
        {{"0", "video", "UDP/TLS/RTP/SAVPF",
          "96 97 102 103 104 107 108 109 114 115 116 117 39 40 45 46 98 99 100 101 118 119 120", 0},
         {"2", "application", "UDP/DTLS/SCTP", "webrtc-datachannel", 2}}}},
      {"Chromium 156's answer",
       chromium156_answer,
       {"CPIi", "bJ39t4LL+cvKq3fMCe4JUARW",
        "57:ED:91:86:51:43:73:38:46:6A:4D:E0:EC:15:D0:02:7E:61:F5:03:36:0A:6C:CF:B1:64:FD:D6:CE:05:4C:E7",
        sdp::Setup::active, "0", 111, 1152260016u, "/HauGMpTt+kMUVDs",
        {"candidate:962447879 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 53118 typ host "
         "generation 0 network-cost 999",
         "candidate:4063955943 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 47326 typ host "
         "generation 0 network-cost 999"},
        0, 0, {}}},
      {"Chromium's offer",
       chromium_offer,
       {"9Hx+", "aF2jQ5m8rT1vX4zL7pN0sB3c", std::string(chromium_fingerprint), sdp::Setup::actpass, "0",
        111, 2893470188u, "Yq7mV2c9nR4tK1bX",
        {"candidate:2437072876 1 udp 2122260223 9b3c1f0e-55aa-4c2e-8e61-0f2d7a9c4b13.local 54400 typ host "
         "generation 0 network-id 1 network-cost 10",
         "candidate:3616520308 1 tcp 1518280447 9b3c1f0e-55aa-4c2e-8e61-0f2d7a9c4b13.local 9 typ host "
         "tcptype active generation 0 network-id 1 network-cost 10",
         "candidate:1887235436 1 udp 1686052607 203.0.113.9 54400 typ srflx raddr 0.0.0.0 rport 0 "
         "generation 0 network-id 1 network-cost 10"},
        3, 0, {}}},
      {"Chromium's offer with video first and a data channel",
       chromium_offer_video_first,
       {"Wd0J", "1m9QbT7yC2kV5xH8nR3sL6pZ", std::string(chromium_fingerprint), sdp::Setup::actpass, "1",
        109, 402156318u, "cM3oP7rW1vQ9eT5y",
        {"candidate:1467250027 1 udp 2122260223 192.0.2.44 50312 typ host generation 0 network-id 1"},
        5, 1,
        {{"0", "video", "UDP/TLS/RTP/SAVPF", "96 97 102 103", 0},
         {"2", "application", "UDP/DTLS/SCTP", "webrtc-datachannel", 2}}}},
      {"Chromium's answer",
       chromium_answer,
       {"Hc4T", "Lr8pB2nQ6wE0vY4kS9dF1zXa",
        "D1:7A:0B:5C:E4:93:28:6F:A0:3D:B7:C1:59:E2:84:0F:6A:1B:D3:95:C8:27:4E:F0:1C:A6:3B:89:52:DE:07:B4",
        sdp::Setup::active, "0", 111, 1187344252u, "Jt2wX8aC5nB1mK7q",
        {"candidate:3013953624 1 udp 2122260223 192.0.2.77 61422 typ host generation 0 network-id 1 "
         "network-cost 50",
         "candidate:842163049 1 udp 1686052607 198.51.100.23 61422 typ srflx raddr 192.0.2.77 rport 61422 "
         "generation 0 network-id 1 network-cost 50"},
        0, 0, {}}},
      {"webrtcbin's offer",
       webrtcbin_offer,
       {"NTfUWWIRamuK6WZLlSXwaht+/Xoygsco", "3V5e3bewbpNLko/W670fw2Q8bB3FOeqp", webrtcbin_fingerprint,
        sdp::Setup::actpass, "audio0", 111, 855012834u, "user3356877688@host-80808527",
        {"candidate:1 1 UDP 2015363327 192.0.2.1 33161 typ host",
         "candidate:2 1 TCP 1015021823 192.0.2.1 9 typ host tcptype active",
         "candidate:3 1 TCP 1010827519 192.0.2.1 47811 typ host tcptype passive"},
        0, 0, {}}},
      {"webrtcbin's answer",
       webrtcbin_answer,
       {"rmEw0Wg6QQ7+N++5p3y73ntbAbFSTXIk", "6JRU+Koj93zt05ZWKfE+wTAWRWwUGXwm", webrtcbin_fingerprint,
        sdp::Setup::active, "audio0", 111, 3117663575u, "user2799070891@host-649c1ce0",
        {"candidate:1 1 UDP 2015363327 192.0.2.1 46471 typ host"}, 0, 0, {}}},
      {"webrtcbin's answer to three m-lines",
       webrtcbin_answer_to_three,
       {"MxjbdMQD+SCOKiDYVENHjrLe+HJ7Bvq1", "US4YAZ6EKM3KLMDflWD9L1WmvaRTwdX5", webrtcbin_fingerprint,
        sdp::Setup::active, "0", 111, 3740385595u, "user1953289130@host-14336be0", {}, 0, 0,
        {{"1", "video", "UDP/TLS/RTP/SAVPF", "96", 1},
         {"2", "application", "UDP/DTLS/SCTP", "webrtc-datachannel", 2}}}},
  };
  for (const auto& c : cases) {
    for (const auto& [ends, text] : both_line_ends(c.sdp)) {
      SCOPED_TRACE(std::string(c.name) + ", " + ends);
      auto remote = read(text);
      // ASSERT leaves the whole test here, because the lines below dereference the result; the
      // reader's own sentence is printed to say why it failed. The EXPECT checks that follow let
      // the remaining fields and rows run.
      ASSERT_TRUE(remote) << remote.message();
      const AudioSession& a = remote->audio;
      const Expected& e = c.expected;
      EXPECT_EQ(a.ice_ufrag, e.ufrag);
      EXPECT_EQ(a.ice_pwd, e.pwd);
      EXPECT_FALSE(a.ice_lite);
      // The outer parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(a.fingerprint, (Fingerprint{"sha-256", e.fingerprint}));
      EXPECT_EQ(a.setup, e.setup);
      EXPECT_EQ(a.mid, e.mid);
      EXPECT_EQ(a.payload_type, e.payload_type);
      EXPECT_EQ(a.ssrc, e.ssrc);
      EXPECT_EQ(a.cname, e.cname);
      EXPECT_EQ(a.candidates, e.candidates);
      EXPECT_EQ(a.transport_cc_extension, e.transport_cc);
      EXPECT_EQ(remote->audio_index, e.audio_index);
      // Compares count, order and content at once, so an m-line too many fails as surely as one
      // missing.
      EXPECT_EQ(remote->others, e.others);
    }
  }
}

// Replaces every match, not just the first, and returns the text unchanged when nothing matches,
// so a pattern that no longer fits a sample makes its row test the plain sample. Matching is
// case-sensitive: "opus/48000/2" fits chromium_offer but not the samples that write OPUS. A dot
// does not match a line end, so ".*" stops at the end of its line.
std::string edit(std::string_view sdp, const std::string& pattern, const std::string& replacement) {
  return std::regex_replace(std::string(sdp), std::regex(pattern), replacement);
}

// Without the lines that match `pattern` (a whole line, LF ends).
std::string without(std::string_view sdp, const std::string& pattern) {
  // The line end before the match is put back through $1, otherwise the neighbouring lines would
  // be joined. The pattern must cover the line up to its LF: with CRLF ends ".*" stops before the
  // CR and nothing would be removed, which is why the conversion comes last.
  return edit(sdp, "(^|\n)" + pattern + "\n", "$1");
}

// Each row spoils one thing in a sample that is otherwise accepted, or gives text that is no
// description at all, and names the exact sentence expected.
TEST(SdpReader, RefusesWhatACallCannotUseWithItsSentence) {
  // Expected when a fingerprint is present but cannot be used: only sha-1, two that disagree, a
  // wrong length or a digit that is not hex. A missing or empty one gets the "No fingerprint
  // lines" sentence instead.
  const std::string certificate =
      "The other device's security certificate does not match its call description";
  const struct {
    const char* name;
    // Owned text, since most rows hold an edited copy and not a view of a sample.
    std::string sdp;
    // The number after "media" is the index of the audio m-line. Removing ice-pwd from the
    // video-first offer strips it from all three sections, so there is nothing to borrow from the
    // group's first one, and the sentence names media 1.
    std::string sentence;
  } cases[] = {
      {"empty", "", "The session description's SDP cannot be read"},
      {"no SDP at all", "hello\n", "The session description's SDP cannot be read"},
      {"another version", edit(chromium_offer, "v=0", "v=1"), "The session description's SDP cannot be read"},
      {"an m-line without formats", edit(chromium_offer, "m=audio .*", "m=audio 9 UDP/TLS/RTP/SAVPF"),
       "The session description's SDP cannot be read"},
      {"a port that is no number", edit(chromium_offer, "m=audio 54400", "m=audio 5x"),
       "The session description's SDP cannot be read"},
      {"video only", edit(chromium_offer, "m=audio", "m=video"),
       "The other device's call description has no audio"},
      {"audio refused with port 0", edit(chromium_answer, "m=audio 61422", "m=audio 0"),
       "The other device's call description has no audio"},
      {"no Opus", without(chromium_offer, "a=rtpmap:111 opus/48000/2"),
       "The other device's call description offers no Opus audio"},
      {"Opus in mono", edit(chromium_offer, "opus/48000/2", "opus/48000/1"),
       "The other device's call description offers no Opus audio"},
      {"Opus without channels", edit(chromium_offer, "opus/48000/2", "opus/48000"),
       "The other device's call description offers no Opus audio"},
      {"Opus mapped but not on the m-line", edit(chromium_offer, "SAVPF 111 63", "SAVPF 63"),
       "The other device's call description offers no Opus audio"},
      {"no ICE user fragment", without(chromium_offer, "a=ice-ufrag:.*"),
       "media 0 is missing or contains an empty 'ice-ufrag' attribute"},
      {"an empty ICE user fragment", edit(chromium_offer, "a=ice-ufrag:.*", "a=ice-ufrag:"),
       "media 0 is missing or contains an empty 'ice-ufrag' attribute"},
      {"no ICE password", without(chromium_offer, "a=ice-pwd:.*"),
       "media 0 is missing or contains an empty 'ice-pwd' attribute"},
      {"no ICE password for the second m-line", without(chromium_offer_video_first, "a=ice-pwd:.*"),
       "media 1 is missing or contains an empty 'ice-pwd' attribute"},
      {"no setup", without(webrtcbin_offer, "a=setup:.*"),
       "media 0 is missing or contains an empty 'setup' attribute"},
      {"a setup we cannot take", edit(webrtcbin_offer, "a=setup:actpass", "a=setup:holdconn"),
       "media 0 contains unknown 'setup' attribute, 'holdconn'"},
      {"no fingerprint", without(chromium_offer, "a=fingerprint:.*"), "No fingerprint lines in sdp for media 0"},
      {"an empty fingerprint", edit(chromium_offer, "a=fingerprint:sha-256 .*", "a=fingerprint:"),
       "No fingerprint lines in sdp for media 0"},
      {"only a sha-1 fingerprint",
       edit(chromium_offer, "a=fingerprint:sha-256 .*", "a=fingerprint:sha-1 3C:1E:5A:9B:04:D7:62:8F:E1:0C:B3:47:96:2A:DE:71:58:C4:0F:93"),
       certificate},
      {"a session fingerprint that differs",
       edit(chromium_offer, "t=0 0\n", "t=0 0\na=fingerprint:sha-256 " + webrtcbin_fingerprint + "\n"),
       certificate},
      {"two in the section that differ",
       edit(chromium_offer, "a=setup:actpass\n", "a=setup:actpass\na=fingerprint:sha-256 " + webrtcbin_fingerprint + "\n"),
       certificate},
      {"a sha-256 fingerprint too short", edit(chromium_offer, ":D0:15\n", ":D0\n"), certificate},
      {"a sha-256 fingerprint that is no hex", edit(chromium_offer, ":D0:15\n", ":D0:1G\n"), certificate},
      {"no rtcp-mux", without(webrtcbin_answer, "a=rtcp-mux"),
       "The other device's call description does not carry RTCP on the audio port (rtcp-mux)"},
  };
  for (const auto& c : cases) {
    for (const auto& [ends, text] : both_line_ends(c.sdp)) {
      SCOPED_TRACE(std::string(c.name) + ", " + ends);
      auto remote = read(text);
      // The message is only worth comparing on a failure, so an accepted description ends the test
      // here.
      ASSERT_FALSE(remote);
      // The full text is compared, so a change of wording in the reader has to be made in this
      // table too.
      EXPECT_EQ(remote.message(), c.sentence);
    }
  }
}

// The same text is judged by its type: actpass leaves the choice to the other side, which an offer
// may do and an answer may not.
TEST(SdpReader, AnAnswerMustChooseWhoStartsTheSecureConnection) {
  // Only the setup line differs from chromium_answer, so the refusal below can have no other
  // cause.
  const std::string undecided = edit(chromium_answer, "a=setup:active", "a=setup:actpass");
  auto as_answer = read(crlf(undecided), "answer");
  ASSERT_FALSE(as_answer);
  EXPECT_EQ(as_answer.message(),
            "The other device's call answer does not choose who starts the secure connection "
            "(a=setup:actpass)");
  // As an offer the undecided text is fine, which shows that the type makes the difference.
  EXPECT_TRUE(read(crlf(undecided), "offer"));
  // The unedited answer passes, so it is not answers in general that are refused.
  EXPECT_TRUE(read(crlf(chromium_answer), "answer"));
  // The two ends must take opposite parts: an active peer gets passive and a passive one gets
  // active. When the peer leaves it open, this side takes active.
  EXPECT_EQ(answering_setup(sdp::Setup::actpass), sdp::Setup::active);
  EXPECT_EQ(answering_setup(sdp::Setup::active), sdp::Setup::passive);
  EXPECT_EQ(answering_setup(sdp::Setup::passive), sdp::Setup::active);
}

// Each row is a variation of chromium_offer that means the same, so one set of expected values
// serves them all.
TEST(SdpReader, AcceptsWhatPeersMayVaryOn) {
  // The complete attribute line, so that rows can move it to session level or repeat it there. The
  // view has to become a string before it can be joined with +.
  const std::string sha256_line = std::string("a=fingerprint:sha-256 ") + std::string(chromium_fingerprint);
  std::string lower_hex = sha256_line;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF. The whole line is lowered, and its row then raises the algorithm's name to
  // SHA-256, so that name and digits both differ in case from the section's line.
  for (auto& ch : lower_hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const struct {
    const char* name;
    // Edited with LF ends like the refusal rows. Replacing each "\n" by " \n\n" gives every line a
    // trailing blank and an empty line after it, and the row without a final line end drops the
    // last character, which is that LF.
    std::string sdp;
  } cases[] = {
      {"sha-1 beside sha-256", edit(chromium_offer, "a=setup:actpass\n",
                                    "a=setup:actpass\na=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\n")},
      {"the fingerprint at session level only",
       edit(without(chromium_offer, "a=fingerprint:.*"), "t=0 0\n", "t=0 0\n" + sha256_line + "\n")},
      {"the same fingerprint at both levels, in other cases",
       edit(chromium_offer, "t=0 0\n", "t=0 0\n" + edit(lower_hex, "sha-256", "SHA-256") + "\n")},
      {"ICE credentials and setup at session level",
       edit(without(without(without(chromium_offer, "a=ice-ufrag:.*"), "a=ice-pwd:.*"), "a=setup:.*"), "t=0 0\n",
            "t=0 0\na=ice-ufrag:9Hx+\na=ice-pwd:aF2jQ5m8rT1vX4zL7pN0sB3c\na=setup:actpass\n")},
      {"Opus in capitals", edit(chromium_offer, "opus/48000/2", "OPUS/48000/2")},
      {"Opus in mixed case", edit(chromium_offer, "opus/48000/2", "Opus/48000/2")},
      {"blank lines and trailing blanks", edit(chromium_offer, "\n", " \n\n")},
      {"no line end at the end", std::string(chromium_offer.substr(0, chromium_offer.size() - 1))},
      {"unknown and malformed lines", edit(chromium_offer, "s=-\n", "s=-\nz\nb=AS:30\nx-custom\na=\n")},
  };
  for (const auto& c : cases) {
    for (const auto& [ends, text] : both_line_ends(c.sdp)) {
      SCOPED_TRACE(std::string(c.name) + ", " + ends);
      auto remote = read(text);
      ASSERT_TRUE(remote) << remote.message();
      // Whatever case the peer used, the algorithm comes out in lower case and the digits in upper
      // case.
      EXPECT_EQ(remote->audio.fingerprint, (Fingerprint{"sha-256", std::string(chromium_fingerprint)}));
      EXPECT_EQ(remote->audio.ice_ufrag, "9Hx+");
      EXPECT_EQ(remote->audio.ice_pwd, "aF2jQ5m8rT1vX4zL7pN0sB3c");
      EXPECT_EQ(remote->audio.setup, sdp::Setup::actpass);
      EXPECT_EQ(remote->audio.payload_type, 111u);
      // Three candidates, as in the untouched sample: extra lines must neither add nor lose one.
      EXPECT_EQ(remote->audio.candidates.size(), 3u);
    }
  }
}

// Cuts the audio section out of the video-first offer, strips its transport lines, marks it
// bundle-only and puts it back. The credentials then have to come from the video section, the
// first in the BUNDLE group.
TEST(SdpReader, ABundledAudioSectionMayLeaveItsTransportToTheGroupsFirst) {
  // RFC 8843 bundle-only: the audio has port 0 and no transport of its own.
  std::string offer(chromium_offer_video_first);
  const auto audio = offer.find("m=audio");
  const auto data = offer.find("m=application");
  // The section runs from its m-line to the next one, so the edits below cannot touch the video or
  // data sections, which hold the same credential lines.
  std::string section = offer.substr(audio, data - audio);
  for (const char* line :
       {"a=candidate:.*", "a=ice-ufrag:.*", "a=ice-pwd:.*", "a=fingerprint:.*", "a=setup:.*", "a=rtcp-mux"})
    section = without(section, line);
  // The section still ends in a line end after the removals, so the new attribute can simply be
  // appended as its last line.
  section = edit(section, "m=audio 9", "m=audio 0") + "a=bundle-only\n";
  // Both offsets were taken from the unchanged offer, so they still fit here although the section
  // has become shorter.
  offer = offer.substr(0, audio) + section + offer.substr(data);
  auto remote = read(crlf(offer));
  ASSERT_TRUE(remote) << remote.message();
  EXPECT_EQ(remote->audio_index, 1u);
  // "Wd0J" no longer stands in the audio section, so this value can only have been borrowed.
  EXPECT_EQ(remote->audio.ice_ufrag, "Wd0J");
  EXPECT_EQ(remote->audio.setup, sdp::Setup::actpass);
  EXPECT_EQ(remote->audio.fingerprint.value, chromium_fingerprint);
  // Candidates are borrowed too, and the one candidate appears once although the data section
  // repeats it.
  EXPECT_EQ(remote->audio.candidates,
            std::vector<std::string>{
                "candidate:1467250027 1 udp 2122260223 192.0.2.44 50312 typ host generation 0 network-id 1"});
  // Outside the group, nothing is borrowed.
  auto unbundled = read(crlf(edit(offer, "a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 2")));
  ASSERT_FALSE(unbundled);
  EXPECT_EQ(unbundled.message(), "media 1 is missing or contains an empty 'ice-ufrag' attribute");
}

// Covers what the browser samples do not have: ice-lite, a passive answer, a lower-case
// fingerprint that stands only at session level, and candidates at both levels.
TEST(SdpReader, ReadsAnIceLiteGatewayAndCandidatesAtSessionLevel) {
  const std::string gateway = crlf(R"(v=0
o=- 1736195524 1 IN IP4 198.51.100.5
s=Gateway
t=0 0
a=ice-lite
a=group:BUNDLE audio
a=msid-semantic: WMS janus
a=fingerprint:sha-256 d1:7a:0b:5c:e4:93:28:6f:a0:3d:b7:c1:59:e2:84:0f:6a:1b:d3:95:c8:27:4e:f0:1c:a6:3b:89:52:de:07:b4
a=candidate:1 1 udp 2015363327 198.51.100.5 20000 typ host
m=audio 20000 UDP/TLS/RTP/SAVPF 111
c=IN IP4 198.51.100.5
a=sendrecv
a=mid:audio
a=rtcp-mux
a=ice-ufrag:sV9r
a=ice-pwd:o1Zq3nWc8PkTg6Lh2Yd5Bf0x
a=ice-options:trickle
a=setup:passive
a=rtpmap:111 opus/48000/2
a=extmap:1 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=msid:janus janusa0
a=ssrc:1443032104 cname:janus
a=candidate:2 1 udp 2015363327 2001:db8::5 20000 typ host
a=end-of-candidates
)");
  // Read as an answer, which passes because passive is a definite choice.
  auto remote = read(gateway, "answer");
  ASSERT_TRUE(remote) << remote.message();
  const AudioSession& a = remote->audio;
  // The flag stands at session level and still has to reach the audio session.
  EXPECT_TRUE(a.ice_lite);
  EXPECT_EQ(a.setup, sdp::Setup::passive);
  EXPECT_EQ(a.mid, "audio");
  // Sent in lower case and expected in upper case, so later comparisons need not care about the
  // peer's spelling.
  EXPECT_EQ(a.fingerprint.value,
            "D1:7A:0B:5C:E4:93:28:6F:A0:3D:B7:C1:59:E2:84:0F:6A:1B:D3:95:C8:27:4E:F0:1C:A6:3B:89:52:DE:07:B4");
  // Here the extension has id 1, a number Chromium's samples use for the audio level: the URI
  // decides, not the id.
  EXPECT_EQ(a.transport_cc_extension, 1u);
  EXPECT_EQ(a.ssrc, 1443032104u);
  EXPECT_EQ(a.cname, "janus");
  // The session's candidate comes before the section's own. The IPv6 address is kept as written,
  // and a=end-of-candidates adds no entry.
  EXPECT_EQ(a.candidates, (std::vector<std::string>{"candidate:1 1 udp 2015363327 198.51.100.5 20000 typ host",
                                                    "candidate:2 1 udp 2015363327 2001:db8::5 20000 typ host"}));
}

}  // namespace
}  // namespace voice_call::sdp
