/*
 * Runs run_send_task to its end on planned frames and inspects what it wrote. SendRun hands the
 * frames out through next_frame, records the packets and, once the task has returned, unpacks them
 * into Sent entries. The logging encoder writes its own number, a silence flag and a frame index
 * as payload, so a test can see who encoded a packet and from what. Test, hooks and task share one
 * Control; hooks change it just before a frame is handed over or in the middle of an encoding.
 * Everything must be arranged before run(), which fills in the results.
 */
#include "voice_call/media/send_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "media_fixtures.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/rtp_packet.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using call_privacy::CapturedFrame;
using call_privacy::Control;
using call_privacy::Word;

// Stands in for Opus: each packet says which encoder made it and whether the
// frame it was given was all zeros. A hook can act in the middle of an
// encoding, as a mute pressed at that moment would.
struct EncoderLog {
  int created = 0;
  std::optional<std::string> refuse_creation_after;  // creations beyond the first fail
  std::optional<std::string> refuse_encoding;
  // Gets the index of the frame being encoded, counted from 0 over all encoders that share this
  // log.
  std::function<void(int frame)> during_encode;
  int frames = 0;
};

class LoggingEncoder final : public FrameEncoder {
 public:
  LoggingEncoder(EncoderLog& log, int id) : log_(log), id_(id) {}
  platform::Result<std::size_t> encode(std::span<const float> frame,
                                       std::span<std::uint8_t> packet) override {
    // A refusal comes before the count, so a failed encoding uses up no frame index.
    if (log_.refuse_encoding) return platform::error(*log_.refuse_encoding);
    // Counted in the shared log and not per encoder, so the indexes run on when the task changes
    // encoders.
    const int index = log_.frames++;
    if (log_.during_encode) log_.during_encode(index);
    packet[0] = static_cast<std::uint8_t>(id_);
    // 1 when every sample is exactly zero; run() reads it back as the silent flag.
    packet[1] = std::all_of(frame.begin(), frame.end(), [](float x) { return x == 0.0f; });
    packet[2] = static_cast<std::uint8_t>(index);
    return std::size_t{3};
  }

 private:
  EncoderLog& log_;
  int id_;
};

// The factory and its encoders hold a reference to the log, which must outlive them. Encoder
// numbers start at 1, because created is raised before it is passed on.
EncoderFactory logging_encoders(EncoderLog& log) {
  return [&log]() -> platform::Result<std::unique_ptr<FrameEncoder>> {
    if (log.created >= 1 && log.refuse_creation_after) return platform::error(*log.refuse_creation_after);
    return std::unique_ptr<FrameEncoder>(new LoggingEncoder(log, ++log.created));
  };
}

// One captured frame as the source hands it out: its samples, and either a
// fixed stamp or the word at the moment it is taken.
struct Planned {
  // The timestamps advance by the same 960 per packet. The tone is not all zeros, so a silent
  // packet means that the task blanked the frame.
  std::vector<float> samples = media_test::tone(440, 0.5f, 960);
  std::optional<Word> stamp;
  std::function<void()> before_take;  // e.g. a mute pressed since it was captured
  std::chrono::milliseconds arrives_after{0};  // the task waits this long for it
};

struct Sent {
  RtpPacket header;
  int encoder = 0;
  bool silent = false;
  int frame = 0;
};

// Owns what one run needs. make_encoder refers to this object's own log and the frame source to
// the object itself, so a SendRun must stay where it was made.
class SendRun {
 public:
  // Pass a control in when hooks or the test change it, so that they act on the same word the task
  // reads.
  explicit SendRun(std::vector<Planned> plan, std::shared_ptr<Control> control = Control::create())
      : control_(std::move(control)), plan_(plan.begin(), plan.end()) {}

  void run(RtpPosition start = {}) {
    auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
    SendTask task{output_, counts_, std::move(errors_tx), control_,
                  [this] { return next_frame(); }, make_encoder, start};
    runtime_.block_on(run_send_task(std::move(task)));
    errors = media_test::drain(errors_rx);
    counts = counts_->snapshot();
    // The checks below rely on the logging encoder's three-byte payload, which real Opus packets
    // need not have.
    if (!logged) return;
    for (const auto& bytes : output_->packets()) {
      auto parsed = parse_rtp(bytes);
      // A failed ASSERT leaves only run(), not the test, and sent then holds just the packets read
      // so far. Check its size before indexing it.
      ASSERT_TRUE(parsed);
      ASSERT_EQ(bytes[0], 0x80);  // version 2; no padding, extension or CSRCs
      ASSERT_EQ(parsed->payload.size(), 3u);
      sent.push_back({*parsed, parsed->payload[0], parsed->payload[1] == 1, parsed->payload[2]});
    }
  }

  Control& control() { return *control_; }

  EncoderLog log;
  EncoderFactory make_encoder = logging_encoders(log);
  bool logged = true;  // packets come from the logging encoder
  std::shared_ptr<media_test::RecordingOutput> output_ =
      std::make_shared<media_test::RecordingOutput>(0xfeedbeef);
  std::vector<Sent> sent;
  std::vector<std::string> errors;
  Counts counts;

