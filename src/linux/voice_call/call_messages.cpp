/*
 * Builds the JSON bodies of the call requests and turns a poll response into one typed outcome,
 * for a worker with no call or for a running one. Both poll readers walk the same list of records
 * and stop at the first that decides. In those records a missing or wrongly typed member raises no
 * error: it becomes null, empty text, a skipped record or a failed state.
 */
#include "voice_call/call_messages.hpp"

#include <algorithm>

namespace voice_call {

json call_body(const std::string& recipient, const json& offer) {
  return json{{"recipient", recipient}, {"offer", offer}};
}

json answer_body(const json& call_id, const json& answer) {
  return json{{"call_id", call_id}, {"answer", answer}};
}

json call_id_body(const json& call_id) { return json{{"call_id", call_id}}; }

platform::Result<std::string> read_call_id(const json& response) {
  auto id = response.find("call_id");
  if (!response.is_object() || id == response.end() || !id->is_string()) {
    return platform::error(call_id_missing_text);
  }
  return id->get<std::string>();
}

std::string text_of(const json& record, const char* member) {
  if (!record.is_object()) return "";
  auto it = record.find(member);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

bool is_active_state(const json& state) {
  return state.is_string() &&
         (state == "ringing" || state == "connecting" || state == "connected");
}

namespace {
const json& calls_of(const json& response) {
  // Static because a reference is returned: an array local to the call would be gone before the
  // caller's loop reads it.
  static const json none = json::array();
  if (!response.is_object()) return none;
  auto calls = response.find("calls");
  return calls != response.end() && calls->is_array() ? *calls : none;
}

}  // namespace

json record_id(const json& record) {
  auto id = record.is_object() ? record.find("id") : record.end();
  return record.is_object() && id != record.end() ? *id : json(nullptr);
}

idle::Outcome read_idle_poll(const json& response, const std::string& own_installation_id,
                             const std::vector<std::string>& contacts) {
  for (const json& record : calls_of(response)) {
    if (!record.is_object()) continue;
    auto state = record.find("state");
    // The first active record decides the whole poll. With an ended c1, a connecting c2 and a
    // ringing c3, c1 is skipped, c2 gives HangupStale and c3 is not looked at this time.
    if (state == record.end() || !is_active_state(*state)) continue;
    auto recipient = record.find("recipient");
    const bool for_us = recipient != record.end() && recipient->is_string() &&
                        *recipient == own_installation_id;
    if (for_us && *state == "ringing") {
      std::string caller = text_of(record, "caller");
      if (std::find(contacts.begin(), contacts.end(), caller) != contacts.end()) {
        return idle::Incoming{record, caller};
      }
      return idle::DeclineStranger{record_id(record)};
    }
    return idle::HangupStale{record_id(record)};
  }
  return idle::NoCall{};
}

running::Outcome read_call_poll(const json& response, const std::string& call_id,
                                bool read_answer) {
  for (const json& record : calls_of(response)) {
    if (!record.is_object()) continue;
    auto id = record.find("id");
    if (id == record.end() || !id->is_string() || *id != call_id) continue;

    auto state_it = record.find("state");
    // A record without a readable state counts as failed, so the call ends rather than staying
    // active on unknown ground.
    const std::string state =
        state_it != record.end() && state_it->is_string() ? state_it->get<std::string>() : "failed";
    if (is_active_state(json(state))) {
      running::Active active{state, std::nullopt, std::nullopt};
      auto answer = record.find("answer");
      // A null answer means none has come yet and sets neither field; a value that is present but
      // not a string sets the error.
      if (read_answer && answer != record.end() && !answer->is_null()) {
        if (answer->is_string()) active.answer = answer->get<std::string>();
        else active.error = answer_missing_text;
      }
      return active;
    }
    std::string reason = text_of(record, "reason");
    // Put together before the next line moves the reason away. State "ended" with reason "timeout"
    // reads "ended: timeout".
    std::string status = state == "declined" ? declined_text : state + ": " + reason;
    return running::Final{state, std::move(reason), std::move(status)};
  }
  return running::Gone{};
}

}  // namespace voice_call
