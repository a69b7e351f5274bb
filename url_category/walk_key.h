/*
 * walk_key.h - the text that the url, full_url and url_simple_check walks cut
 * their keys from.
 *
 * A table entry names a resource, so the walks look the URL up the way the
 * origin server will read it, not the way it was written:
 *
 *   - the host part without its port: table keys cannot hold ":";
 *   - the URL ends at the first raw "#": a fragment is no part of the
 *     resource, and a "?" after it starts no query (but see below);
 *   - the path (up to the query) has "%2F" read as "/", then runs of "/"
 *     taken as one and its dot segments removed (RFC 3986, 5.2.4), so
 *     "//bad", "/./bad", "/x/../bad" and "/x%2f..%2fbad" all give "/bad"
 *     (the request's parse has already decoded "%2e");
 *   - the query is kept as it is.
 *
 * The forwarded request is never changed.  Most URLs need none of this: the
 * key is then the request's own text, ended in place at its length by the
 * walk; only a URL with a port, a run of "/", a dot segment or "%2F" is
 * copied once, into the walk_key.
 *
 * Origin servers (nginx) decode every percent code of a path, so "/a%2Cb" is
 * the page "/a,b".  The parse keeps the codes of reserved characters, and an
 * entry written with the code must still match what it matched, so a key
 * that holds a code of a character a key can hold as it is gets a second
 * spelling, walked after the first: "!$&'()*+,;=@[]" decoded in the path
 * and, in the query, "%2F" read as "/" and "%20" as "+" (in a form both "+"
 * and "%20" are a blank); in both, the codes of bytes outside ASCII, which
 * the parse writes as codes and a table holds as they were typed (the entry
 * "raw.example/über" in UTF-8 holds for "/%C3%BCber" and "/%c3%bcber").  The blank, ":", "?" and "#" stay encoded:
 * decoded, they would end a key or a path.  Only a key that holds such a code pays for it.
 *
 * Not every origin drops a fragment that a proxy forwards (squid passes a raw "#"
 * through): Go's file server keeps the "#" as a byte of the path and then removes the dot
 * segments across it, so "/x#/../secret" is its page "/secret".  So when the walks of a
 * URL with a raw "#" after its host part missed, they walk the same URL with the "#" read
 * as a path byte (the query, if any, begins at the first "?"), and its decoded spelling.
 * A URL without a raw "#" costs nothing more.
 */
#ifndef URL_CATEGORY_WALK_KEY_H
#define URL_CATEGORY_WALK_KEY_H

#include "records.h"

#include <cstddef>
#include <string>

struct walk_key {
    char *text = nullptr;  // the key; its first `length` characters count
    size_t length = 0;
    size_t query = std::string::npos;  // position right after the "?", or npos
    std::string copy;                  // holds text when the request's own could not serve
    size_t shared = 0;                 // a second spelling: characters it has in common with the first
    bool past_fragment = false;        // the URL goes on after the raw "#" that ends this key
};

// The key of the request's URL (from url_key on), as described above; false when
// the request has no URL key.
bool walk_key_build(struct http_request_info *info, walk_key &key);

// The key of the same URL with its raw "#" read as a byte of the path (walk_key.h);
// false when the URL has none after its host part, or has no URL key.
bool walk_key_build_past_hash(struct http_request_info *info, walk_key &key);

// The second spelling of `key`, with the codes origins decode read as their
// characters; false when the key holds none.
bool walk_key_decode(const walk_key &key, walk_key &decoded);

// Length of the host part of a key: up to the first "/" or "?".
size_t walk_key_host_length(const char *key, size_t n);

// Where the port begins in a host part ("host:8080"), or npos.
size_t walk_key_port_start(const char *host, size_t len);

#endif
