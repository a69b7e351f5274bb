/*
 * request_action.h - what the service shares with action modules.
 *
 * An action module (the url-rewrite module, or any other) knows the service only
 * through this header and the c-icap registry "srv_url_category::req_actions":
 * it registers a static request_action there, and the service calls its
 * evaluate with the parsed request line of the current request.  Nothing here
 * needs a link-time symbol of the service, which is why the header lives apart
 * from both plug-ins: each compiles it, neither reaches into the other's folder.
 */
#ifndef COMMON_REQUEST_ACTION_H
#define COMMON_REQUEST_ACTION_H

#include <c_icap/c-icap.h>
#include <c_icap/request.h>

#ifdef __cplusplus
extern "C" {
#endif

#define URL_CATEGORY_ACTIONS_REGISTRY "srv_url_category::req_actions"
#define URL_CATEGORY_FILTERS_REGISTRY "srv_url_category::req_filters"

/* Results of an action's evaluate: -1, or an OR of the bits. */
enum action_status {
    ACTION_ERROR = -1,
    ACTION_FINAL = 1,
    ACTION_BLOCKED = 2,
    ACTION_HEADERS_CHANGED = 4,
    ACTION_URL_REWRITTEN = 8,
};
/* Bits that rule out a 204 answer. */
#define ACTION_CHANGES_MASK (ACTION_BLOCKED | ACTION_HEADERS_CHANGED | ACTION_URL_REWRITTEN)

#define HTTP_HOST_MAX 256     /* characters of host_header and site */
#define HTTP_URL_BUFFER 65536 /* bytes of request_url, terminator included */

/* Method table indexes (0: none of the known names). */
enum http_method {
    HTTP_UNKNOWN = 0,
    HTTP_GET,
    HTTP_POST,
    HTTP_PUT,
    HTTP_HEAD,
    HTTP_CONNECT,
    HTTP_TRACE,
    HTTP_OPTIONS,
    HTTP_DELETE,
};

/* Protocol table indexes (0: a scheme not in the table). */
enum http_protocol { PROTO_NONE = 0, PROTO_HTTP, PROTO_HTTPS, PROTO_FTP };

/* The parsed request line and Host header of one request. */
struct http_request_info {
    int http_major;                      /* -1 when not parsed */
    int http_minor;                      /* -1 when not parsed */
    int method;                          /* enum http_method */
    int port;                            /* port written in the target, 0 when none */
    int protocol;                        /* enum http_protocol */
    int url_from_host;                   /* 1: URL built from the Host header */
    char host_header[HTTP_HOST_MAX + 1]; /* Host value, lower case */
    char site[HTTP_HOST_MAX + 1];        /* host part of the URL, lower case */
    char request_url[HTTP_URL_BUFFER];   /* normalised URL with its scheme */
    int url_length;
    char *url_key; /* in request_url, after "://" (CONNECT: site) */
    char *query;   /* in request_url, after the first "?", or null */
};

struct request_action;
typedef int (*request_action_evaluate_fn)(ci_request_t *req, const struct request_action *action, void *data,
                                          struct http_request_info *info);
typedef void *(*request_action_configure_fn)(const char **argv);
typedef void (*request_action_release_fn)(void *data);

/* An action descriptor: static data of the plug-in that registers it. */
struct request_action {
    const char *name;  /* registry key and the word on Profile lines */
    const char *title; /* "ALLOWED", "BLOCKED", "MATCHED", "REWRITTEN" */
    request_action_evaluate_fn evaluate;
    request_action_configure_fn configure; /* argv: action name first, null-terminated */
    request_action_release_fn release;
};

#ifdef __cplusplus
}
#endif

#endif
