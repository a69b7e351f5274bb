// Output of the client layer: log lines and the echo of reply bodies, and the mask that
// keeps a password out of both. An operation that carries a password opens a
// tal_secret_scope for its duration; every text written while it is open is searched for the
// password in the forms a service could send it back in (as given, as it went out encoded,
// JSON-escaped) and each occurrence is replaced. Writing never throws and never needs a copy
// of the text, so a body of any size can be echoed when memory is short.
#pragma once

#include <string>
#include <vector>

class tal_secret_scope {
 public:
  explicit tal_secret_scope(const char *password) noexcept;
  ~tal_secret_scope();
  tal_secret_scope(const tal_secret_scope &) = delete;
  tal_secret_scope &operator=(const tal_secret_scope &) = delete;

  struct forms {
    std::vector<std::string> texts;
    char mask = '*';
    bool complete = true;  // false: the forms could not be built, so no text is shown
  };

 private:
  forms forms_;
  const forms *outer_;
};

// Writes the reply body and a newline to standard output when use_syslog is zero.
void tal_echo_body(int use_syslog, const char *body) noexcept;
