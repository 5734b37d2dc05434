// The audio track the other side sends: a stream of events, most of them RTP
// packets, that the receive task reads one at a time.
#pragma once

#include <asio.hpp>
#include <variant>

#include "voice_call/media/rtp_packet.hpp"

namespace voice_call {

struct OtherTrackEvent {};  // anything the track reports that is not an RTP packet
struct TrackEnded {};       // the stream is over; nothing follows

using TrackEvent = std::variant<RtpPacket, OtherTrackEvent, TrackEnded>;

class RemoteTrack {
 public:
  virtual ~RemoteTrack() = default;
  // Waits for the next event, as long as it takes; once TrackEnded has been
  // returned every later call returns it again. Cancellable.
  virtual asio::awaitable<TrackEvent> next_event() = 0;
};

}  // namespace voice_call
