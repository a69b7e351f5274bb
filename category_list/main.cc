// main.cc - category-list: writes the classification library's standard
// categories as the category CSV file that the service falls back on.
//   category-list [-s configuration-string] [-o output-file]
#include "export_categories.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
constexpr size_t kConfigMax = 65536;
char g_config[kConfigMax + 1];
}  // namespace

int main(int argc, char **argv) {
    // Over a file-size limit a write then fails with EFBIG, which is reported and cleaned
    // up like any failed write, instead of the signal ending the tool mid-file.
    signal(SIGXFSZ, SIG_IGN);
    std::string output;
    bool have_output = false;
    int opt;
    while ((opt = getopt(argc, argv, "s:o:")) != -1) {
        if (opt == 'o') {
            output = optarg;
            have_output = true;
        } else if (opt == 's') {
            if (strlen(optarg) > kConfigMax) {
                fprintf(stderr, "Connection string can't be longer than %d\n", static_cast<int>(kConfigMax));
                return STATUS_CONFIG_TOO_LONG;
            }
            fprintf(stderr, "Using: %s\n", optarg);
            snprintf(g_config, sizeof g_config, "%s", optarg);
        }
    }
    if (!have_output) {
        fprintf(stderr, "category-list: no output file given (-o FILE)\n");
        return STATUS_NO_OUTPUT;
    }
    return export_categories(g_config, output.c_str());
}
