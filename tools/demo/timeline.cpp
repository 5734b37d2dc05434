/*
 * Reads the events of all devices in turn, prints each as one line and keeps that line for the
 * report. Every wait goes through read_round, so waiting on one device also keeps the others'
 * events flowing and their last states up to date. wait_state relies on those remembered states to
 * answer for something that has already happened. It all runs on the caller's thread, so events
 * are read only while a wait or pass is running.
 */
#include "timeline.hpp"

#include <cstdio>

namespace demo {

using platform::json;
using namespace std::chrono_literals;

namespace {

// The flags worth reading in a state line, in a fixed order.
std::string flags(const json& state) {
  // A flag that is missing counts as false and is left out.
  std::string text;
  for (const char* name : {"incoming", "active", "muted", "online", "ready", "busy"}) {
    if (state.value(name, false)) text += text.empty() ? name : std::string(" ") + name;
  }
  return text;
}

std::string contact_names(const json& state) {
  std::string text;
  if (auto c = state.find("contacts"); c != state.end() && c->is_object()) {
    for (const auto& [id, name] : c->items()) {
      if (!text.empty()) text += ", ";
      // A contact whose name is not a string is shown by its id.
      text += name.is_string() ? name.get<std::string>() : id;
    }
  }
  return text;
}

}  // namespace

// The devices are not owned and must outlive the timeline. The name column grows to the longest
// name, so that the texts line up.
Timeline::Timeline(std::vector<test_support::CallDevice*> devices) {
  for (auto* d : devices) {
    devices_.push_back({d, std::nullopt});
    name_width_ = std::max(name_width_, d->name().size());
  }
}

double Timeline::seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Timeline::print(const std::string& who, const std::string& text) {
  char head[64];
  // The time is that of printing, not of the event's origin. The head is cut at 63 characters,
  // which leaves ample room for short names.
  std::snprintf(head, sizeof head, "%8.3f  %-*s  ", seconds(), static_cast<int>(name_width_),
                who.c_str());
  lines_.push_back(head + text);
  std::printf("%s\n", lines_.back().c_str());
  std::fflush(stdout);
}

// The empty name leaves the device column blank, which sets the story's steps apart from the
// events.
void Timeline::step(const std::string& text) { print("", "—— " + text); }

void Timeline::note(const test_support::CallDevice& device, const std::string& text) {
  print(device.name(), text);
}

// Besides making the text, this records the device's last state, so it must be called for each
// event that is read. An empty result means that nothing is printed.
std::string Timeline::describe(Seen& seen, const json& event) {
  const std::string name = event.value("event", "");
  if (name == "state") {
    std::string text = "state       \"" + event.value("status", "") + "\"";
    const std::string f = flags(event);
    if (!f.empty()) text += "  [" + f + "]";
    const std::string contacts = contact_names(event);
    // The contacts are shown with the first state and then when they differ from the state before,
    // so last_state may be replaced only after this comparison.
    const bool contacts_changed =
        !seen.last_state || seen.last_state->value("contacts", json::object()) !=
                                event.value("contacts", json::object());
    if (contacts_changed && !contacts.empty()) text += "  contacts: " + contacts;
    seen.last_state = event;
    return text;
  }
  if (name == "diagnostic") {
    // A healthy poll every 600 ms is the idle loop's heartbeat, not news.
    if (event.value("route", "") == "/v2/poll" && event.value("category", "") == "response" &&
        event.value("http_status", json()) == 200)
      return "";
    std::string text = "diagnostic  " + event.value("route", "") + "  " +
                       event.value("category", "");
    if (auto s = event.find("http_status"); s != event.end() && !s->is_null())
      text += " (HTTP " + s->dump() + ")";
    return text;
  }
  if (name == "pair")
    return "pair        " + event.value("action", "") + " → " + event.value("result", json()).dump();
  if (name == "error") return "error       \"" + event.value("message", "") + "\"";
  return name + "  " + event.dump();
}

std::optional<json> Timeline::read_round(test_support::CallDevice* want, const Match* match) {
  for (auto& seen : devices_) {
    // Drain what is already there; wait a little on each device.
    for (auto timeout = 15ms;; timeout = 0ms) {
      // The first read on a device waits up to 15 ms and the following ones not at all, so a round
      // with two idle devices takes about 30 ms and does not spin.
      auto event = seen.device->backend().next_event(timeout);
      if (!event) break;
      // Described before it is matched, so the event that ends a wait is already printed and
      // remembered when the caller gets it.
      const std::string text = describe(seen, *event);
      if (!text.empty()) print(seen.device->name(), text);
      // Later events stay unread for the next wait.
      if (seen.device == want && match && (*match)(*event)) return event;
    }
  }
  return std::nullopt;
}

std::optional<json> Timeline::wait(test_support::CallDevice& device, const Match& match,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The time is checked between rounds, so a wait can run over by one round, and a timeout of zero
  // reads nothing.
  while (Clock::now() < deadline) {
    if (auto event = read_round(&device, &match)) return event;
  }
  return std::nullopt;
}

std::optional<json> Timeline::wait_state(test_support::CallDevice& device, const Match& match,
                                         std::chrono::milliseconds timeout) {
  // A state holds until the next one: it may have arrived while waiting for
  // something else.
  for (const auto& seen : devices_) {
    // A state from before the caller's last command counts too. The condition should therefore be
    // one that did not hold yet when the command was sent, such as "Connected" after answering.
    if (seen.device == &device && seen.last_state && match(*seen.last_state)) return seen.last_state;
  }
  return wait(
      device, [&](const json& e) { return e.value("event", "") == "state" && match(e); }, timeout);
}

void Timeline::pass(std::chrono::milliseconds period) {
  // Without a wanted device nothing matches, so each round empties what both devices have written.
  // Use this and not a plain sleep, or the events would pile up and be printed with late times.
  const auto until = Clock::now() + period;
  while (Clock::now() < until) read_round(nullptr, nullptr);
}

}  // namespace demo
