// The call worker's services on the desktop: the keyring, the signaling
// service and the PipeWire tools.
#pragma once

#include <memory>

#include "voice_call/worker.hpp"

namespace linux_main {

std::unique_ptr<voice_call::WorkerServices> desktop_worker_services(
    platform::Runtime& runtime, voice_call::CommandReceiver& receiver);

}  // namespace linux_main
