// Poll results (the "/v2/poll" response object) as the idle worker reads them
// (read_idle_poll, then the request it sends or the stored call it answers)
// and as a running call reads them (read_call_poll, then the answer it
// reads), including the session description texts they carry.
//
// Input: one byte of flags (bit 0: the caller side still reads the answer),
// then the response as JSON text (anything that is not a JSON value is no
// poll result: the transport refuses it before). This device is "install-b",
// its contacts "install-a" and "install-c", the running call "c1".
//
// Checks (call_messages.hpp): the outcome is the one the first call record
// with an active state asks for (ringing for us from a contact: Incoming with
// that record and caller; from anyone else: DeclineStranger; otherwise
// HangupStale, each with the record's "id" as received); a running call
// follows the first record whose "id" is its own (an active state gives
// Active, an answer read only on the caller side; any other state, a missing
// one as "failed", gives Final with the user's sentence); no record gives
// Gone. Every request body and event built from the outcome serialises to
// valid UTF-8, and a description that is read re-serialises to the same value.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/media/session_description.hpp"

namespace {

using platform::json;
namespace vc = voice_call;

const std::string own = "install-b";
const std::vector<std::string> contacts = {"install-a", "install-c"};
const std::string call_id = "c1";

bool active_state(const json& state) {
  return state.is_string() && (state == "ringing" || state == "connecting" || state == "connected");
}

std::string text_member(const json& record, const char* key) {
  if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return "";
  return record[key];
}

json id_member(const json& record) { return record.contains("id") ? record["id"] : json(nullptr); }

void check_text(const json& value) {
  FUZZ_CHECK(fuzz::reference_valid_utf8(platform::to_text(value)));
}

// A description text as the call reads it (the callee the offer, the
// caller the answer).
void check_description(const std::string& text) {
  auto description = vc::parse_description_text(text);
  if (!description) {
    check_text(json{{"status", "Failed: " + description.message()}});
    return;
  }
  FUZZ_CHECK(description->type == "offer" || description->type == "answer");
  const json again = vc::to_json(*description);
  FUZZ_CHECK(again.size() == 2 && again.at("sdp") == description->sdp);
  auto reread = vc::parse_description_text(platform::to_text(again));
  FUZZ_CHECK(reread && *reread == *description);
}

void check_idle(const json& response) {
  const vc::idle::Outcome outcome = vc::read_idle_poll(response, own, contacts);

  // The model: the first record that is an object with an active state.
  const json* first = nullptr;
  if (response.is_object() && response.contains("calls") && response["calls"].is_array()) {
    for (const json& record : response["calls"]) {
      if (record.is_object() && record.contains("state") && active_state(record["state"])) {
        first = &record;
        break;
      }
    }
  }
  if (first == nullptr) {
    FUZZ_CHECK(std::holds_alternative<vc::idle::NoCall>(outcome));
    return;
  }
  const bool for_us = first->contains("recipient") && (*first)["recipient"] == own;
  if (for_us && (*first)["state"] == "ringing") {
    const std::string caller = text_member(*first, "caller");
    if (std::find(contacts.begin(), contacts.end(), caller) != contacts.end()) {
      auto* incoming = std::get_if<vc::idle::Incoming>(&outcome);
      FUZZ_CHECK(incoming != nullptr);
      FUZZ_CHECK(incoming->caller == caller && incoming->record == *first);
      // Answering it: the id, the offer it carries, the answer body.
      const json id = vc::record_id(incoming->record);
      FUZZ_CHECK(id == id_member(*first));
      if (first->contains("offer") && (*first)["offer"].is_string()) {
        check_description((*first)["offer"]);
      }
      check_text(vc::answer_body(id, json{{"sdp", "v=0"}, {"type", "answer"}}));
      check_text(json{{"caller", incoming->caller}, {"event", "state"}});
      return;
    }
    auto* stranger = std::get_if<vc::idle::DeclineStranger>(&outcome);
    FUZZ_CHECK(stranger != nullptr && stranger->id == id_member(*first));
    check_text(vc::call_id_body(stranger->id));
    return;
  }
  auto* stale = std::get_if<vc::idle::HangupStale>(&outcome);
  FUZZ_CHECK(stale != nullptr && stale->id == id_member(*first));
  check_text(vc::call_id_body(stale->id));
}

void check_running(const json& response, bool read_answer) {
  const vc::running::Outcome outcome = vc::read_call_poll(response, call_id, read_answer);

  const json* mine = nullptr;
  if (response.is_object() && response.contains("calls") && response["calls"].is_array()) {
    for (const json& record : response["calls"]) {
      if (record.is_object() && record.contains("id") && record["id"] == call_id) {
        mine = &record;
        break;
      }
    }
  }
  if (mine == nullptr) {
    FUZZ_CHECK(std::holds_alternative<vc::running::Gone>(outcome));
    return;
  }
  const std::string state =
      mine->contains("state") && (*mine)["state"].is_string() ? (*mine)["state"] : "failed";
  if (active_state(state)) {
    auto* active = std::get_if<vc::running::Active>(&outcome);
    FUZZ_CHECK(active != nullptr && active->state == state);
    const bool has_answer = mine->contains("answer") && !(*mine)["answer"].is_null();
    if (!read_answer || !has_answer) {
      FUZZ_CHECK(!active->answer && !active->error);
      return;
    }
    const json& answer = (*mine)["answer"];
    FUZZ_CHECK(active->answer.has_value() != active->error.has_value());
    if (!answer.is_string()) {
      FUZZ_CHECK(active->error == std::string(vc::answer_missing_text));
      return;
    }
    FUZZ_CHECK(active->answer && *active->answer == answer.get<std::string>());
    check_description(*active->answer);
    return;
  }
  auto* final_state = std::get_if<vc::running::Final>(&outcome);
  FUZZ_CHECK(final_state != nullptr && final_state->state == state);
  FUZZ_CHECK(final_state->reason == text_member(*mine, "reason"));
  FUZZ_CHECK(final_state->status == (state == "declined" ? std::string(vc::declined_text)
                                                         : state + ": " + final_state->reason));
  // Shown to the user, and written to the call's result record.
  check_text(json{{"event", "state"}, {"status", final_state->status}});
  check_text(json{{"reason", final_state->reason}, {"state", final_state->state}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool read_answer = (data[0] & 1) != 0;
  const json response = json::parse(data + 1, data + size, nullptr, false);
  if (response.is_discarded()) return 0;
  check_idle(response);
  check_running(response, read_answer);
  return 0;
}
