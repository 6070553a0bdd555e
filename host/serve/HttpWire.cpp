/*
 * Turns the bytes received so far on a connection into a parsed request, a wait for more, or a
 * refusal with its status. ReadRequest finds the end of the head, has ParseHead split it into
 * request line and headers, then frames the body with DecodeChunks or ParseLength. Nothing is
 * remembered between calls: parsing starts again from the first byte each time, so the caller must
 * keep the whole input until a result is Whole and then drop the consumed bytes. The request's
 * fields can be partly filled after any other result and mean something only when it is Whole.
 */
#include "HttpWire.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tarvesk::serve {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// An empty string is no token; ParseHead relies on this to refuse a header line without a colon.
bool IsToken(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return IsTokenChar(c); });
}

// A header value holds no control character but the tab.
bool IsFieldValue(const std::string& s) {
  // Bytes from 0x80 up pass, and so does an empty value.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });
}

WireResult Refuse(int status, std::string reason) {
  WireResult r;
  r.state = WireState::Refused;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// Parses the request line and the header lines of head (without its blank
// line); fills request, or returns the refusal.
bool ParseHead(const std::string& head, HttpRequest& request, WireResult& refusal) {
  // With no header lines there is no CRLF here: lineEnd is npos, line becomes all of head, and the
  // header loop below does not run.
  std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  // The test for npos matters: npos + 1 wraps to 0 and would search the line from its start again.
  const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted, so neither a doubled space nor a space inside the target gets
  // through.
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
    refusal = Refuse(400, "the request line must be METHOD TARGET HTTP/1.1");
    return false;
  }
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (!IsToken(request.method) || request.target.empty() || request.target[0] != '/' ||
      !std::all_of(request.target.begin(), request.target.end(),
                   [](unsigned char c) { return c > 0x20 && c != 0x7f; })) {
    refusal = Refuse(400, "the request line must be METHOD TARGET HTTP/1.1, with a target that starts with /");
    return false;
  }
  // The comparison is exact: "HTTP/1.2" or "HTTP/2" falls to the 505 below, "http/1.1" to the 400.
  if (version == "HTTP/1.1") {
    request.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    request.minorVersion = 0;
  } else if (version.rfind("HTTP/", 0) == 0) {
    refusal = Refuse(505, "this server speaks HTTP/1.1 (and 1.0)");
    return false;
  } else {
    refusal = Refuse(400, "the request line must end with the protocol version, HTTP/1.1");
    return false;
  }
  // Only the first '?' divides: "/a?b=1?c" gives path "/a" and query "b=1?c".
  const std::size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);

  // The caller may pass the same request again as more bytes arrive; without this its headers
  // would pile up twice.
  request.headers.clear();
  // On entry to each turn lineEnd is the CRLF before the next field; the last field has none after
  // it, which ends the loop.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string field = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (!field.empty() && (field[0] == ' ' || field[0] == '\t')) {
      refusal = Refuse(400, "a header line continues the one before it (line folding is not accepted)");
      return false;
    }
    const std::size_t colon = field.find(':');
    // A missing colon becomes an empty name, refused just below, so colon + 1 is never computed
    // from npos. "Host : x" is refused too, as a space is no token character.
    const std::string name = colon == std::string::npos ? "" : field.substr(0, colon);
    if (!IsToken(name)) {
      refusal = Refuse(400, "every header line must be Name: value");
      return false;
    }
    const std::string value = Trim(field.substr(colon + 1));
    if (!IsFieldValue(value)) {
      refusal = Refuse(400, fmt::format("the header {} holds a control character", name.substr(0, 64)));
      return false;
    }
    request.headers.emplace_back(Lower(name), value);
  }
  return true;
}

// A length of decimal digits only; false when it is none or too long to be real.
bool ParseLength(const std::string& text, std::size_t& length) {
  // Eighteen digits stay below 2^63, so the multiplication below cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 18) return false;
  length = 0;
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// Bad and TooLarge are kept apart because ReadRequest answers them differently, with 400 and 413.
enum class ChunkState { NeedMore, Done, Bad, TooLarge };

// Decodes the chunked body that starts at `at`; on Done, end is the offset
// just past its last CRLF (after any trailer lines, which are dropped).
ChunkState DecodeChunks(const std::string& in, std::size_t at, std::size_t maxBody, std::string& body,
                        std::size_t& end, std::string& why) {
  body.clear();
  while (true) {
    const std::size_t lineEnd = in.find("\r\n", at);
    if (lineEnd == std::string::npos) {
      // A size line longer than any sound one is no size line.
      if (in.size() - at > 1024) {
        why = "a chunk's size line is too long";
        return ChunkState::Bad;
      }
      return ChunkState::NeedMore;
    }
    std::string sizeText = in.substr(at, lineEnd - at);
    // A chunk extension is cut off at the ';': "1a;x=y" leaves "1a", a chunk of 26 bytes.
    sizeText = Trim(sizeText.substr(0, sizeText.find(';')));
    // Fifteen hexadecimal digits stay below 2^60, so stoull cannot throw and the sums with size
    // below do not wrap in 64 bits.
    if (sizeText.empty() || sizeText.size() > 15 ||
        !std::all_of(sizeText.begin(), sizeText.end(), [](unsigned char c) { return std::isxdigit(c); })) {
      why = "a chunk's size is not a hexadecimal number";
      return ChunkState::Bad;
    }
    const std::size_t size = std::stoull(sizeText, nullptr, 16);
    // Judged by the declared size, before the chunk's data has to be there.
    if (body.size() + size > maxBody) return ChunkState::TooLarge;
    at = lineEnd + 2;
    if (size == 0) {
      // Trailer lines up to the blank line.
      while (true) {
        const std::size_t t = in.find("\r\n", at);
        if (t == std::string::npos) return in.size() - at > 8192 ? ChunkState::Bad : ChunkState::NeedMore;
        // An empty line ends the body; without trailers, as in "0\r\n\r\n", it is found at once.
        if (t == at) {
          end = t + 2;
          return ChunkState::Done;
        }
        at = t + 2;
      }
    }
    // The 2 is the CRLF after the data. For "5\r\nhello\r\n" at offset 0, at is 3 here, 10 bytes
    // are needed, and the next size line starts at 10.
    if (in.size() < at + size + 2) return ChunkState::NeedMore;
    if (in.compare(at + size, 2, "\r\n") != 0) {
      why = "a chunk does not end where its size says";
      return ChunkState::Bad;
    }
    body.append(in, at, size);
    at += size + 2;
  }
}

}  // namespace

