// When the browser host takes a request for whole, and what it refuses
// before any thread is given to it.
#include <gtest/gtest.h>

#include <string>

#include "HttpWire.h"

namespace tarvesk::serve {
namespace {

// Feeds ReadRequest byte strings held in memory, with no socket, and checks its verdict: more
// bytes needed, head in but body still coming, request whole, or refused with a status. A table
// drives the framing and refusal cases under small bounds. The other tests use default bounds and
// check the parsed fields, the keep-alive decision and the wait for 100-continue. Each call gets
// the bytes from the start of the request, so no test depends on state left by an earlier call.
struct WireCase {
  const char* what;
  std::string received;
  WireState state;
  int status;             // of a refusal
  std::string body;       // of a whole request
  std::size_t consumed;   // of a whole request; 0: all of received
};

TEST(HttpWire, TakesRequestsForWholeOrRefusesThemAsSoonAsTheyCanBeJudged) {
  // The first bound is for the head, the second for the body. The unfinished Cookie head is 24 +
  // 120 = 144 bytes, over 128, and a declared length of 17 is just over 16.
  const WireLimits limits{128, 16};
  // This head is 40 bytes long, so with its ten body bytes the request ends at 50. In the row with
  // the next request's start, 55 bytes are received and the last 5 must stay unconsumed.
  const std::string post = "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  const std::string chunked = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: "10" announces 16 bytes, which fills the body bound exactly, and
  // the following size line "1" would make 17. The refusal is expected there, before that chunk's
  // data arrives.
  const WireCase cases[] = {
      {"nothing yet", "", WireState::NeedMore, 0, "", 0},
      {"a request line only", "GET / HTTP/1.1\r\n", WireState::NeedMore, 0, "", 0},
      {"a head and no body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", WireState::Whole, 0, "", 0},
      {"blank lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", WireState::Whole, 0, "", 0},
      {"half the declared body", post + "01234", WireState::HeadIn, 0, "", 0},
      {"the declared body", post + "0123456789", WireState::Whole, 0, "0123456789", 0},
      {"the body and the start of the next request", post + "0123456789GET /", WireState::Whole, 0, "0123456789",
       post.size() + 10},
      {"a declared length over the bound, at once", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n",
       WireState::Refused, 413, "", 0},
      {"ten gigabytes declared", "POST / HTTP/1.1\r\nContent-Length: 10737418240\r\n\r\n", WireState::Refused, 413,
       "", 0},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", WireState::Refused, 400, "",
       0},
      {"two lengths that differ", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       WireState::Refused, 400, "", 0},
      {"a length and chunks", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       WireState::Refused, 400, "", 0},
      {"a coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", WireState::Refused,
       501, "", 0},
      {"chunks still coming", chunked + "3\r\nabc\r\n", WireState::HeadIn, 0, "", 0},
      {"chunks with an extension and a trailer", chunked + "3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
       WireState::Whole, 0, "abcde", 0},
      {"chunks past the bound, before the last has come", chunked + "10\r\n0123456789abcdef\r\n1\r\n",
       WireState::Refused, 413, "", 0},
      {"a chunk size that is no number", chunked + "zz\r\n", WireState::Refused, 400, "", 0},
      {"a chunk longer than its size", chunked + "1\r\nab\r\n", WireState::Refused, 400, "", 0},
      {"a head over the bound with no end yet", "GET / HTTP/1.1\r\nCookie: " + std::string(120, 'c'),
       WireState::Refused, 431, "", 0},
      {"a whole head over the bound", "GET / HTTP/1.1\r\nCookie: " + std::string(110, 'c') + "\r\n\r\n",
       WireState::Refused, 431, "", 0},
      {"a request line of two words", "GET /\r\n\r\n", WireState::Refused, 400, "", 0},
      {"a target that is not a path", "GET x HTTP/1.1\r\n\r\n", WireState::Refused, 400, "", 0},
      {"another protocol version", "GET / HTTP/2.0\r\n\r\n", WireState::Refused, 505, "", 0},
      {"a folded header line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", WireState::Refused, 400, "", 0},
      {"an expectation other than 100-continue", "GET / HTTP/1.1\r\nExpect: magic\r\n\r\n", WireState::Refused,
       417, "", 0},
  };
  for (const WireCase& c : cases) {
    HttpRequest request;
    const WireResult r = ReadRequest(c.received, limits, request);
    EXPECT_EQ(r.state, c.state) << c.what;
    // Status is compared for refusals only, and body and consumed for whole requests only. Values
    // put in those columns of any other row check nothing.
    if (r.state == WireState::Refused) {
      EXPECT_EQ(r.status, c.status) << c.what;
      EXPECT_FALSE(r.reason.empty()) << c.what;
    }
    if (r.state == WireState::Whole) {
      EXPECT_EQ(request.body, c.body) << c.what;
      EXPECT_EQ(r.consumed, c.consumed ? c.consumed : c.received.size()) << c.what;
    }
  }
}

TEST(HttpWire, ReadsTheRequestLineAndHeaders) {
  HttpRequest request;
  const WireResult r = ReadRequest(
      "GET /api/events?since=3 HTTP/1.0\r\nHOST:  h:1 \r\nConnection: Keep-Alive\r\n\r\n", WireLimits{}, request);
  // Stops the test here if the request was not taken whole, since the field checks below rely on a
  // complete parse.
  ASSERT_EQ(r.state, WireState::Whole);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/events");
  EXPECT_EQ(request.query, "since=3");
  EXPECT_EQ(request.minorVersion, 0);
  // The lookup must ignore case, as the header was sent as HOST, and drop the blanks around the
  // value while keeping the colon inside it.
  EXPECT_EQ(request.Header("host"), "h:1");
  // HTTP/1.0 closes by default, so true can only come from the Connection header, matched despite
  // its capitals.
  EXPECT_TRUE(request.KeepAlive());
}

// Covers both defaults, keep for 1.1 and close for 1.0, and close overriding the 1.1 default, even
// as a later list item in another case.
TEST(HttpWire, KeepsTheConnectionAsTheVersionAndConnectionHeaderSay) {
  struct Case {
    const char* head;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: te, Close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    ASSERT_EQ(ReadRequest(c.head, WireLimits{}, request).state, WireState::Whole) << c.head;
    EXPECT_EQ(request.KeepAlive(), c.keep) << c.head;
  }
}

TEST(HttpWire, AsksForContinueOnlyWhenTheClientWaitsForIt) {
  HttpRequest request;
  WireResult r = ReadRequest("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", WireLimits{},
                             request);
  // The head is complete but none of the 4 body bytes are there, the point at which a client
  // sending Expect holds its body back.
  EXPECT_EQ(r.state, WireState::HeadIn);
  EXPECT_TRUE(r.expectsContinue);
  // The body is missing here too, so only the absent Expect header can turn the flag off.
  r = ReadRequest("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n", WireLimits{}, request);
  EXPECT_FALSE(r.expectsContinue);
}

}  // namespace
}  // namespace tarvesk::serve
