// quorbit-signaling-ref: a reference signaling service for tests and local
// demos. It speaks the signed-envelope protocol of the back end over HTTPS
// (cpp-httplib, OpenSSL) and keeps everything in memory.
//
//   quorbit-signaling-ref --cert server.pem --key server.key [--host 127.0.0.1] [--port 0] [--window 300]
//
// When ready it prints {"event":"ready","port":N} on standard output; from
// then on standard input is the operator's control channel (control.hpp), and
// the end of input stops the service.
//
// How the service learns device keys. A device's requests carry only its
// installation id, so the key has to come from elsewhere: the operator
// enrols the pair (installation id, public key), taken for instance from the
// device's Voice/device-binding.json, through the control channel, which no
// device can reach. That enrolment is a claim only. The first request whose
// Ed25519 signature verifies under the claimed key proves that the device
// holds the key; the device is then "known", and its key can never be
// replaced: enrolling a known id again with another key is refused
// ("device_known"), with the same key it changes nothing. Before that proof
// the operator may still correct the claim. Every request is verified
// against the enrolled key before anything in it is believed; then the
// envelope's version (2), its route (equal to the URL path), its timestamp
// (within the window of the service's clock, else "request_time") and its
// nonce (never seen before from this device) are checked.
#include <sodium.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "control.hpp"
#include "server.hpp"
#include "service.hpp"

namespace {

struct Options {
  std::string cert, key, host = "127.0.0.1";
  int port = 0;
  int window_s = 300;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--cert") options.cert = value;
    else if (name == "--key") options.key = value;
    else if (name == "--host") options.host = value;
    else if (name == "--port") options.port = std::atoi(value.c_str());
    else if (name == "--window") options.window_s = std::atoi(value.c_str());
    else return false;
  }
  return argc % 2 == 1 && !options.cert.empty() && !options.key.empty();
}

void say(const platform::json& line) { std::cout << platform::to_text(line) << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: quorbit-signaling-ref --cert FILE --key FILE [--host ADDRESS] [--port N] "
                 "[--window SECONDS]\n";
    return 2;
  }
  // A client that goes away mid-answer must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) {
    std::cerr << "quorbit-signaling-ref: libsodium could not be initialised\n";
    return 1;
  }

  signaling_ref::Service service(options.window_s);
  signaling_ref::Server server(service, options.cert, options.key);
  auto port = server.start(options.host, options.port);
  if (!port) {
    std::cerr << "quorbit-signaling-ref: " << port.message() << "\n";
    return 1;
  }
  say({{"event", "ready"}, {"port", *port}});

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto reply = signaling_ref::control(line, service, server);
    say(reply.line);
    if (reply.quit) break;
  }
  server.stop();
  return 0;
}
