#pragma once
// GET /relay?u=<address>: the bytes of an http, https or ftp address passed
// through libcurl, so that a video element can play (and seek in) what it
// cannot read itself: ftp files, and servers that ignore Range.
#include <httplib.h>

#include <string>

namespace lzsite {

// Only these schemes are relayed (redirects included).
bool RelayableAddress(const std::string& address);

// Answers the request: the upstream status, type and length, with the
// request's Range passed on (ftp: resumed at the offset). When the upstream
// ignores the Range, the bytes before it are skipped here and the answer is
// still 206. Memory per relay is bounded; a stalled upstream ends the
// response.
void Relay(const httplib::Request& req, httplib::Response& res, const std::string& address);

}  // namespace lzsite
