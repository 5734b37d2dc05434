// Runs Identity::prepare() under the conditions of start-up (private file
// mask, SIGPIPE ignored) and prints one JSON line: the installation id and
// public key, or the error text. Exit status 0 on success, 1 on failure.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/json.hpp"
#include "voice_identity/identity.hpp"

int main() {
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);
  auto identity = voice_identity::Identity::prepare();
  platform::json line;
  if (identity) {
    const auto& key = identity->public_key();
    line = {{"installation_id", identity->installation_id()},
            {"public_key_b64", voice_identity::base64_encode(key.data(), key.size())}};
  } else {
    line = {{"error", identity.message()}};
  }
  std::printf("%s\n", platform::to_text(line).c_str());
  return identity ? 0 : 1;
}
