// The torrent files kept for the session and the hash a played link names.
#include <gtest/gtest.h>

#include "torrent/TorrentFileStore.h"

namespace lz {
namespace {

const std::string kHex = "0123456789abcdef0123456789abcdef01234567";
// The same 20 bytes in base32.
const std::string kBase32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";

TEST(InfoHashOfLink, EveryKindOfTorrentLink) {
  const struct {
    std::string link, hash;
  } cases[] = {
      {"magnet:?xt=urn:btih:" + kHex, kHex},
      {"MAGNET:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&dn=x&tr=http%3A%2F%2Ft", kHex},
      {"magnet:?dn=film&xt=urn:btih:" + kBase32 + "&x.pe=127.0.0.1:6881", kHex},
      {"magnet:?xt=urn:btih:" + kHex + "#frag", kHex},
      {"bt://" + kHex, kHex},
      {"bt://0123456789ABCDEF0123456789ABCDEF01234567/12", kHex},
      {"  " + kHex + "\n", kHex},
      {"/" + kHex, kHex},
      {kBase32, kHex},
      {"magnet:?xt=urn:btih:0123", ""},
      {"magnet:?xt=urn:sha1:" + kHex, ""},
      {"bt://" + kHex.substr(1) + "g/1", ""},
      {"http://example.com/" + kHex, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InfoHashOfLink(c.link), c.hash) << c.link;
}

TEST(TorrentFileStore, KeepsTheLatestFilesWithinItsBounds) {
  TorrentFileStore store;
  EXPECT_EQ(store.Find(kHex), nullptr);
  store.Put("0123456789ABCDEF0123456789ABCDEF01234567", "first");
  store.Put(kHex, "again");  // the same torrent read again replaces it
  ASSERT_NE(store.Find(kHex), nullptr);
  EXPECT_EQ(*store.Find(kHex), "again");
  store.Put("not a hash", "x");
  EXPECT_EQ(store.Find("not a hash"), nullptr);

  // More files than it keeps: the oldest go first.
  auto hashOf = [](std::size_t i) {
    std::string h = std::to_string(i);
    return std::string(40 - h.size(), 'a') + h;
  };
  for (std::size_t i = 0; i < TorrentFileStore::kMaxFiles + 3; ++i) store.Put(hashOf(i), "t" + std::to_string(i));
  EXPECT_EQ(store.Find(kHex), nullptr);
  EXPECT_EQ(store.Find(hashOf(2)), nullptr);
  ASSERT_NE(store.Find(hashOf(3)), nullptr);
  EXPECT_EQ(*store.Find(hashOf(TorrentFileStore::kMaxFiles + 2)), "t" + std::to_string(TorrentFileStore::kMaxFiles + 2));

  // More bytes than it keeps: older ones go, a file kept is never cut.
  const std::string big(TorrentFileStore::kMaxBytes / 2 + 1, 'b');
  store.Put(hashOf(100), big);
  store.Put(hashOf(101), big);
  EXPECT_EQ(store.Find(hashOf(100)), nullptr);
  ASSERT_NE(store.Find(hashOf(101)), nullptr);
  EXPECT_EQ(store.Find(hashOf(101))->size(), big.size());
}

}  // namespace
}  // namespace lz
