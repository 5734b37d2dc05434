// Descriptions as the peers we meet send them: Chromium (captured from
// Chromium 156 on this machine, and written after its format for what a
// loopback host does not gather: server-reflexive and TCP candidates) and
// GStreamer webrtcbin 1.22 (produced by the back end's former media path on
// this machine). LF here; crlf() gives what travels.
#pragma once

#include <string>
#include <string_view>

namespace sdp_samples {

// Gives a copy of the text in which each LF has become CR LF, so "a\nb" turns into "a\r\nb", one
// byte longer per line. The input must not have CRs before its LFs already: "\r\n" would come out
// as "\r\r\n". Call it last, after any edits, because patterns written for whole lines with LF
// ends no longer match once a CR stands before the LF.
inline std::string crlf(std::string_view lf) {
  // The result owns its characters, so it stays valid after the viewed text is gone. That allows a
  // call such as crlf(edit(...)), where the argument is a temporary that lives only until the end
  // of the full expression. An empty input leaves this empty.
  std::string out;
  // Goes byte by byte, which is enough because only LF is looked for; in UTF-8 that byte is never
  // part of a longer character, so other text passes through unharmed.
  for (char c : lf) {
    // The CR has to be added before the character itself, since the line end is CR followed by LF.
    if (c == '\n') out += '\r';
    // Runs for the LF as well as for ordinary characters; as an else branch it would drop the LF
    // and leave lone CRs. Nothing is added at the end of the text, so a description without a
    // final line end keeps lacking one, which a reader test relies on.
    out += c;
  }
  return out;
}

// The fingerprint in chromium_offer and in all three sections of chromium_offer_video_first; the
// Chromium 156 samples and chromium_answer have their own. Those samples spell it out again inside
// their raw strings, so a change must be made in each place. It is 32 bytes as upper-case hex
// pairs with colons between them, 95 characters, the length of a SHA-256 digest. The reader tests
// also depend on its last two bytes: they replace ":D0:15" at the line end to get a value of 31
// bytes and one with a digit that is not hex.
inline constexpr std::string_view chromium_fingerprint =
    "3C:1E:5A:9B:04:D7:62:8F:E1:0C:B3:47:96:2A:DE:71:58:C4:0F:93:6B:1D:A2:E5:37:80:FC:49:2B:6E:D0:15";

// Chromium 156 placing an audio call: mDNS host candidates, RTCP XR.
inline constexpr std::string_view chromium156_offer = R"(v=0
o=- 4005717116413944118 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0
a=extmap-allow-mixed
a=msid-semantic: WMS
m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:3029808013 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 58356 typ host generation 0 network-cost 999
a=candidate:2146562669 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 44969 typ host generation 0 network-cost 999
a=ice-ufrag:pBOx
a=ice-pwd:dOWOH7T852+xrW81HtIpdv36
a=ice-options:trickle
a=fingerprint:sha-256 6D:D4:28:03:40:70:27:12:81:F2:DB:E2:78:FF:AB:B3:C9:81:C1:34:D4:35:25:9E:F8:93:0D:1B:11:27:4E:F0
a=setup:actpass
a=mid:0
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=sendrecv
a=msid:- 3c8f6de4-34bf-4cea-8cea-0fc0a0af13d1
a=rtcp-mux
a=rtcp-rsize
a=rtcp-xr:rcvr-rtt=all
a=rtpmap:111 opus/48000/2
a=rtcp-fb:111 transport-cc
a=fmtp:111 minptime=10;useinbandfec=1
a=rtpmap:63 red/48000/2
a=fmtp:63 111/111
a=rtpmap:9 G722/8000
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=rtpmap:13 CN/8000
a=rtpmap:110 telephone-event/48000
a=rtpmap:126 telephone-event/8000
a=ssrc:2141372158 cname:YjKuWi6r491slr0H
a=ssrc:2141372158 msid:- 3c8f6de4-34bf-4cea-8cea-0fc0a0af13d1
)";

