// OpenSSL's queue of errors as one line of text, for the failures we report.
#pragma once

#include <string>

namespace voice_call::dtls {

// The reason of the oldest queued error ("certificate verify failed"), or
// `fallback` when the queue is empty; the queue is emptied either way.
std::string take_openssl_error(const std::string& fallback);

}  // namespace voice_call::dtls
