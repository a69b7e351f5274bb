// korvalinkposter: the dynamic address client daemon.
#include "loop.h"

int main(int argc, char** argv) { korvalink::run(argc, argv); }
