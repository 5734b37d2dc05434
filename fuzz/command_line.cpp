// Command lines, as the back end reads standard input: the input bytes go
// through FdLineSource and pump() exactly as in linux_main (framing, UTF-8,
// the 4096-byte limit, the fast path to the worker), then every line handed to
// the dispatcher goes through dispatch(), and every error is written as the
// real error event (platform::emit_error into a memory file).
//
// Side effects: dispatch() runs with a View that is not ready, so the three
// pairing actions are refused before any request is made; the three ringer
// actions ("audio_devices", "save_ringer", "test_ringer") would run wpctl and
// pw-play and sleep, so for them only their decoding (ring_volume) is driven.
//
// Checks: the lines, commands and error reports agree with a model written
// from the protocol's description (README "The protocol"): a line ends at LF,
// one CR before it is dropped, a final line needs no LF; a line that is not
// UTF-8 (reference decoder) ends the input; a line over 4096 bytes is
// refused; answer/hangup/quit/call/mute go to the worker, quit ending input;
// the worker gets a final Quit. The dispatcher's outcome for each line agrees
// with the command table, the sidetone level with its rule, and every error
// event is one line of valid UTF-8 JSON {"event":"error","message":...}
// carrying the message itself whenever that message was valid UTF-8.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "ipc_input/ipc_input.hpp"
#include "linux_main/dispatcher.hpp"
#include "linux_main/ringer_commands.hpp"
#include "pairing/request.hpp"
#include "platform/emit.hpp"
#include "platform/flags.hpp"
#include "platform/json.hpp"
#include "voice_identity/identity.hpp"

namespace {

using platform::json;
namespace vc = voice_call;

// A keyring in memory, as the tests use.
class MemoryKeyring final : public voice_identity::Keyring {
 public:
  platform::Result<voice_identity::Lookup> lookup(const std::string& id) override {
    if (id != id_) return voice_identity::Lookup(voice_identity::NotFound{});
    platform::SecureBuffer secret;
    secret.append(seed_.data(), seed_.size());
    return voice_identity::Lookup(std::move(secret));
  }
  platform::Status store(const std::string& id, const platform::SecureBuffer& seed) override {
    id_ = id;
    seed_.assign(seed.view());
    return {};
  }

