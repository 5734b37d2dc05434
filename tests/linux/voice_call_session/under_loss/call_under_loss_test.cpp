// A call while a tenth of all UDP packets is lost on the way: both voices
// still get through, and the receive side conceals the gaps.
#include <gtest/gtest.h>

#include <iostream>

#include "../call_checks.hpp"

namespace call_test {
namespace {

class CallUnderLoss : public TwoDevices {};

TEST_F(CallUnderLoss, BothVoicesGetThroughAndTheGapsAreConcealed) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::size_t ann_from = ann_->speaker().size() + second;
  const std::size_t bob_from = bob_->speaker().size() + second;
  // Whose voice each second carries: concealing a run of lost packets can
  // move a second's strongest frequency by a few tens of hertz (1030 Hz for
  // 1000 Hz seen on a loaded machine); the voices are 440 and 1000 Hz.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("second " + std::to_string(i));
    EXPECT_NEAR(window_at(bob_->speaker(), bob_from + i * second).hz, ann_->tone_hz(), 50);
    EXPECT_NEAR(window_at(ann_->speaker(), ann_from + i * second).hz, bob_->tone_hz(), 50);
  }
  ann_->send(R"({"action":"hangup"})");
  ASSERT_TRUE(ann_->state_where(status_is("Ended"), 15s));
  ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());

  auto ann_records = records_of(*ann_);
  auto bob_records = records_of(*bob_);
  const std::string id = only_call_id(ann_records);
  const json ann_counts = ann_records[id + ".json"]["counters"];
  const json bob_counts = bob_records[id + ".json"]["counters"];
  for (const auto& [name, counts, far_sent] :
       {std::tuple{"Ann", ann_counts, bob_counts["sent"]}, std::tuple{"Bob", bob_counts, ann_counts["sent"]}}) {
    SCOPED_TRACE(name);
    EXPECT_GT(counts["concealed"], 0) << counts;
    EXPECT_GT(counts["received"], 100) << counts;
    const double lost = 1.0 - counts["received"].get<double>() / far_sent.get<double>();
    // The figures, for whoever tunes the media path.
    std::cout << name << " received " << counts["received"] << " of " << far_sent << " sent ("
              << lost * 100 << " % lost), concealed " << counts["concealed"]
              << ", duplicates or late " << counts["duplicates_or_late"] << "\n";
    RecordProperty(std::string(name) + "_lost_percent", std::to_string(lost * 100));
  }
}

}  // namespace
}  // namespace call_test
