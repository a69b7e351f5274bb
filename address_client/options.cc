// parseOptions: pass 1 help and version, pass 2 the mode words, pass 3 the options with values,
// then validation. The help text is formatted before any argument is read, so it always shows
// the built-in defaults.
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "korvalink.h"
#include "push_ip.h"
#include "service_settings.h"

namespace korvalink {

namespace {

// Room for three paths of up to PATH_MAX characters each, plus the fixed text.
char helpText[3 * kPathSetting + 1024];

// Runs before any argument is read, so the paths and levels shown are the built-in defaults;
// snprintf cuts the text to the array.
void formatHelp() {
  std::snprintf(helpText, sizeof helpText,
                "\n"
                "\n"
                "KorvalinkPoster    Version 111213 (%s)\n"
                "\n"
                "   -----------     ----------------------------\n"
                "\n"
                "   debug           don\u00B4t fork, print to stdout\n"
                "   force           another running instance will terminate\n"
                "   offline         go offline and exit\n"
                "\n"
                "   -account=       account\n"
                "   -domain=        domain\n"
                "   -hostname=      use hostname (FQDN) instaed of account and domain\n"
                "   -passwd=        password (should be MD5-encoded)\n"
                "\n"
                "   -FILEpid=       PID-file    default: %s\n"
                "   -FILEalive=     Alive-file  default: %s\n"
                "   -FILElog=       Log-file    default: %s\n"
                "\n"
                "   -UseHeartBeat=  default: %d\n"
                "\n"
                "   -SysLog=        default: %d\n"
                "   -LOGHeartBeat=  default: %d\n"
                "   -LOGownIP=      default: %d\n"
                "   -LOGpushIP=     default: %d\n"
                "   -LOGresolv=     default: %d\n"
                "\n"
                "   -v  version     print version and exit\n"
                "   -h  help        print this help and exit\n"
                "\n"
                "\n",
                kAuthCode, FILEpid, FILEalive, FILElog, UseHeartBeat, SysLog, LOGHeartBeat,
                LOGownIP, LOGpushIP, LOGresolv);
}

[[noreturn]] void printAndExit(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  std::exit(0);
}

// The refusal goes to standard error, yet the status is 0, as for help.
[[noreturn]] void refuse(const char* why) {
  std::fprintf(stderr, "KorvalinkPoster: %s\n", why);
  std::exit(0);
}

// The value starts after the first '=' of the argument. A value of size characters or more ends
// the process instead of being cut: account has 256 bytes, so 255 characters fit and 256 are
// refused.
void copyValue(char* target, size_t size, const char* argument, const char* option) {
  const char* value = std::strchr(argument, '=') + 1;
  if (std::strlen(value) >= size) {
    char why[96];
    std::snprintf(why, sizeof why, "the value of %s is too long", option);
    refuse(why);
  }
  std::strcpy(target, value);
}

// Zeroes the value's characters and then the argument's first character, so the argument reads as
// empty afterwards.
void wipePassword(char* argument) {
  char* value = std::strchr(argument, '=') + 1;
  std::memset(value, 0, std::strlen(value));
  argument[0] = 0;
}

// A prefix up to '=' whose value is copied into target, a buffer of size bytes.
struct TextOption {
  const char* text;
  char* target;
  size_t size;
};

// A whole option text with its value; a match stores value in target.
struct SwitchOption {
  const char* text;
  int8_t* target;
  int8_t value;
};

}  // namespace

void parseOptions(int argc, char** argv) {
  formatHelp();

  // Version and help are found in any position before anything else is read, so they win over
  // every other argument.
  for (int i = 1; i < argc; ++i) {
    if (!strcasecmp(argv[i], "-v") || !strcasecmp(argv[i], "version")) {
      std::printf("\n\n KorvalinkPoster Version %s (%s)\n\n\n", kBuildNumber, kAuthCode);
      std::fflush(stdout);
      std::exit(0);
    }
    if (!strcasecmp(argv[i], "-h") || !strcasecmp(argv[i], "help")) printAndExit(helpText);
  }

  // The mode words match whole arguments without regard to case; debug2 also sets debug and the
  // log path, which a -FILElog= argument in pass 3 still overrides.
  for (int i = 1; i < argc; ++i) {
    if (!strcasecmp(argv[i], "debug")) {
      debug = true;
      SysLog = 2;
    }
    if (!strcasecmp(argv[i], "offline")) offline = true;
    if (!strcasecmp(argv[i], "force")) force = true;
    if (!strcasecmp(argv[i], "debug2")) {
      debug = true;
      LOGpushIP = LOGownIP = LOGresolv = 1;
      SysLog = 3;
      std::strcpy(FILElog, "/var/log/KorvalinkPoster.log");
    }
  }

  const TextOption texts[] = {
      {"-account=", account, sizeof account},       {"-domain=", domain, sizeof domain},
      {"-hostname=", hostname, sizeof hostname},    {"-passwd=", passwd, sizeof passwd},
      {"-FILEpid=", FILEpid, sizeof FILEpid},       {"-FILElog=", FILElog, sizeof FILElog},
      {"-FILEalive=", FILEalive, sizeof FILEalive},
  };
  const SwitchOption switches[] = {
      {"-UseHeartBeat=0", &UseHeartBeat, 0},
      {"-UseHeartBeat=1", &UseHeartBeat, 1},
      {"-SysLog=0", &SysLog, 0},
      {"-SysLog=1", &SysLog, 1},
      {"-SysLog=2", &SysLog, 2},
      {"-LOGHeartBeat=0", &LOGHeartBeat, 0},
      {"-LOGHeartBeat=1", &LOGHeartBeat, 1},
      {"-LOGownIP=0", &LOGownIP, 0},
      {"-LOGownIP=1", &LOGownIP, 1},
      {"-LOGpushIP=0", &LOGpushIP, 0},
      {"-LOGpushIP=1", &LOGpushIP, 1},
      {"-LOGresolv=0", &LOGresolv, 0},
      {"-LOGresolv=1", &LOGresolv, 1},
  };
  // Each table entry is tested against each argument with strstr, so the text may stand anywhere
  // in the argument; when several arguments set one option, the last one wins.
  for (int i = 1; i < argc; ++i) {
    for (const TextOption& option : texts) {
      if (!std::strstr(argv[i], option.text)) continue;
      copyValue(option.target, option.size, argv[i], option.text);
      if (option.target == passwd) wipePassword(argv[i]);
    }
    for (const SwitchOption& option : switches)
      if (std::strstr(argv[i], option.text)) *option.target = option.value;
  }

  // Help is printed unless there is account mode or a hostname of at least 11 characters, a
  // password and both file paths of at least 2 characters, and at most one of offline, force and
  // debug; debug2 sets debug, so debug2 with force counts as two.
  const bool named = accountMode() || std::strlen(hostname) >= 11;
  const int modes = int{offline} + int{force} + int{debug};
  if (!named || std::strlen(passwd) < 2 || std::strlen(FILEpid) < 2 || std::strlen(FILEalive) < 2 ||
      modes > 1)
    printAndExit(helpText);

  // A non-null reason from requestSettingsProblem ends the process through refuse.
  if (const char* why = requestSettingsProblem()) refuse(why);
}

}  // namespace korvalink
