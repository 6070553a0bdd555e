// When the browser host's connection door takes a request for whole, and
// which requests it sends to the event streams' threads.
#include <gtest/gtest.h>

#include <string>

#include "ConnectionDoor.h"

namespace tarvesk::serve {
namespace {

// One byte below the 65 that a case declares, so that request counts as whole with no body byte
// received.
constexpr std::size_t kMaxBody = 64;

struct WholeCase {
  const char* what;
  std::string received;
  bool whole;
};

TEST(ConnectionDoor, TakesARequestForWholeWhenHeadAndDeclaredBodyHaveCome) {
  // Ends with the blank line, so a case appends body bytes only: "01234" is five short of the
  // declared ten.
  const std::string post = "POST /api/runs HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
  // The mixed-case row sends two of three bytes: a parser that missed its header would see no body
  // and wrongly answer true. The ten-gigabyte length does not fit in 32 bits.
  const WholeCase cases[] = {
      {"nothing yet", "", false},
      {"request line only", "GET / HTTP/1.1\r\n", false},
      {"headers without the blank line", "GET / HTTP/1.1\r\nHost: h\r\n", false},
      {"a head and no body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"half the declared body", post + "01234", false},
      {"the declared body", post + "0123456789", true},
      {"the body and the start of the next request", post + "0123456789GET /", true},
      {"the length in any case, spaces before it",
       "POST / HTTP/1.1\r\ncontent-LENGTH:   3\r\n\r\nab", false},
      {"a body longer than the server takes, for it to refuse at once",
       "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", true},
      {"ten gigabytes declared", "POST / HTTP/1.1\r\nContent-Length: 10737418240\r\n\r\n", true},
      {"a length in the body is no header", "GET / HTTP/1.1\r\n\r\nContent-Length: 5\r\n\r\n", true},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and what names the failing one.
  for (const WholeCase& c : cases) EXPECT_EQ(RequestIsWhole(c.received, kMaxBody), c.whole) << c.what;
}

TEST(ConnectionDoor, SendsOnlyTheEventStreamToItsThreads) {
  EXPECT_TRUE(AsksForEventStream("GET /api/events HTTP/1.1\r\n"));
  EXPECT_TRUE(AsksForEventStream("GET /api/events?since=3 HTTP/1.1\r\n"));
  // A matching prefix is not enough: the path must end there or go on with a query.
  EXPECT_FALSE(AsksForEventStream("GET /api/eventsX HTTP/1.1\r\n"));
  EXPECT_FALSE(AsksForEventStream("GET /api/event HTTP/1.1\r\n"));
  EXPECT_FALSE(AsksForEventStream("POST /api/events HTTP/1.1\r\n"));
  EXPECT_FALSE(AsksForEventStream("GET / HTTP/1.1\r\n"));
  // Nothing follows the path here, not even the space before the version.
  EXPECT_FALSE(AsksForEventStream("GET /api/events"));
}

}  // namespace
}  // namespace tarvesk::serve