// Chromium 156 offering video, audio and a data channel, in that order.
inline constexpr std::string_view chromium156_offer_three = R"(v=0
o=- 4222682415838012529 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0 1 2
a=extmap-allow-mixed
a=msid-semantic: WMS
m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 107 108 109 114 115 116 117 39 40 45 46 98 99 100 101 118 119 120
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:3284890679 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 48914 typ host generation 0 network-cost 999
a=candidate:3300464775 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 45310 typ host generation 0 network-cost 999
a=ice-ufrag:C8R3
a=ice-pwd:rX+VOurg/zBBe4x9fWFzNRpm
a=ice-options:trickle
a=fingerprint:sha-256 5F:D7:C4:5B:9F:8B:31:CE:3F:3F:60:59:52:1E:B9:60:69:C0:3A:98:CE:3A:52:37:FD:C3:AE:D6:5A:2A:19:CE
a=setup:actpass
a=mid:0
a=extmap:1 urn:ietf:params:rtp-hdrext:toffset
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=extmap:3 urn:3gpp:video-orientation
a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay
a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/video-content-type
a=extmap:7 http://www.webrtc.org/experiments/rtp-hdrext/video-timing
a=extmap:8 http://www.webrtc.org/experiments/rtp-hdrext/color-space
a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid
a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id
a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id
a=sendrecv
a=msid:- cdd90f85-80a2-448c-956e-c4e3ccd48155
a=rtcp-mux
a=rtcp-rsize
a=rtcp-xr:rcvr-rtt=all
a=rtpmap:96 VP8/90000
a=rtcp-fb:96 goog-remb
a=rtcp-fb:96 transport-cc
a=rtcp-fb:96 ccm fir
a=rtcp-fb:96 nack
a=rtcp-fb:96 nack pli
a=rtpmap:97 rtx/90000
a=fmtp:97 apt=96
a=rtpmap:102 H264/90000
a=rtcp-fb:102 goog-remb
a=rtcp-fb:102 transport-cc
a=rtcp-fb:102 ccm fir
a=rtcp-fb:102 nack
a=rtcp-fb:102 nack pli
a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f
a=rtpmap:103 rtx/90000
a=fmtp:103 apt=102
a=rtpmap:104 H264/90000
a=rtcp-fb:104 goog-remb
a=rtcp-fb:104 transport-cc
a=rtcp-fb:104 ccm fir
a=rtcp-fb:104 nack
a=rtcp-fb:104 nack pli
a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f
a=rtpmap:107 rtx/90000
a=fmtp:107 apt=104
a=rtpmap:108 H264/90000
a=rtcp-fb:108 goog-remb
a=rtcp-fb:108 transport-cc
a=rtcp-fb:108 ccm fir
a=rtcp-fb:108 nack
a=rtcp-fb:108 nack pli
a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f
a=rtpmap:109 rtx/90000
a=fmtp:109 apt=108
a=rtpmap:114 H264/90000
a=rtcp-fb:114 goog-remb
a=rtcp-fb:114 transport-cc
a=rtcp-fb:114 ccm fir
a=rtcp-fb:114 nack
a=rtcp-fb:114 nack pli
a=fmtp:114 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f
a=rtpmap:115 rtx/90000
a=fmtp:115 apt=114
a=rtpmap:116 H264/90000
a=rtcp-fb:116 goog-remb
a=rtcp-fb:116 transport-cc
a=rtcp-fb:116 ccm fir
a=rtcp-fb:116 nack
a=rtcp-fb:116 nack pli
a=fmtp:116 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f
a=rtpmap:117 rtx/90000
a=fmtp:117 apt=116
a=rtpmap:39 H264/90000
a=rtcp-fb:39 goog-remb
a=rtcp-fb:39 transport-cc
a=rtcp-fb:39 ccm fir
a=rtcp-fb:39 nack
a=rtcp-fb:39 nack pli
a=fmtp:39 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=4d001f
a=rtpmap:40 rtx/90000
a=fmtp:40 apt=39
a=rtpmap:45 AV1/90000
a=rtcp-fb:45 goog-remb
a=rtcp-fb:45 transport-cc
a=rtcp-fb:45 ccm fir
a=rtcp-fb:45 nack
a=rtcp-fb:45 nack pli
a=fmtp:45 level-idx=5;profile=0;tier=0
a=rtpmap:46 rtx/90000
a=fmtp:46 apt=45
a=rtpmap:98 VP9/90000
a=rtcp-fb:98 goog-remb
a=rtcp-fb:98 transport-cc
a=rtcp-fb:98 ccm fir
a=rtcp-fb:98 nack
a=rtcp-fb:98 nack pli
a=fmtp:98 profile-id=0
a=rtpmap:99 rtx/90000
a=fmtp:99 apt=98
a=rtpmap:100 VP9/90000
a=rtcp-fb:100 goog-remb
a=rtcp-fb:100 transport-cc
a=rtcp-fb:100 ccm fir
a=rtcp-fb:100 nack
a=rtcp-fb:100 nack pli
a=fmtp:100 profile-id=2
a=rtpmap:101 rtx/90000
a=fmtp:101 apt=100
a=rtpmap:118 red/90000
a=rtpmap:119 rtx/90000
a=fmtp:119 apt=118
a=rtpmap:120 ulpfec/90000
a=ssrc-group:FID 670867752 3125240306
a=ssrc:670867752 cname:n3I9fDrU9Ku0Nl2j
a=ssrc:670867752 msid:- cdd90f85-80a2-448c-956e-c4e3ccd48155
a=ssrc:3125240306 cname:n3I9fDrU9Ku0Nl2j
a=ssrc:3125240306 msid:- cdd90f85-80a2-448c-956e-c4e3ccd48155
m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:3284890679 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 54293 typ host generation 0 network-cost 999
a=candidate:3300464775 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 48176 typ host generation 0 network-cost 999
a=ice-ufrag:C8R3
a=ice-pwd:rX+VOurg/zBBe4x9fWFzNRpm
a=ice-options:trickle
a=fingerprint:sha-256 5F:D7:C4:5B:9F:8B:31:CE:3F:3F:60:59:52:1E:B9:60:69:C0:3A:98:CE:3A:52:37:FD:C3:AE:D6:5A:2A:19:CE
a=setup:actpass
a=mid:1
a=extmap:14 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid
a=sendrecv
a=msid:- 71a97cef-c022-44e9-98d1-f1f6307a62d6
a=rtcp-mux
a=rtcp-rsize
a=rtcp-xr:rcvr-rtt=all
a=rtpmap:111 opus/48000/2
a=rtcp-fb:111 transport-cc
a=fmtp:111 minptime=10;useinbandfec=1
a=rtpmap:63 red/48000/2
a=fmtp:63 111/111
a=rtpmap:9 G722/8000
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=rtpmap:13 CN/8000
a=rtpmap:110 telephone-event/48000
a=rtpmap:126 telephone-event/8000
a=ssrc:1139409869 cname:n3I9fDrU9Ku0Nl2j
a=ssrc:1139409869 msid:- 71a97cef-c022-44e9-98d1-f1f6307a62d6
m=application 9 UDP/DTLS/SCTP webrtc-datachannel
c=IN IP4 0.0.0.0
a=candidate:3284890679 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 50303 typ host generation 0 network-cost 999
a=candidate:3300464775 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 50109 typ host generation 0 network-cost 999
a=ice-ufrag:C8R3
a=ice-pwd:rX+VOurg/zBBe4x9fWFzNRpm
a=ice-options:trickle
a=fingerprint:sha-256 5F:D7:C4:5B:9F:8B:31:CE:3F:3F:60:59:52:1E:B9:60:69:C0:3A:98:CE:3A:52:37:FD:C3:AE:D6:5A:2A:19:CE
a=setup:actpass
a=mid:2
a=sctp-port:5000
a=max-message-size:262144
)";

