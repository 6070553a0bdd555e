// An HTTP/1.1 request as it arrives on a connection, taken for whole or
// refused with a status and a reason before any thread is given to it: the
// head (request line and headers) up to a bound, then a body framed by
// Content-Length or by chunks, up to another bound. A declared length over
// the bound is refused as soon as the head is in, a chunked body as soon as
// its chunks pass the bound.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarvesk::serve {

struct WireLimits {
  std::size_t maxHeadBytes = 16384;
  std::size_t maxBodyBytes = 65536;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target up to '?'
  std::string query;   // after '?', "" when none
  int minorVersion = 1;  // HTTP/1.minorVersion
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::string body;

  // The value of the first header of this name (any case), "" when none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Whether the client asks to keep the connection open after the answer.
  bool KeepAlive() const;
};

enum class WireState {
  NeedMore,   // not whole yet
  HeadIn,     // the head is whole, the body is not: the client may wait for "100 Continue"
  Whole,      // request holds the request; consumed bytes of the input were its own
  Refused,    // status and reason say why; the connection is closed after the answer
};

struct WireResult {
  WireState state = WireState::NeedMore;
  std::size_t consumed = 0;  // when Whole: the request's bytes, the rest starts the next
  int status = 0;            // when Refused
  std::string reason;        // when Refused
  bool expectsContinue = false;  // when HeadIn: the client sent "Expect: 100-continue"
};

// Reads one request from the start of received (bytes after it are left
// for the next). Pure: the same bytes give the same answer, so the caller
// calls it again as more arrive.
WireResult ReadRequest(const std::string& received, const WireLimits& limits, HttpRequest& request);

// The reason phrase of a status code this server sends.
const char* StatusText(int status);

}  // namespace tarvesk::serve
