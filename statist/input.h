// Standard input of statist, one byte at a time from a static buffer.
//
// The buffer is refilled with read(2) after a ppoll(2) that is the only place
// where SIGINT is unblocked while the scan waits for input, so an interrupt
// that arrives just before the wait cannot be lost in it: the pending report
// is printed in the wait and the wait then goes on. A read that fails (a
// directory, EIO) ends the input where it stands and is kept, so that the
// report of what was counted can be followed by the error.
#pragma once

namespace statist {

extern const unsigned char* input_next;
extern const unsigned char* input_end;

// Refills the buffer; the next byte, or -1 at the end of the input. A read
// error ends the input too; input_error() then gives its errno.
int refill_input();
int input_error();

// Bytes ready in the buffer, and taking n of them (n at most that many).
inline long buffered_input() { return input_end - input_next; }
inline const unsigned char* take_buffered_input(int n) {
  const unsigned char* const taken = input_next;
  input_next += n;
  return taken;
}

// The next byte of standard input, or -1 at its end (and from then on).
inline int read_input_byte() {
  if (input_next < input_end) return *input_next++;
  return refill_input();
}

}  // namespace statist
