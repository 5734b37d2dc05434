/*
 * Turns the recordings into the report's figures and files. The analysis functions take times in
 * seconds, convert them to sample indices with `rate`, and read through two helpers that stop at
 * the end of the recording, so a window reaching past it comes out short or empty. The other
 * functions draw a spectrogram with sox, copy records and write text.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/process.hpp"
#include "support/spectrum.hpp"

namespace demo {

namespace fs = std::filesystem;

namespace {

std::vector<float> scaled(const std::vector<std::int16_t>& samples, std::size_t from,
                          std::size_t count) {
  std::vector<float> out;
  for (std::size_t i = from; i < samples.size() && i < from + count; ++i)
    out.push_back(static_cast<float>(samples[i]) / 32768.0f);
  return out;
}

// Widened to int first, so that -32768 has a magnitude that fits.
int peak_of(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t count) {
  int peak = 0;
  for (std::size_t i = from; i < samples.size() && i < from + count; ++i)
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return peak;
}

}  // namespace

Stretch stretch_at(const std::vector<std::int16_t>& samples, double from_s, double seconds) {
  const auto from = static_cast<std::size_t>(std::max(0.0, from_s) * rate);
  const auto count = static_cast<std::size_t>(seconds * rate);
  const auto window = scaled(samples, from, count);
  Stretch s;
  s.peak = peak_of(samples, from, count);
  // A window cut short by the end of the recording keeps hz at 0, though its peak still counts.
  if (window.size() == count && s.peak > 0) s.hz = test_support::dominant_frequency(window);
  return s;
}

test_support::Continuity clicks_in(const std::vector<std::int16_t>& samples, double from_s,
                                   double to_s, double hz) {
  const auto from = static_cast<std::size_t>(std::max(0.0, from_s) * rate);
  const auto to = static_cast<std::size_t>(std::max(0.0, to_s) * rate);
  // A range that ends before it starts becomes empty; the unsigned subtraction would otherwise
  // wrap.
  return test_support::measure_continuity(scaled(samples, from, to > from ? to - from : 0), hz);
}

Gap longest_gap(const std::vector<std::int16_t>& samples, int quiet) {
  constexpr std::size_t block = rate / 10;
  std::vector<bool> loud;
  // An incomplete block at the end is left out.
  for (std::size_t at = 0; at + block <= samples.size(); at += block)
    loud.push_back(peak_of(samples, at, block) > quiet);
  const auto first = std::find(loud.begin(), loud.end(), true);
  if (first == loud.end()) return {};
  // The base of the reverse iterator lies just past the last loud block, so silence at the end is
  // not a gap.
  const auto last = std::find(loud.rbegin(), loud.rend(), true).base();
  Gap best;
  for (auto it = first; it != last;) {
    if (*it) {
      ++it;
      continue;
    }
    const auto end = std::find(it, last, true);
    const double length = static_cast<double>(end - it) / 10;
    // Blocks quiet, loud, quiet, quiet, loud give start 0.2 and length 0.2. Of equally long gaps
    // the first is kept.
    if (length > best.length_s) best = {static_cast<double>(it - loud.begin()) / 10, length};
    it = end;
  }
  return best;
}

std::string spectrogram(const fs::path& wav, const fs::path& png, const std::string& title,
                        const std::string& caption) {
  // Resampling to 4 kHz limits the picture to 2 kHz.
  auto made = platform::run_captured({"/usr/bin/sox", wav.string(), "-n", "rate", "4k",
                                      "spectrogram", "-x", "1200", "-y", "257", "-z", "90", "-t",
                                      title, "-c", caption, "-o", png.string()});
  if (!made) return "sox could not start: " + made.message();
  if (!made->status.success()) return "sox failed: " + std::string(made->err.view());
  return "";
}

void copy_records(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  std::error_code ec;
  // With `ec`, a directory that cannot be opened yields no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), to / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

}  // namespace demo
