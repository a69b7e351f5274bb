/*
 * service_log.h - the plug-ins' messages through c-icap's debug logger (the
 * service and the url-rewrite module log alike).
 *
 * A message "logged above level N" is written when c-icap's debug level is
 * greater than N, which is ci_debug_printf(N + 1, ...): c-icap prints at
 * levels up to and with its own.  ci_debug_printf is an unbraced if, so it is
 * wrapped to be safe after an if/else of ours.
 */
#ifndef COMMON_SERVICE_LOG_H
#define COMMON_SERVICE_LOG_H

#include <c_icap/debug.h>

#define log_above(level, ...)                                                                                          \
    do {                                                                                                               \
        ci_debug_printf((level) + 1, __VA_ARGS__);                                                                     \
    } while (0)

#endif
