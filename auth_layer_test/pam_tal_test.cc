// pam-tal-test: tests one user name and password for one scope against the local
// authentication service; the exit status is the layer's result.
#include <cstdio>

#include "tal_client.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fputs("Usage: pam_tal_test scope username password\n", stderr);
    return 2;
  }
  return tal_authenticate(0, "localhost", 3132, argv[2], argv[3], argv[1]);
}
