/*
 * Has espeak-ng speak a text, with sox converting it to 48 kHz mono floats read from a pipe, and
 * scales the result to a wanted speech level. An empty vector means no usable speech came out,
 * which callers have to check. The other two functions lay such lines out on a track of fixed
 * length.
 */
#include "support/spoken.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace test_support {

namespace {

// Single quotes survive the shell; the texts are ours, but keep them safe.
std::string quoted(const std::string& s) {
  std::string out = "'";
  // Closes the quoted string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<float> spoken(const std::string& text, const std::string& voice, double rms_dbfs) {
  // 165 words a minute: an ordinary talker.
  const std::string command = "espeak-ng -v " + quoted(voice) + " -s 165 --stdout " + quoted(text) +
                              " 2>/dev/null | sox -q -t wav - -t raw -r 48000 -e floating-point -b 32 -c 1 - "
                              "2>/dev/null";
  std::vector<float> samples;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return samples;
  float buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, sizeof(float), std::size(buffer), pipe)) > 0) samples.insert(samples.end(), buffer, buffer + n);
  // The shell reports the status of the last command in the pipe, sox; on failure even samples
  // already read are dropped.
  if (pclose(pipe) != 0) samples.clear();
  if (samples.empty()) return samples;
  // The level of what is voiced: 10 ms frames within 40 dB of the loudest.
  constexpr std::size_t frame = 480;
  std::vector<double> frames;
  for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
    double e = 0;
    for (std::size_t i = at; i < at + frame; ++i) e += double{samples[i]} * samples[i];
    frames.push_back(e / frame);
  }
  // A wholly silent result has loudest 0, no frame exceeds it, and an empty vector is returned
  // below before dividing by zero.
  const double loudest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  double sum = 0;
  std::size_t voiced = 0;
  for (double e : frames)
    if (e > loudest * 1e-4) sum += e, ++voiced;
  if (voiced == 0) return {};
  // For -20 dBFS and a voiced mean square of 0.04 this is 0.1 / 0.2 = 0.5.
  const double scale = std::pow(10.0, rms_dbfs / 20) / std::sqrt(sum / static_cast<double>(voiced));
  for (float& v : samples) v = static_cast<float>(v * scale);
  return samples;
}

std::vector<float> with_pauses(const std::vector<std::vector<float>>& parts, double gap_s, std::size_t samples) {
  std::vector<float> out;
  const auto gap = static_cast<std::size_t>(gap_s * 48000);
  for (const auto& part : parts) {
    // The gap precedes each part, the first included: with 0.5 s gaps, two 1 s parts start at 0.5
    // s and 2 s. The final resize pads or cuts to length.
    out.insert(out.end(), gap, 0.0f);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(samples, 0.0f);
  return out;
}

std::vector<float> said_at(const std::vector<float>& line, std::initializer_list<double> starts_s, double length_s,
                           std::size_t samples) {
  std::vector<float> out(samples, 0.0f);
  const auto length = std::min(line.size(), static_cast<std::size_t>(length_s * 48000));
  for (double start_s : starts_s) {
    const auto at = static_cast<std::size_t>(start_s * 48000);
    // A start beyond the end is skipped, as samples - at would wrap. Where repeats overlap, the
    // later one in the list overwrites; they are not mixed.
    if (at < samples)
      std::copy_n(line.begin(), std::min(length, samples - at), out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

}  // namespace test_support
