// The demo as a user runs it, then its report checked on its own terms: the
// WAV files read back and analysed here, not the demo's verdict taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "support/spectrum.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::read_wav;

constexpr int rate = 48000;

struct Block {
  int peak = 0;
  double hz = 0;  // the loudest frequency, when the block is not silent
};

// Half-second blocks: their peak and (when audible) their loudest frequency.
std::vector<Block> blocks_of(const std::vector<std::int16_t>& samples) {
  constexpr std::size_t size = rate / 2;
  std::vector<Block> blocks;
  for (std::size_t at = 0; at + size <= samples.size(); at += size) {
    Block b;
    std::vector<float> window;
    for (std::size_t i = at; i < at + size; ++i) {
      b.peak = std::max(b.peak, std::abs(static_cast<int>(samples[i])));
      window.push_back(static_cast<float>(samples[i]) / 32768.0f);
    }
    if (b.peak > 64) b.hz = test_support::dominant_frequency(window);
    blocks.push_back(b);
  }
  return blocks;
}

bool is_png(const fs::path& path) {
  const std::string text = test_support::read_file(path);
  return text.size() > 1000 && text.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

TEST(Demo, TellsTheWholeStoryAndItsReportShowsBothVoicesAndTheMuteGap) {
  test_support::TempDir dir;
  const fs::path report = dir / "report";
  auto run = platform::run_captured({QUORBIT_DEMO, report.string()});
  ASSERT_TRUE(run) << run.message();
  const std::string out(run->out.view());
  ASSERT_TRUE(run->status.success()) << out << std::string(run->err.view());

  // The timeline names every step of the story, in order.
  std::size_t at = 0;
  for (const char* step : {"Ann creates an invitation", "Bob previews", "Ann calls Bob",
                           "Incoming call", "Bob answers", "\"Connected\"", "Ann mutes",
                           "Ann unmutes", "Bob hangs up", "\"Ended\""}) {
    const auto found = out.find(step, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << step;
    if (found != std::string::npos) at = found;
  }

  // What Bob heard: Ann's 440 Hz, a gap of about four seconds, 440 Hz again.
  auto bob = read_wav(report / "bob-heard.wav");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->rate, rate);
  const auto heard = blocks_of(bob->samples);
  auto is_ann = [](const Block& b) { return b.peak > 1000 && std::abs(b.hz - 440) < 15; };
  const auto first = std::find_if(heard.begin(), heard.end(), is_ann);
  ASSERT_NE(first, heard.end()) << "Bob never heard Ann";
  const auto silent = std::find_if(first, heard.end(), [](const Block& b) { return b.peak <= 64; });
  ASSERT_NE(silent, heard.end()) << "no silence in what Bob heard after Ann began";
  const auto back = std::find_if(silent, heard.end(), is_ann);
  ASSERT_NE(back, heard.end()) << "Ann was not heard again after the gap";
  const double gap_s = static_cast<double>(back - silent) / 2;
  EXPECT_GE(gap_s, 3.0);
  EXPECT_LE(gap_s, 5.0);
  EXPECT_GE(std::count_if(first, silent, is_ann), 4) << "less than two seconds of Ann before the gap";
  EXPECT_GE(std::count_if(back, heard.end(), is_ann), 4) << "less than two seconds of Ann after it";

  // What Ann heard: Bob's 880 Hz, and never her own tone.
  auto ann = read_wav(report / "ann-heard.wav");
  ASSERT_TRUE(ann);
  const auto ann_blocks = blocks_of(ann->samples);
  EXPECT_GE(std::count_if(ann_blocks.begin(), ann_blocks.end(),
                          [](const Block& b) { return b.peak > 1000 && std::abs(b.hz - 880) < 15; }),
            16)
      << "less than eight seconds of Bob";
  EXPECT_EQ(std::count_if(ann_blocks.begin(), ann_blocks.end(),
                          [](const Block& b) { return b.peak > 64 && std::abs(b.hz - 440) < 15; }),
            0);

  EXPECT_TRUE(is_png(report / "ann-heard.png"));
  EXPECT_TRUE(is_png(report / "bob-heard.png"));

  // The figures and both devices' records of the one call.
  const json figures = json::parse(test_support::read_file(report / "figures.json"));
  const std::string call_id = figures.value("call_id", "");
  ASSERT_FALSE(call_id.empty());
  EXPECT_GT(figures["answer_to_connected_ms"].value("bob", 0), 0);
  EXPECT_GT(figures["ann"]["counters"].value("received", 0), 100);
  EXPECT_GT(figures["bob"]["counters"].value("received", 0), 100);
  // Clicks are counted over the other's tone: about 11 s of it for Ann (after
  // a second of settling), and for Bob the same less Ann's 4 s of mute. The
  // least asked is what the checks above ask of each voice, less that second.
  for (auto [who, least_s] : {std::pair{"ann", 7.0}, std::pair{"bob", 3.0}}) {
    SCOPED_TRACE(who);
    const json clicks = figures[who].value("heard_clicks", json::object());
    EXPECT_GE(clicks.value("tone_seconds", 0.0), least_s) << clicks;
    EXPECT_LE(clicks.value("tone_seconds", 0.0),
              clicks.value("to_s", 0.0) - clicks.value("from_s", 0.0))
        << clicks;
    EXPECT_TRUE(clicks["per_minute"].is_number()) << clicks;
  }
  for (const char* who : {"ann", "bob"}) {
    const fs::path records = report / (std::string(who) + "-diagnostics");
    EXPECT_TRUE(fs::exists(records / (call_id + "-exit.json"))) << who;
    EXPECT_TRUE(fs::exists(records / (call_id + ".json"))) << who;
  }
  EXPECT_TRUE(fs::exists(report / "ann-diagnostics" / (call_id + "-result.json")));
  EXPECT_NE(test_support::read_file(report / "timeline.txt").find("Bob hangs up"), std::string::npos);
}

}  // namespace