// Chromium 156 answering our offer.
inline constexpr std::string_view chromium156_answer = R"(v=0
o=- 9094245992935017104 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0
a=msid-semantic: WMS
m=audio 9 UDP/TLS/RTP/SAVPF 111
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:962447879 1 udp 2113937151 a5914d78-d956-4e54-90a1-a22ea3dfadb6.local 53118 typ host generation 0 network-cost 999
a=candidate:4063955943 1 udp 2113942271 dba7439a-5184-4f82-9c8b-00f9a76ab932.local 47326 typ host generation 0 network-cost 999
a=ice-ufrag:CPIi
a=ice-pwd:bJ39t4LL+cvKq3fMCe4JUARW
a=ice-options:trickle
a=fingerprint:sha-256 57:ED:91:86:51:43:73:38:46:6A:4D:E0:EC:15:D0:02:7E:61:F5:03:36:0A:6C:CF:B1:64:FD:D6:CE:05:4C:E7
a=setup:active
a=mid:0
a=sendrecv
a=msid:- c2b50c86-d032-4e9d-82cc-e680e3f2b9c5
a=rtcp-mux
a=rtpmap:111 OPUS/48000/2
a=fmtp:111 minptime=10;useinbandfec=1
a=ssrc:1152260016 cname:/HauGMpTt+kMUVDs
)";

