/*
 * Tests AcceptsEncoding on requests built in memory, with no server running. The table covers a
 * single header value through the helper Accepts; the last test builds its own request because it
 * needs the header twice.
 */
#include "server/tiles.h"

#include <gtest/gtest.h>

namespace brm::server {
namespace {

// A null header leaves the field out altogether, which differs from an empty one. EXPECT is used
// because ASSERT needs a function returning void.
bool Accepts(const char* header, const char* coding) {
  httpmsg::Headers h;
  if (header != nullptr) h.Add("Accept-Encoding", header);
  auto r = httpserver::Request::New("GET", "/", std::move(h));
  EXPECT_TRUE(r.ok());
  return AcceptsEncoding(*r, coding);
}

TEST(AcceptsEncodingTest, WeightsNamesAndSpaces) {
  struct Case {
    const char* header;
    const char* coding;
    bool want;
  } cases[] = {
      {"gzip, br", "gzip", true},
      {"gzip, br", "br", true},
      {"gzip, br", "zstd", false},
      {nullptr, "gzip", false},
      {"", "gzip", false},
      {"gzip;q=0", "gzip", false},
      {"GZIP ; q = 0", "gzip", false},
      {"gzip;q=0.", "gzip", false},
      {"gzip;q=0.000", "gzip", false},
      {"gzip;q=0.0000", "gzip", true},  // not a weight of zero as written
      {"gzip;q=0.5", "gzip", true},
      {"gzip;q=0.001", "gzip", true},
      {"gzip;q=1", "gzip", true},
      // A refusal does not stop a later element from accepting.
      {"gzip;q=0, gzip", "gzip", true},
      {"deflate, Gzip", "gzip", true},
      {"x-gzip", "gzip", false},
      // "*" stands only for itself.
      {"*", "gzip", false},
      {"*", "*", true},
      {"identity, zstd;q=0.2", "zstd", true},
  };
  for (const Case& c : cases) {
    // The message replaces a null header with "(none)", since a null char pointer must not be
    // streamed.
    EXPECT_EQ(Accepts(c.header, c.coding), c.want)
        << (c.header ? c.header : "(none)") << " / " << c.coding;
  }
}

// The order of the two Add calls decides the result: "br" comes first and is accepted, while
// "gzip" in the second field is not seen.
TEST(AcceptsEncodingTest, OnlyTheFirstFieldCounts) {
  httpmsg::Headers h;
  h.Add("Accept-Encoding", "br");
  h.Add("Accept-Encoding", "gzip");
  auto r = httpserver::Request::New("GET", "/", std::move(h));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(AcceptsEncoding(*r, "br"));
  EXPECT_FALSE(AcceptsEncoding(*r, "gzip"));
}

}  // namespace
}  // namespace brm::server