// An absent header and an empty one both give ""; HasHeader tells them apart.
std::string HttpRequest::Header(const std::string& name) const {
  const std::string key = Lower(name);
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return "";
}

bool HttpRequest::HasHeader(const std::string& name) const {
  const std::string key = Lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; });
}

// The commas put around the list let an option match only as a whole: "Keep-Alive, Upgrade"
// becomes ",keep-alive,upgrade,". "close" wins over everything else; otherwise HTTP/1.1 stays open
// by default and HTTP/1.0 only on request.
bool HttpRequest::KeepAlive() const {
  std::string options = "," + Lower(Header("Connection")) + ",";
  options.erase(std::remove_if(options.begin(), options.end(), [](char c) { return c == ' ' || c == '\t'; }),
                options.end());
  if (options.find(",close,") != std::string::npos) return false;
  return minorVersion >= 1 || options.find(",keep-alive,") != std::string::npos;
}

WireResult ReadRequest(const std::string& received, const WireLimits& limits, HttpRequest& request) {
  // Blank lines before a request line are passed over.
  std::size_t start = 0;
  while (received.compare(start, 2, "\r\n") == 0) start += 2;
  const std::size_t headEnd = received.find("\r\n\r\n", start);
  // An unfinished head that already fills the limit is refused, since it needs at least one more
  // byte. A finished one may be exactly as long as the limit, its closing blank line counted.
  const bool tooLong = headEnd == std::string::npos ? received.size() - start >= limits.maxHeadBytes
                                                    : headEnd + 4 - start > limits.maxHeadBytes;
  if (tooLong) {
    return Refuse(431, fmt::format("the request's head (its request line and headers) is longer than {} bytes; "
                                   "cookies for this address may have grown too large",
                                   limits.maxHeadBytes));
  }
  if (headEnd == std::string::npos) return WireResult{};
  WireResult refusal;
  if (!ParseHead(received.substr(start, headEnd - start), request, refusal)) return refusal;

  std::vector<std::string> lengths, codings;
  for (const auto& [name, value] : request.headers) {
    // All values are collected, as Header would give just the first and hide a repeated
    // declaration. The names are already in lower case from ParseHead.
    if (name == "content-length") lengths.push_back(value);
    if (name == "transfer-encoding") codings.push_back(Lower(value));
  }
  const std::size_t bodyStart = headEnd + 4;
  WireResult result;
  const std::string expect = Lower(request.Header("Expect"));
  if (!expect.empty() && expect != "100-continue") {
    return Refuse(417, "the only expectation this server meets is 100-continue");
  }
  if (!codings.empty()) {
    // Two declarations could put the end of the body, and so the start of the next request, in two
    // places.
    if (!lengths.empty()) return Refuse(400, "a request may not declare both Content-Length and Transfer-Encoding");
    if (codings.size() != 1 || codings[0] != "chunked") {
      return Refuse(501, "the only transfer coding this server reads is chunked");
    }
    if (request.minorVersion == 0) return Refuse(400, "chunked transfer coding needs HTTP/1.1");
    std::size_t end = 0;
    std::string why;
    switch (DecodeChunks(received, bodyStart, limits.maxBodyBytes, request.body, end, why)) {
      case ChunkState::TooLarge:
        return Refuse(413, fmt::format("the body is larger than {} bytes", limits.maxBodyBytes));
      case ChunkState::Bad: return Refuse(400, "the chunked body is malformed: " + why);
      case ChunkState::NeedMore:
        result.state = WireState::HeadIn;
        result.expectsContinue = !expect.empty();
        return result;
      case ChunkState::Done:
        result.state = WireState::Whole;
        result.consumed = end;
        return result;
    }
  }
  std::size_t length = 0;
  if (!lengths.empty()) {
    for (const std::string& text : lengths) {
      std::size_t each = 0;
      if (!ParseLength(text, each)) return Refuse(400, "Content-Length must be a number of bytes");
      // Lengths are compared as numbers, so a repeated "5" and "05" agree while "5" and "6" are
      // refused. The first has nothing to be compared with, hence the address test.
      if (&text != &lengths.front() && each != length) return Refuse(400, "the request declares two lengths");
      length = each;
    }
    if (length > limits.maxBodyBytes) {
      return Refuse(413, fmt::format("the body is larger than {} bytes", limits.maxBodyBytes));
    }
  }
  // Without a declared length, length is 0 and the request is whole as soon as its head is.
  if (received.size() < bodyStart + length) {
    result.state = WireState::HeadIn;
    result.expectsContinue = !expect.empty();
    return result;
  }
  request.body = received.substr(bodyStart, length);
  result.state = WireState::Whole;
  // Counted from the start of received, so blank lines skipped before the request line are
  // consumed as well.
  result.consumed = bodyStart + length;
  return result;
}

// The results are string literals: the caller neither frees them nor has to copy them.
const char* StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

}  // namespace tarvesk::serve