 private:
  // The order counts: first the wait, then the hook, then the reading of the control word. A frame
  // without a stamp thus carries the word as the hook left it, while a fixed stamp can be older
  // than the current word. An empty plan yields nullopt, which is how the task learns that capture
  // has closed.
  asio::awaitable<std::optional<CapturedFrame>> next_frame() {
    if (plan_.empty()) co_return std::nullopt;
    Planned next = std::move(plan_.front());
    plan_.pop_front();
    if (next.arrives_after > 0ms) co_await platform::sleep_for(next.arrives_after);
    if (next.before_take) next.before_take();
    co_return CapturedFrame{next.samples, next.stamp.value_or(control_->read())};
  }

  platform::Runtime runtime_{2};
  std::shared_ptr<Control> control_;
  std::shared_ptr<CountsCell> counts_ = std::make_shared<CountsCell>();
  std::deque<Planned> plan_;
};

TEST(SendTask, WritesOneOpusPacketPerFrameWithItsHeader) {
  SendRun run({{}, {}, {}}, Control::create());
  // Real Opus is needed here, as the decoder below must accept the payloads.
  run.make_encoder = OpusFrameEncoder::create;
  run.logged = false;
  run.run();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.counts.sent, 3u);
  const auto packets = run.output_->packets();
  ASSERT_EQ(packets.size(), 3u);
  auto decoder = OpusFrameDecoder::create();
  std::vector<float> out(max_decoded_samples);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i][0], 0x80);  // version 2, no padding, extension or CSRCs
    auto packet = parse_rtp(packets[i]);
    ASSERT_TRUE(packet);
    EXPECT_FALSE(packet->marker);
    EXPECT_EQ(packet->payload_type, 111);
    EXPECT_EQ(packet->sequence, i);
    EXPECT_EQ(packet->timestamp, i * 960);
    EXPECT_EQ(packet->ssrc, 0xfeedbeefu);
    // Each packet must decode to 960 samples, the same step its timestamp takes.
    auto decoded = (*decoder)->decode(packet->payload, out);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, 960u);
  }
}

TEST(SendTask, SequenceAndTimestampWrapAround) {
  SendRun run(std::vector<Planned>(4));
  // Starts two frames short of both limits: 4294967296 - 1920 = 4294965376, and two steps of 960
  // reach 2^32, which is 0 in 32 bits, just as the sequence passes from 65535 to 0.
  run.run(RtpPosition{65534, 4294967296u - 1920});
  ASSERT_EQ(run.sent.size(), 4u);
  const std::uint16_t sequences[] = {65534, 65535, 0, 1};
  const std::uint32_t timestamps[] = {4294965376u, 4294966336u, 0, 960};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.sent[i].header.sequence, sequences[i]);
    EXPECT_EQ(run.sent[i].header.timestamp, timestamps[i]);
  }
}

// A frame keeps its sound only if the control is live and the stamp still matches the current
// word. In these rows a mute and an unmute lead from 0 to 8 and not back to 0, so a frame stamped
// 0 stays silent although the microphone is live again.
TEST(SendTask, SilencesFramesTheControlWordDoesNotAllowOut) {
  const struct {
    const char* name;
    bool muted_at_start;
    std::function<void(Control&)> before_take;
    std::optional<Word> stamp;  // none: the word when taken
    bool silent;
  } cases[] = {
      {"live, stamped with the current word", false, nullptr, std::nullopt, false},
      {"muted", true, nullptr, std::nullopt, true},
      {"captured before a mute, taken after", false, [](Control& c) { c.set_muted(true); },
       Word{0}, true},
      {"captured while muted, taken after the unmute", true,
       [](Control& c) { c.set_muted(false); }, Word{5}, true},
      {"mute and unmute between capture and take", false,
       [](Control& c) {
         c.set_muted(true);
         c.set_muted(false);
       },
       Word{0}, true},
      {"captured after the unmute", true, [](Control& c) { c.set_muted(false); }, Word{8},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh control per row, since the stamps in the table count from a word of 0.
    auto control = Control::create();
    if (c.muted_at_start) control->set_muted(true);
    Planned frame;
    frame.stamp = c.stamp;
    if (c.before_take) frame.before_take = [&c, control] { c.before_take(*control); };
    SendRun run({frame}, control);
    run.run();
    ASSERT_EQ(run.sent.size(), 1u);
    EXPECT_EQ(run.sent[0].silent, c.silent);
    EXPECT_EQ(run.counts.sent, 1u);  // silence is sent too
  }
}

TEST(SendTask, MakesANewEncoderOnlyWhenTheWordChanges) {
  auto control = Control::create();
  std::vector<Planned> plan(7);
  // The hook runs before the frame is stamped, so frame 2 itself is the first one under the new
  // word and already belongs to encoder 2.
  plan[2].before_take = [control] { control->set_muted(true); };
  plan[4].before_take = [control] { control->set_muted(false); };
  plan[6].before_take = [control] {  // toggled twice within one frame time
    control->set_muted(true);
    control->set_muted(false);
  };
  SendRun run(plan, control);
  run.run();
  ASSERT_EQ(run.sent.size(), 7u);
  // The two toggles before frame 6 cost one new encoder, not two. The microphone is live before
  // and after them, so comparing only the muted state would miss the change.
  const int encoders[] = {1, 1, 2, 2, 3, 3, 4};
  const bool silent[] = {false, false, true, true, false, false, false};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.sent[i].encoder, encoders[i]);
    EXPECT_EQ(run.sent[i].silent, silent[i]);
    EXPECT_EQ(run.sent[i].header.sequence, i);  // no jump across mute changes
    EXPECT_EQ(run.sent[i].header.timestamp, i * 960u);
  }
  EXPECT_EQ(run.log.created, 4);
}

