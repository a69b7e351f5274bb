// Standard input through a static buffer, refilled after a wait in which
// SIGINT is unblocked; reports asked for before or during the wait are
// printed there, so the scan never sits in a read with a report pending.
#include "input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "interrupt.h"

namespace statist {

namespace {
unsigned char input_buffer[1 << 16];
bool input_ended;
int read_error;  // errno of the read that ended the input, 0 at its end
}  // namespace

const unsigned char* input_next = input_buffer;
const unsigned char* input_end = input_buffer;

int refill_input() {
  if (input_ended) return -1;
  ssize_t got = -1;
  while (wait_for_descriptor(STDIN_FILENO, POLLIN)) {
    got = read(STDIN_FILENO, input_buffer, sizeof input_buffer);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (got <= 0) {
    if (got < 0) read_error = errno;
    input_ended = true;
    return -1;
  }
  input_next = input_buffer + 1;
  input_end = input_buffer + got;
  return input_buffer[0];
}

int input_error() { return read_error; }

}  // namespace statist
