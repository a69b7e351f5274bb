// Address validation: CheckIP and the text tests it is built from, and the private-prefix test.
#pragma once

namespace korvalink {

// Returns isIPResult: the text (first 19 characters, trailing newlines removed) when it is a
// valid dotted IPv4 address, else "0.0.0.0". Logs its trace at level 4 through `buffer`.
char* CheckIP(const char* text);

// 1 when the address text begins with one of the private prefixes, else 0.
int isPrivateIP(const char* address);

// 1 when text matches the POSIX extended expression, 0 otherwise or when it does not compile.
int matchRegex(const char* text, const char* pattern);

// Removes every newline at the end of text, in place; a null text is left alone.
void chompNewlines(char* text);

// Copies CheckIP(text) into an address text of kAddrSize bytes.
void copyCheckedIP(char* target, const char* text);

}  // namespace korvalink
