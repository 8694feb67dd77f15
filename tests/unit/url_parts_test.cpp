#include "web/TextNumber.h"
#include "web/UrlParts.h"

#include <gtest/gtest.h>

using namespace lz;

TEST(UrlParts, HostPathPortFollowTheirTextRules) {
  struct Case {
    const char* address;
    const char* host;
    const char* path;
    int port;
  } cases[] = {
      {"http://Some.Host:81/a/b?c=1", "some.host", "/a/b?c=1", 81},
      {"http://host", "host", "/", 80},
      {"http://host/x?u=http://other/y", "host", "/x?u=http://other/y", 80},
      {"host:82/x", "host", "/x", 82},
      // Upper-case scheme: the port test ignores case, the host removal does not.
      {"HTTP://host/", "http", "//host/", 80},
      // https is removed from the host but unknown to the port rule: port 0.
      {"https://host/x", "host", "/x", 0},
      {"https://host:8443/x", "host", "/x", 0},
      // User information is not recognised.
      {"http://user:pw@host/p", "user", "/p", 0},
      {"", "", "/", 80},
      {"http://", "", "//", 80},
      // The path search starts where the host text first occurs, here inside
      // the scheme.
      {"http://h:/", "h", "//h:/", 0},
      {"http://tv/x", "tv", "/x", 80},
      {"http://ht/x", "ht", "//ht/x", 80},
      {"http://w:81.9x/", "w", "/", 81},
      {"http://w:99999999999/", "w", "/", 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlHost(c.address), c.host) << c.address;
    EXPECT_EQ(UrlPath(c.address), c.path) << c.address;
    EXPECT_EQ(UrlPort(c.address), c.port) << c.address;
  }
}

TEST(UrlParts, HostRemovesSchemesEverywhereBeforeCutting) {
  // Both schemes vanish wherever they stand, then the text is cut at "/".
  EXPECT_EQ(UrlHost("xhttp://y/z"), "xy");
  EXPECT_EQ(UrlHost("ahttps://b:1"), "ab");
  // Host text not found again in the address: the path search starts at 1.
  EXPECT_EQ(UrlPath("xhttp://y/z"), "//y/z");
}

TEST(TextNumber, ReadsTheLeadingNumberOnly) {
  struct Case {
    const char* text;
    double value;
    int whole;
  } cases[] = {
      {"4.21", 4.21, 4}, {"5", 5, 5},      {"abc", 0, 0},     {"", 0, 0},        {" \r\n43\r\n", 43, 43},
      {"-7.9x", -7.9, -7}, {"81/x", 81, 81}, {".5", 0.5, 0},    {"1e3", 1, 1},     {"+2", 2, 2},
      {"-", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TextToNumber(c.text), c.value) << c.text;
    EXPECT_EQ(TextToInt(c.text), c.whole) << c.text;
  }
}