// An audio call placed from a browser: several codecs, extmaps, trickle,
// mDNS, TCP and server-reflexive candidates.
inline constexpr std::string_view chromium_offer = R"(v=0
o=- 6094869212786442413 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0
a=extmap-allow-mixed
a=msid-semantic: WMS 7b0c8e94-4a5b-4f56-9c7c-2d1f3e6a8b90
m=audio 54400 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126
c=IN IP4 203.0.113.9
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:2437072876 1 udp 2122260223 9b3c1f0e-55aa-4c2e-8e61-0f2d7a9c4b13.local 54400 typ host generation 0 network-id 1 network-cost 10
a=candidate:3616520308 1 tcp 1518280447 9b3c1f0e-55aa-4c2e-8e61-0f2d7a9c4b13.local 9 typ host tcptype active generation 0 network-id 1 network-cost 10
a=candidate:1887235436 1 udp 1686052607 203.0.113.9 54400 typ srflx raddr 0.0.0.0 rport 0 generation 0 network-id 1 network-cost 10
a=ice-ufrag:9Hx+
a=ice-pwd:aF2jQ5m8rT1vX4zL7pN0sB3c
a=ice-options:trickle
a=fingerprint:sha-256 3C:1E:5A:9B:04:D7:62:8F:E1:0C:B3:47:96:2A:DE:71:58:C4:0F:93:6B:1D:A2:E5:37:80:FC:49:2B:6E:D0:15
a=setup:actpass
a=mid:0
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=sendrecv
a=msid:7b0c8e94-4a5b-4f56-9c7c-2d1f3e6a8b90 3f5e9a2c-81d4-4b6e-a0c7-5d2e9f1b8a34
a=rtcp-mux
a=rtcp-rsize
a=rtpmap:111 opus/48000/2
a=rtcp-fb:111 transport-cc
a=fmtp:111 minptime=10;useinbandfec=1
a=rtpmap:63 red/48000/2
a=fmtp:63 111/111
a=rtpmap:9 G722/8000
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=rtpmap:13 CN/8000
a=rtpmap:110 telephone-event/48000
a=rtpmap:126 telephone-event/8000
a=ssrc:2893470188 cname:Yq7mV2c9nR4tK1bX
a=ssrc:2893470188 msid:7b0c8e94-4a5b-4f56-9c7c-2d1f3e6a8b90 3f5e9a2c-81d4-4b6e-a0c7-5d2e9f1b8a34
)";

// A page that also asked for a camera and a data channel, video first: the
// audio is the second m-line and Opus sits on 109.
inline constexpr std::string_view chromium_offer_video_first = R"(v=0
o=- 2710948127331046871 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0 1 2
a=extmap-allow-mixed
a=msid-semantic: WMS
m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:1467250027 1 udp 2122260223 192.0.2.44 50312 typ host generation 0 network-id 1
a=ice-ufrag:Wd0J
a=ice-pwd:1m9QbT7yC2kV5xH8nR3sL6pZ
a=ice-options:trickle
a=fingerprint:sha-256 3C:1E:5A:9B:04:D7:62:8F:E1:0C:B3:47:96:2A:DE:71:58:C4:0F:93:6B:1D:A2:E5:37:80:FC:49:2B:6E:D0:15
a=setup:actpass
a=mid:0
a=extmap:14 urn:ietf:params:rtp-hdrext:toffset
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=recvonly
a=rtcp-mux
a=rtcp-rsize
a=rtpmap:96 VP8/90000
a=rtcp-fb:96 goog-remb
a=rtcp-fb:96 transport-cc
a=rtcp-fb:96 ccm fir
a=rtcp-fb:96 nack
a=rtcp-fb:96 nack pli
a=rtpmap:97 rtx/90000
a=fmtp:97 apt=96
a=rtpmap:102 H264/90000
a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f
a=rtpmap:103 rtx/90000
a=fmtp:103 apt=102
m=audio 9 UDP/TLS/RTP/SAVPF 109 9 0 8 13 101
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:1467250027 1 udp 2122260223 192.0.2.44 50312 typ host generation 0 network-id 1
a=ice-ufrag:Wd0J
a=ice-pwd:1m9QbT7yC2kV5xH8nR3sL6pZ
a=ice-options:trickle
a=fingerprint:sha-256 3C:1E:5A:9B:04:D7:62:8F:E1:0C:B3:47:96:2A:DE:71:58:C4:0F:93:6B:1D:A2:E5:37:80:FC:49:2B:6E:D0:15
a=setup:actpass
a=mid:1
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:5/sendrecv http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=sendrecv
a=msid:- 5a8c2e71-0d3f-4b9a-8e26-71c4f0a9d352
a=rtcp-mux
a=rtpmap:109 OPUS/48000/2
a=rtcp-fb:109 transport-cc
a=fmtp:109 minptime=10;useinbandfec=1
a=rtpmap:9 G722/8000
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=rtpmap:13 CN/8000
a=rtpmap:101 telephone-event/8000
a=ssrc:402156318 cname:cM3oP7rW1vQ9eT5y
a=ssrc:402156318 msid:- 5a8c2e71-0d3f-4b9a-8e26-71c4f0a9d352
m=application 9 UDP/DTLS/SCTP webrtc-datachannel
c=IN IP4 0.0.0.0
a=candidate:1467250027 1 udp 2122260223 192.0.2.44 50312 typ host generation 0 network-id 1
a=ice-ufrag:Wd0J
a=ice-pwd:1m9QbT7yC2kV5xH8nR3sL6pZ
a=ice-options:trickle
a=fingerprint:sha-256 3C:1E:5A:9B:04:D7:62:8F:E1:0C:B3:47:96:2A:DE:71:58:C4:0F:93:6B:1D:A2:E5:37:80:FC:49:2B:6E:D0:15
a=setup:actpass
a=mid:2
a=sctp-port:5000
a=max-message-size:262144
)";

