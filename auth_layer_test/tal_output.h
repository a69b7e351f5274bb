// Output of the client layer: log lines and the echo of reply bodies, and the mask that keeps
// a password out of both. An operation that carries a password opens a tal_secret_scope for
// its duration; while it is open, every text that came from outside the program (the reply
// body, the service's error text, the user name as the caller gave it) is masked before it is
// shown (tal_password_mask, tal_mask.h). The layer's own message words are never masked.
#pragma once

#include <string>

#include "tal_mask.h"

class tal_secret_scope {
 public:
  explicit tal_secret_scope(const char *password) noexcept;
  ~tal_secret_scope();
  tal_secret_scope(const tal_secret_scope &) = delete;
  tal_secret_scope &operator=(const tal_secret_scope &) = delete;

 private:
  tal_password_mask mask_;
  const tal_password_mask *outer_;
};

// Outside text as it may be shown now: masked while a secret scope is open, empty when it
// cannot be masked (no mask character, no memory).
std::string tal_outside_text(const char *text) noexcept;

// Writes the reply body, masked, and a newline to standard output when use_syslog is zero.
void tal_echo_body(int use_syslog, const char *body) noexcept;
