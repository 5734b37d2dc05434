/*
 * Checks how raw capture bytes become levels and how levels become the text shown to the user.
 * Levels::add turns bytes into a sample count, a peak and a sum of squares, carrying an odd byte
 * over to the next call. report() words those figures as a verdict, and microphone_status first
 * rules out failed, incomplete or misaligned captures. Samples are scaled by 32768, so magnitudes
 * run from 0 to 1.
 */
#include "microphone_test/levels.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "microphone_test/microphone_test.hpp"

namespace {

using microphone_test::Levels;

// Going through int16_t and then uint16_t gives the two's complement bits, so -32768 becomes
// 0x8000 and is stored as 00 80. Values outside the 16-bit range would not survive the cast.
std::vector<unsigned char> samples_le(const std::vector<int>& values) {
  std::vector<unsigned char> bytes;
  for (int v : values) {
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return bytes;
}

Levels measured(const std::vector<unsigned char>& bytes) {
  Levels levels;
  // For an empty vector data() may be null, so add has to accept a null pointer with a size of 0.
  levels.add(bytes.data(), bytes.size());
  return levels;
}

TEST(Levels, DecodesSigned16BitLittleEndian) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::uint64_t samples;
    double peak;
    double sum_squares;
  };
  // In "low byte first" the samples are 0x4000 and 0xC000, that is 0.5 and -0.5. The peak takes
  // the magnitude, and the squares add up to 0.25 + 0.25 = 0.5.
  const Case cases[] = {
      {"the most negative sample has magnitude 1.0", {0x00, 0x80}, 1, 1.0, 1.0},
      {"the most positive one 32767/32768", {0xFF, 0x7F}, 1, 32767 / 32768.0,
       (32767 / 32768.0) * (32767 / 32768.0)},
      {"low byte first", {0x00, 0x40, 0x00, 0xC0}, 2, 0.5, 0.5},
      {"-1", {0xFF, 0xFF}, 1, 1 / 32768.0, 1 / (32768.0 * 32768.0)},
      {"silence", {0, 0, 0, 0, 0, 0}, 3, 0.0, 0.0},
      {"nothing", {}, 0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto levels = measured(c.bytes);
    EXPECT_EQ(levels.samples, c.samples);
    EXPECT_DOUBLE_EQ(levels.peak, c.peak);
    EXPECT_DOUBLE_EQ(levels.sum_squares, c.sum_squares);
    EXPECT_FALSE(levels.partial_sample);
  }
}

TEST(Levels, KeepsASampleSplitAcrossReads) {
  const std::vector<unsigned char> bytes = samples_le({100, -32768, 7});
  // Tries each cut from 0 to 6, both ends included, so one of the two calls may get no bytes. An
  // odd cut leaves half a sample pending; after a cut at 3, the 00 and 80 of -32768 arrive in
  // different calls and must still give a peak of 1.0.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    Levels levels;
    levels.add(bytes.data(), cut);
    EXPECT_EQ(levels.partial_sample, cut % 2 == 1);
    levels.add(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(levels.samples, 3u);
    EXPECT_DOUBLE_EQ(levels.peak, 1.0);
    EXPECT_FALSE(levels.partial_sample);
  }
  Levels one_by_one;
  // Here each sample is split, so the pending byte is stored and used up three times in a row.
  for (unsigned char b : bytes) one_by_one.add(&b, 1);
  EXPECT_EQ(one_by_one.samples, 3u);
  EXPECT_DOUBLE_EQ(one_by_one.peak, 1.0);
}

TEST(Levels, ReportsTheVerdictWithThreeDecimals) {
  struct Case {
    const char* what;
    std::vector<int> values;  // repeated to fill 240000 samples
    std::string report;
  };
  // The threshold lies between 32/32768 (0.098%) and 33/32768 (0.101%). With one loud sample in
  // four, the RMS is half the peak: sqrt(1/4) * 0.098% = 0.049%. The -33 shows that a negative
  // sample counts by its magnitude.
  const Case cases[] = {
      {"all zero: silence", {0},
       "Silence or very low microphone level. Check mute and Ubuntu input selection. Peak 0.000%, "
       "RMS 0.000%; 240000 samples. No audio was saved or sent."},
      {"loudest 32/32768 is below the threshold", {32, 0, 0, 0},
       "Silence or very low microphone level. Check mute and Ubuntu input selection. Peak 0.098%, "
       "RMS 0.049%; 240000 samples. No audio was saved or sent."},
      {"loudest 33/32768 is above it", {-33, 0, 0, 0},
       "Microphone signal detected. Peak 0.101%, RMS 0.050%; 240000 samples. No audio was saved or "
       "sent."},
      {"a half-scale square wave", {16384, -16384},
       "Microphone signal detected. Peak 50.000%, RMS 50.000%; 240000 samples. No audio was saved "
       "or sent."},
      {"full scale", {-32768},
       "Microphone signal detected. Peak 100.000%, RMS 100.000%; 240000 samples. No audio was "
       "saved or sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pattern lengths 1, 2 and 4 divide 240000, so the loop ends on exactly that count. A
    // length that does not would overshoot and change the reported number.
    std::vector<int> values;
    while (values.size() < 240000) values.insert(values.end(), c.values.begin(), c.values.end());
    auto report = measured(samples_le(values)).report();
    ASSERT_TRUE(report.ok()) << report.message();
    EXPECT_EQ(*report, c.report);
  }
}

TEST(MicrophoneStatus, JudgesTheMeasurement) {
  // Sets the fields directly, without decoding any bytes. The mean square is 0.0625 for a non-zero
  // count, so the RMS is 0.25, the same as the peak.
  auto levels_of = [](std::uint64_t samples, bool partial) {
    Levels levels;
    levels.samples = samples;
    levels.peak = 0.25;
    levels.sum_squares = 0.0625 * static_cast<double>(samples);
    levels.partial_sample = partial;
    return platform::Result<Levels>(levels);
  };
  struct Case {
    const char* what;
    platform::Result<Levels> measured;
    std::string status;
  };
  // The count is judged before the leftover byte: 240001 samples with a partial one give the count
  // message. The partial-sample message appears only when the count is exactly 240000. Zero
  // samples also stop at the count, before an RMS would divide by it.
  const Case cases[] = {
      {"a failed measurement", platform::error("Microphone capture timed out; capture was stopped."),
       "Microphone test failed: Microphone capture timed out; capture was stopped."},
      {"too few samples", levels_of(239999, false),
       "Microphone test failed: Incomplete microphone capture: 239999 of 240000 samples. Check the "
       "headset connection."},
      {"too many samples", levels_of(240001, true),
       "Microphone test failed: Incomplete microphone capture: 240001 of 240000 samples. Check the "
       "headset connection."},
      {"none at all", levels_of(0, false),
       "Microphone test failed: Incomplete microphone capture: 0 of 240000 samples. Check the "
       "headset connection."},
      {"a byte left over", levels_of(240000, true),
       "Microphone test failed: Microphone returned an incomplete audio sample."},
      {"complete", levels_of(240000, false),
       "Microphone signal detected. Peak 25.000%, RMS 25.000%; 240000 samples. No audio was saved "
       "or sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(microphone_test::microphone_status(c.measured), c.status);
  }
}

}  // namespace
