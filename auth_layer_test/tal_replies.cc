// Reply handlers: a top-level member "exception", found without regard to case, is a
// refusal carrying the service's error text; any other JSON value is a success. The user
// name and the error text come from outside and are shown masked.
#include <cjson/cJSON.h>

#include <string>

#include "tal_client.h"
#include "tal_output.h"

namespace {

struct reply_messages {
  const char *error;    // user name, error text
  const char *success;  // user name
};

int judge_reply(int use_syslog, const char *user, const cJSON *reply, const reply_messages &m) {
  const cJSON *exception = cJSON_GetObjectItem(reply, "exception");
  const std::string shown_user = tal_outside_text(user);
  if (!exception) {
    tal_log(use_syslog, 6, m.success, shown_user.c_str());
    return TAL_SUCCESS;
  }
  const bool has_text = cJSON_IsString(exception) && exception->valuestring;
  const std::string shown_error = has_text ? tal_outside_text(exception->valuestring) : "unknown error";
  tal_log(use_syslog, 3, m.error, shown_user.c_str(), shown_error.c_str());
  return TAL_REFUSED;
}

}  // namespace

int authenticate_reply(int use_syslog, const char *user, const cJSON *reply) {
  return judge_reply(use_syslog, user, reply, {"user %s login error: %s", "user %s login success"});
}

int open_session_reply(int use_syslog, const char *user, const cJSON *reply) {
  return judge_reply(use_syslog, user, reply, {"error opening session for %s: %s", "session opened for %s"});
}

int close_session_reply(int use_syslog, const char *user, const cJSON *reply) {
  return judge_reply(use_syslog, user, reply, {"error closing session for %s: %s", "session closed for %s"});
}
