// Build-time generator of the ring tone "quorbit-ring.oga": a short two-note
// chime (E6 then C6, 260 ms in all, 48 kHz mono) encoded as Ogg Opus.
//
//   make_ring_tone OUTPUT.oga
//
// Each ring may last at most 350 ms, so the chime ends well before that. The
// notes start and end with short fades so the speaker does not click.
#include <opus/opusenc.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int rate_hz = 48000;
constexpr double total_s = 0.260;

struct Note {
  double frequency_hz;
  double start_s;
  double end_s;
};

// A bell-like note: quick rise, exponential decay, a few soft overtones.
double note_sample(const Note& note, double t) {
  if (t < note.start_s || t >= note.end_s) return 0.0;
  const double local = t - note.start_s;
  const double length = note.end_s - note.start_s;
  constexpr double attack_s = 0.004;
  constexpr double release_s = 0.020;
  constexpr double decay_s = 0.110;
  double envelope = std::exp(-local / decay_s);
  if (local < attack_s) envelope *= 0.5 - 0.5 * std::cos(std::numbers::pi * local / attack_s);
  if (length - local < release_s) {
    envelope *= 0.5 - 0.5 * std::cos(std::numbers::pi * (length - local) / release_s);
  }
  const double phase = 2.0 * std::numbers::pi * note.frequency_hz * local;
  const double tone = std::sin(phase) + 0.30 * std::sin(2.0 * phase) + 0.08 * std::sin(3.0 * phase);
  return envelope * tone;
}

std::vector<opus_int16> chime() {
  const Note notes[] = {{1318.51, 0.000, 0.140}, {1046.50, 0.115, total_s}};
  constexpr double level = 0.30;  // leaves headroom where the notes overlap
  const int count = static_cast<int>(total_s * rate_hz);
  std::vector<opus_int16> pcm(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    double x = 0.0;
    for (const auto& note : notes) x += note_sample(note, t);
    pcm[static_cast<std::size_t>(i)] = static_cast<opus_int16>(std::lround(level * x * 32767.0));
  }
  return pcm;
}

int fail(const std::string& what, int code) {
  std::fprintf(stderr, "make_ring_tone: %s: %s\n", what.c_str(), ope_strerror(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ring_tone OUTPUT.oga\n");
    return 2;
  }
  const std::string output = argv[1];
  // Written beside the target and renamed, so a failed run leaves no half file.
  const std::string temporary = output + ".part";

  OggOpusComments* comments = ope_comments_create();
  if (comments == nullptr) return fail("comments", OPE_ALLOC_FAIL);
  ope_comments_add(comments, "TITLE", "Quorbit ring");
  int code = OPE_OK;
  OggOpusEnc* encoder = ope_encoder_create_file(temporary.c_str(), comments, rate_hz, 1, 0, &code);
  ope_comments_destroy(comments);
  if (encoder == nullptr) return fail(temporary, code);

  // A fixed stream serial number keeps the file identical from build to build.
  ope_encoder_ctl(encoder, OPE_SET_SERIALNO(0x51ab17));
  ope_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
  const auto pcm = chime();
  code = ope_encoder_write(encoder, pcm.data(), static_cast<int>(pcm.size()));
  if (code == OPE_OK) code = ope_encoder_drain(encoder);
  ope_encoder_destroy(encoder);
  if (code != OPE_OK) {
    std::remove(temporary.c_str());
    return fail("encoding", code);
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::perror("make_ring_tone: rename");
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
