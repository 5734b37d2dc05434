/*
 * Turns the calling thread's OpenSSL error queue into one message, leaving it empty.
 */
#include "voice_call/media/dtls/openssl_error.hpp"

#include <openssl/err.h>

namespace voice_call::dtls {

std::string take_openssl_error(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  // A code without a known reason string still yields its numeric form.
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace voice_call::dtls