TEST(SendTask, DropsThePacketWhenTheWordChangesDuringEncoding) {
  auto control = Control::create();
  SendRun run(std::vector<Planned>(4), control);
  // Fires inside the encoding of frame 1, after that frame was stamped and found live, so only
  // another look at the word before the write can hold the packet back.
  run.log.during_encode = [control](int frame) {
    if (frame == 1) control->set_muted(true);
  };
  run.run();
  ASSERT_EQ(run.sent.size(), 3u);
  EXPECT_EQ(run.counts.sent, 3u);
  // Frame 1 never left; the numbering goes on without a gap.
  EXPECT_EQ(run.sent[0].frame, 0);
  // The dropped encoding used up index 1 but no sequence number: frames 0, 2 and 3 carry sequences
  // 0, 1 and 2.
  EXPECT_EQ(run.sent[1].frame, 2);
  EXPECT_EQ(run.sent[2].frame, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run.sent[i].header.sequence, i);
  // The frame after the change is encoded afresh, as silence.
  EXPECT_EQ(run.sent[1].encoder, 2);
  EXPECT_TRUE(run.sent[1].silent);
  EXPECT_TRUE(run.errors.empty());
}

// A stop and a closed source are both normal ends, so neither puts anything on the error channel.
TEST(SendTask, EndsQuietlyWhenStoppedOrWhenCaptureCloses) {
  {
    SCOPED_TRACE("stopped before the first frame");
    auto control = Control::create();
    control->stop();
    SendRun run(std::vector<Planned>(3), control);
    run.run();
    EXPECT_TRUE(run.sent.empty());
    EXPECT_TRUE(run.errors.empty());
  }
  {
    SCOPED_TRACE("stopped while a frame is encoded: that packet stays home");
    auto control = Control::create();
    SendRun run(std::vector<Planned>(3), control);
    run.log.during_encode = [control](int frame) {
      if (frame == 1) control->stop();
    };
    run.run();
    // Frame 0 had been written before the stop; frame 1 is dropped and frame 2 is not sent.
    ASSERT_EQ(run.sent.size(), 1u);
    EXPECT_EQ(run.counts.sent, 1u);
    EXPECT_TRUE(run.errors.empty());
  }
  {
    SCOPED_TRACE("a frame that keeps the task waiting, then the queue closes");
    std::vector<Planned> plan(3);
    plan[1].arrives_after = 30ms;
    SendRun run(plan);
    run.run();
    EXPECT_EQ(run.sent.size(), 3u);
    EXPECT_TRUE(run.errors.empty());
  }
}

// The first failure ends the task: rows that plan two frames still expect exactly one error, and
// nothing counted as sent.
TEST(SendTask, ReportsFailuresWithItsPrefix) {
  using Plan = std::function<std::vector<Planned>(std::shared_ptr<Control>)>;
  const Plan two_frames = [](std::shared_ptr<Control>) { return std::vector<Planned>(2); };
  const struct {
    const char* name;
    Plan plan;
    // Called between construction and run(), while the factory, the log and the output can still
    // be changed.
    std::function<void(SendRun&)> arrange;
    std::string error;
  } cases[] = {
      {"the encoder cannot be made", two_frames,
       [](SendRun& r) {
         r.make_encoder = []() -> platform::Result<std::unique_ptr<FrameEncoder>> {
           return platform::error("memory allocation failed");
         };
       },
       "Microphone send failed: memory allocation failed"},
      {"the new encoder after a mute cannot be made",
       [](std::shared_ptr<Control> control) {
         // The log refuses only from the second creation on, so this row needs an encoder to exist
         // before the first frame is taken; the mute on that frame then asks for the second one.
         return std::vector<Planned>{{.before_take = [control] { control->set_muted(true); }}};
       },
       [](SendRun& r) { r.log.refuse_creation_after = "invalid argument"; },
       "Microphone send failed: invalid argument"},
      {"encoding fails", two_frames,
       [](SendRun& r) { r.log.refuse_encoding = "internal error"; },
       "Microphone send failed: internal error"},
      {"the track refuses the packet", two_frames,
       [](SendRun& r) { r.output_->fail_with("The audio track is not connected"); },
       "Microphone send failed: The audio track is not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the plan, because the plan's hooks and the run must share it.
    auto control = Control::create();
    SendRun run(c.plan(control), control);
    c.arrange(run);
    run.run();
    EXPECT_EQ(run.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(run.counts.sent, 0u);
  }
}

}  // namespace
}  // namespace voice_call