// A browser's answer to our offer: it takes the client's part.
inline constexpr std::string_view chromium_answer = R"(v=0
o=- 8329915524178160733 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0
a=extmap-allow-mixed
a=msid-semantic: WMS 0c2f7d1e-93b4-4a6a-b1e8-6d4c2a9f0e57
m=audio 61422 UDP/TLS/RTP/SAVPF 111
c=IN IP4 198.51.100.23
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:3013953624 1 udp 2122260223 192.0.2.77 61422 typ host generation 0 network-id 1 network-cost 50
a=candidate:842163049 1 udp 1686052607 198.51.100.23 61422 typ srflx raddr 192.0.2.77 rport 61422 generation 0 network-id 1 network-cost 50
a=ice-ufrag:Hc4T
a=ice-pwd:Lr8pB2nQ6wE0vY4kS9dF1zXa
a=ice-options:trickle
a=fingerprint:sha-256 D1:7A:0B:5C:E4:93:28:6F:A0:3D:B7:C1:59:E2:84:0F:6A:1B:D3:95:C8:27:4E:F0:1C:A6:3B:89:52:DE:07:B4
a=setup:active
a=mid:0
a=sendrecv
a=msid:0c2f7d1e-93b4-4a6a-b1e8-6d4c2a9f0e57 b6e03a9d-2c71-4f85-9d1a-e8c4b7f2305a
a=rtcp-mux
a=rtpmap:111 opus/48000/2
a=fmtp:111 minptime=10;useinbandfec=1
a=ssrc:1187344252 cname:Jt2wX8aC5nB1mK7q
)";

// The former back end's offer (webrtcbin): no BUNDLE group, rtcp-mux-only,
// libnice's candidates (a TCP pair as gathered on a host with TCP enabled).
inline constexpr std::string_view webrtcbin_offer = R"(v=0
o=- 9115076302469957338 0 IN IP4 0.0.0.0
s=-
t=0 0
a=ice-options:trickle
m=audio 9 UDP/TLS/RTP/SAVPF 111
c=IN IP4 0.0.0.0
a=setup:actpass
a=ice-ufrag:NTfUWWIRamuK6WZLlSXwaht+/Xoygsco
a=ice-pwd:3V5e3bewbpNLko/W670fw2Q8bB3FOeqp
a=rtcp-mux
a=rtcp-rsize
a=sendrecv
a=rtpmap:111 OPUS/48000/2
a=rtcp-fb:111 transport-cc
a=ssrc:855012834 msid:quorbit-r1e-stream webrtctransceiver0
a=ssrc:855012834 cname:user3356877688@host-80808527
a=mid:audio0
a=fingerprint:sha-256 F0:06:45:48:88:79:B0:01:93:CA:CB:D7:A8:A3:4A:22:6E:5C:B4:68:44:6B:47:AC:2E:9A:EB:EE:87:DD:9B:C6
a=rtcp-mux-only
a=candidate:1 1 UDP 2015363327 192.0.2.1 33161 typ host
a=candidate:2 1 TCP 1015021823 192.0.2.1 9 typ host tcptype active
a=candidate:3 1 TCP 1010827519 192.0.2.1 47811 typ host tcptype passive
)";