 private:
  std::string id_, seed_;
};

struct World {
  voice_identity::Identity identity;
  platform::Runtime runtime{1};
  vc::View view;  // never ready: pairing is refused before any request
  int input_fd = -1;
  int output_fd = -1;
};

World* world = nullptr;

int memory_file(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

void reset(int fd) {
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
}

std::string read_all(int fd) {
  std::string text;
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    FUZZ_CHECK(n >= 0);
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// The expected worker command for a parsed line, from the protocol table.
std::optional<vc::Command> expected_fast_path(const json& value) {
  if (!value.is_object() || !value.contains("action") || !value["action"].is_string()) {
    return std::nullopt;
  }
  const std::string action = value["action"];
  if (action == "answer") return vc::Answer{};
  if (action == "hangup") return vc::Hangup{};
  if (action == "quit") return vc::Quit{};
  if (action == "call") {
    std::string peer;
    if (value.contains("peer") && value["peer"].is_string()) peer = value["peer"];
    return vc::Call{peer};
  }
  if (action == "mute") {
    bool muted = true;
    if (value.contains("muted") && value["muted"].is_boolean()) muted = value["muted"];
    return vc::Mute{muted};
  }
  return std::nullopt;
}

bool same_command(const vc::Command& a, const vc::Command& b) {
  if (a.index() != b.index()) return false;
  if (auto* call = std::get_if<vc::Call>(&a)) return call->peer == std::get<vc::Call>(b).peer;
  if (auto* mute = std::get_if<vc::Mute>(&a)) return mute->muted == std::get<vc::Mute>(b).muted;
  return true;
}

// "A non-negative JSON integer" in the text: digits only, no sign, no
// fraction, no exponent.
std::optional<std::uint64_t> plain_unsigned(const json& value, const char* key) {
  if (!value.contains(key)) return std::nullopt;
  const json& member = value[key];
  if (!member.is_number_unsigned()) return std::nullopt;
  return member.get<std::uint64_t>();
}

struct Model {
  std::vector<std::string> reports;  // pump's error texts, in order
  std::vector<std::string> lines;    // lines for the dispatcher
  std::vector<vc::Command> commands;
};

Model model(std::string_view input) {
  Model m;
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t nl = input.find('\n', pos);
    std::string line(input.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? input.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (!fuzz::reference_valid_utf8(line)) {
      m.reports.push_back(ipc_input::invalid_utf8_text);
      break;
    }
    if (line.size() > 4096) {
      m.reports.push_back(ipc_input::too_long_text);
      continue;
    }
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) {
      m.reports.push_back("<parse error>");
      continue;
    }
    if (auto command = expected_fast_path(value)) {
      const bool quit = std::holds_alternative<vc::Quit>(*command);
      m.commands.push_back(std::move(*command));
      if (quit) break;
      continue;
    }
    m.lines.push_back(std::move(line));
  }
  m.commands.push_back(vc::Quit{});  // sent on the way out, whatever happened
  return m;
}

std::vector<std::string> emitted_errors;

void report(const std::string& message) {
  emitted_errors.push_back(message);
  platform::emit_error(message);
}

// What dispatch() must do with `line`, and then does.
void dispatch_and_check(const std::string& line, vc::CommandSender& sender,
                        vc::CommandReceiver& receiver) {
  const json value = json::parse(line, nullptr, false);
  FUZZ_CHECK(!value.is_discarded());  // the pump only forwards JSON
  std::string action;
  if (value.is_object() && value.contains("action") && value["action"].is_string()) {
    action = value["action"];
  }

  if (action == "audio_devices" || action == "save_ringer" || action == "test_ringer") {
    // Decoding only: "volume" is min(volume, 100) for a non-negative integer, else 70.
    auto volume = plain_unsigned(value, "volume");
    const unsigned expected = volume ? static_cast<unsigned>(std::min<std::uint64_t>(*volume, 100)) : 70;
    FUZZ_CHECK(linux_main::ring_volume(value) == expected);
    return;
  }
  if (action == "create" || action == "preview" || action == "accept") {
    // The request body the pairing actions would send: the three texts or "".
    const json body = pairing::request_body(value);
    for (const char* key : {"name", "code", "peer"}) {
      const bool text = value.contains(key) && value[key].is_string();
      FUZZ_CHECK(body.at(key) == (text ? value[key] : json("")));
    }
    FUZZ_CHECK(body.at("preserve_pending") == true && body.size() == 4);
  }

  platform::SIDETONE.store(255);  // not a level: the sidetone action must write it
  linux_main::DispatchContext context{sender, world->view, world->runtime, world->identity};
  platform::Status done = linux_main::dispatch(line, context);
  if (!done) report(done.message());

  auto next = receiver.try_receive();
  if (action == "decline" || action == "test_mic" || action == "test_speaker") {
    FUZZ_CHECK(done.ok());
    FUZZ_CHECK(std::holds_alternative<vc::Command>(next));
    const vc::Command expected = action == "decline"    ? vc::Command(vc::Decline{})
                                 : action == "test_mic" ? vc::Command(vc::TestMic{})
                                                        : vc::Command(vc::TestSpeaker{});
    FUZZ_CHECK(same_command(std::get<vc::Command>(next), expected));
    return;
  }
  FUZZ_CHECK(std::holds_alternative<platform::Empty>(next));
  if (action == "sidetone") {
    FUZZ_CHECK(done.ok());
    auto level = plain_unsigned(value, "level");
    const unsigned expected = level ? static_cast<unsigned>(std::min<std::uint64_t>(*level, 30)) : 0;
    FUZZ_CHECK(platform::SIDETONE.load() == expected);
    return;
  }
  FUZZ_CHECK(platform::SIDETONE.load() == 255);
  FUZZ_CHECK(!done.ok());
  if (action == "create" || action == "preview" || action == "accept") {
    FUZZ_CHECK(done.message() == pairing::pairing_refused_text);
  } else {
    FUZZ_CHECK(done.message() == linux_main::unknown_command_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto root = fuzz::scratch_dir() / "Quorbit";
  MemoryKeyring keyring;
  auto identity = voice_identity::Identity::prepare(root, keyring);
  if (!identity) {
    std::fprintf(stderr, "identity: %s\n", identity.message().c_str());
    std::abort();
  }
  world = new World{std::move(*identity)};
  world->input_fd = memory_file("command-input");
  world->output_fd = memory_file("event-output");
  platform::set_output_fd(world->output_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  reset(world->input_fd);
  reset(world->output_fd);
  FUZZ_CHECK(::pwrite(world->input_fd, data, size, 0) == static_cast<ssize_t>(size));
  emitted_errors.clear();

  // The reader, as linux_main starts it.
  auto [line_sender, line_receiver] = platform::make_channel<std::string>();
  auto [command_sender, command_receiver] = platform::make_channel<vc::Command>();
  {
    ipc_input::FdLineSource source(world->input_fd);
    ipc_input::pump(source, std::move(line_sender), std::move(command_sender), report);
  }
  const std::vector<std::string> pump_errors = emitted_errors;

  const Model expected = model(input);
  FUZZ_CHECK(pump_errors.size() == expected.reports.size());
  for (std::size_t i = 0; i < pump_errors.size(); ++i) {
    if (expected.reports[i] != "<parse error>") FUZZ_CHECK(pump_errors[i] == expected.reports[i]);
  }
  std::vector<vc::Command> commands;
  for (;;) {
    auto polled = command_receiver.try_receive();
    if (!std::holds_alternative<vc::Command>(polled)) {
      FUZZ_CHECK(std::holds_alternative<platform::Closed>(polled));
      break;
    }
    commands.push_back(std::move(std::get<vc::Command>(polled)));
  }
  FUZZ_CHECK(commands.size() == expected.commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    FUZZ_CHECK(same_command(commands[i], expected.commands[i]));
  }
  std::vector<std::string> lines;
  while (auto line = line_receiver.receive()) lines.push_back(std::move(*line));
  FUZZ_CHECK(lines == expected.lines);

  // The main thread's command loop over those lines.
  auto [sender, receiver] = platform::make_channel<vc::Command>();
  for (const std::string& line : lines) dispatch_and_check(line, sender, receiver);

  // Every error became one event line.
  const std::string output = read_all(world->output_fd);
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t nl = output.find('\n', pos);
    FUZZ_CHECK(nl != std::string::npos);
    const std::string line = output.substr(pos, nl - pos);
    pos = nl + 1;
    FUZZ_CHECK(fuzz::reference_valid_utf8(line));
    const json event = json::parse(line, nullptr, false);
    FUZZ_CHECK(event.is_object() && event.size() == 2 && event.value("event", "") == "error");
    FUZZ_CHECK(event.contains("message") && event["message"].is_string());
    FUZZ_CHECK(count < emitted_errors.size());
    const std::string& message = emitted_errors[count];
    if (fuzz::reference_valid_utf8(message)) FUZZ_CHECK(event["message"] == message);
    FUZZ_CHECK(platform::to_text(event) == line);  // compact, keys in order
    ++count;
  }
  FUZZ_CHECK(count == emitted_errors.size());
  return 0;
}
