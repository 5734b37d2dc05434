#include "voice_identity/keyring.hpp"

#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "voice_identity/base64.hpp"

namespace voice_identity {

namespace {

// Keyring calls can hang on a stuck Secret Service: 25 s, then 2 s of grace
// before timeout kills secret-tool outright.
std::vector<std::string> under_timeout(std::vector<std::string> secret_tool_args) {
  const auto& s = platform::settings();
  std::vector<std::string> argv{s.timeout, "--kill-after=2s", "25s", s.secret_tool};
  argv.insert(argv.end(), secret_tool_args.begin(), secret_tool_args.end());
  return argv;
}

bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

platform::Result<Lookup> SecretToolKeyring::lookup(const std::string& installation_id) {
  const auto& app = platform::settings().keyring_application;
  // Both streams land in wiped buffers: stdout is the secret.
  auto run = platform::run_captured(
      under_timeout({"lookup", "application", app, "installation", installation_id}));
  if (!run) return run.error();
  const platform::ExitStatus status = run->status;
  if (status.exited && status.code == 0) {
    auto seed = base64_decode(trim_ascii_white_space(run->out.view()));
    run->out.clear();
    if (!seed) return seed.error();
    return Lookup(std::move(*seed));
  }
  // secret-tool's way of saying "no such item"; a locked or absent Secret
  // Service also exits 1, but always says why.
  if (status.exited && status.code == 1 && run->out.empty() && run->err.empty()) {
    return Lookup(NotFound{});
  }
  return platform::error(keyring_unavailable_text);
}

platform::Status SecretToolKeyring::store(const std::string& installation_id,
                                          const platform::SecureBuffer& seed) {
  const auto& app = platform::settings().keyring_application;
  // One piece, no line feed: secret-tool stores stdin as it comes. The pipe
  // holds the whole key before the tool starts: if we are killed at any
  // moment, the tool stores all of it or is never started, never an empty or
  // partial key that the next start would refuse.
  platform::SecureBuffer text = base64_encode_secret(seed.data(), seed.size());
  auto child = platform::Child::spawn_with_input(
      under_timeout({"store", std::string("--label=") + keyring_label, "application", app,
                     "installation", installation_id}),
      text.view(), platform::Stream::null, platform::Stream::null);
  text.clear();
  if (!child) return child.error();

  auto status = child->wait();
  if (!status) return status.error();
  if (!status->success()) return platform::error(keyring_store_failed_text);
  return {};
}

}  // namespace voice_identity