// The former back end's answer to that offer.
inline constexpr std::string_view webrtcbin_answer = R"(v=0
o=- 9115076302469957338 0 IN IP4 0.0.0.0
s=-
t=0 0
a=ice-options:trickle
m=audio 9 UDP/TLS/RTP/SAVPF 111
c=IN IP4 0.0.0.0
a=ice-ufrag:rmEw0Wg6QQ7+N++5p3y73ntbAbFSTXIk
a=ice-pwd:6JRU+Koj93zt05ZWKfE+wTAWRWwUGXwm
a=rtcp-mux
a=mid:audio0
a=setup:active
a=rtpmap:111 OPUS/48000/2
a=rtcp-fb:111 transport-cc
a=ssrc:3117663575 msid:quorbit-r1e-stream webrtctransceiver1
a=ssrc:3117663575 cname:user2799070891@host-649c1ce0
a=sendrecv
a=fingerprint:sha-256 F0:06:45:48:88:79:B0:01:93:CA:CB:D7:A8:A3:4A:22:6E:5C:B4:68:44:6B:47:AC:2E:9A:EB:EE:87:DD:9B:C6
a=candidate:1 1 UDP 2015363327 192.0.2.1 46471 typ host
)";

// The former back end answering a browser that offered video and a data
// channel besides its audio: every m-line answered.
inline constexpr std::string_view webrtcbin_answer_to_three = R"(v=0
o=- 6094869212786442413 2 IN IP4 0.0.0.0
s=-
t=0 0
m=audio 9 UDP/TLS/RTP/SAVPF 111
c=IN IP4 0.0.0.0
a=ice-ufrag:MxjbdMQD+SCOKiDYVENHjrLe+HJ7Bvq1
a=ice-pwd:US4YAZ6EKM3KLMDflWD9L1WmvaRTwdX5
a=mid:0
a=rtcp-mux
a=setup:active
a=rtpmap:111 OPUS/48000/2
a=rtcp-fb:111 transport-cc
a=fmtp:111 minptime=10;useinbandfec=1
a=ssrc:3740385595 msid:quorbit-r1e-stream webrtctransceiver3
a=ssrc:3740385595 cname:user1953289130@host-14336be0
a=sendrecv
a=fingerprint:sha-256 F0:06:45:48:88:79:B0:01:93:CA:CB:D7:A8:A3:4A:22:6E:5C:B4:68:44:6B:47:AC:2E:9A:EB:EE:87:DD:9B:C6
m=video 9 UDP/TLS/RTP/SAVPF 96
c=IN IP4 0.0.0.0
a=ice-ufrag:MxjbdMQD+SCOKiDYVENHjrLe+HJ7Bvq1
a=ice-pwd:US4YAZ6EKM3KLMDflWD9L1WmvaRTwdX5
a=mid:1
a=rtcp-mux
a=setup:active
a=rtpmap:96 VP8/90000
a=recvonly
a=fingerprint:sha-256 F0:06:45:48:88:79:B0:01:93:CA:CB:D7:A8:A3:4A:22:6E:5C:B4:68:44:6B:47:AC:2E:9A:EB:EE:87:DD:9B:C6
m=application 9 UDP/DTLS/SCTP webrtc-datachannel
c=IN IP4 0.0.0.0
a=ice-ufrag:MxjbdMQD+SCOKiDYVENHjrLe+HJ7Bvq1
a=ice-pwd:US4YAZ6EKM3KLMDflWD9L1WmvaRTwdX5
a=mid:2
a=setup:active
a=sctp-port:5000
a=fingerprint:sha-256 F0:06:45:48:88:79:B0:01:93:CA:CB:D7:A8:A3:4A:22:6E:5C:B4:68:44:6B:47:AC:2E:9A:EB:EE:87:DD:9B:C6
)";

}  // namespace sdp_samples
