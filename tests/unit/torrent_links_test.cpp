/*
 * Tests how a TorrentInfo becomes links and playlist text: a magnet link carrying only the
 * upper-cased hash, playlist items converted to GBK in stored order, OrderForPlay sorting episodes
 * by their number, and BtLink naming an entry by the torrent's own file index rather than its list
 * position. ThreeFiles is a shared value whose indexes skip 1, so position and index differ.
 * OrderForPlay changes its argument in place, so BtLink calls made after it follow the new order.
 */
#include <gtest/gtest.h>

#include "torrent/TorrentLinks.h"

namespace lz {
namespace {

const std::string kLowerHash = "0123456789abcdef0123456789abcdef01234567";
const std::string kUpperHash = "0123456789ABCDEF0123456789ABCDEF01234567";

// Because index 1 is skipped, list position 1 holds index 2 and position 2 holds index 3, which is
// what the BtLink tests check.
TorrentInfo ThreeFiles() {
  // Entries 1 and 2 sit behind a padding file the reader left out (index 1).
  return {kLowerHash, {{"电影/第一集.mkv", 0}, {"电影/第二集.mkv", 2}, {"readme.txt", 3}}};
}

TEST(TorrentLinks, MagnetLinkHasUpperCaseHashAndNothingElse) {
  EXPECT_EQ(MagnetLink(ThreeFiles()), "magnet:?xt=urn:btih:" + kUpperHash);
  // No files: the link is still built.
  EXPECT_EQ(MagnetLink(TorrentInfo{kLowerHash, {}}), "magnet:?xt=urn:btih:" + kUpperHash);
  // A default TorrentInfo has an empty hash, and the expected link is empty even though an empty
  // file list alone still gives a link.
  EXPECT_EQ(MagnetLink(TorrentInfo{}), "");
}

TEST(TorrentLinks, PlaylistItemsAreGbkInTorrentOrder) {
  const std::vector<Text> items = PlaylistItems(ThreeFiles());
  ASSERT_EQ(items.size(), 3u);
  // 电影/第一集.mkv in code page 936
  EXPECT_EQ(items[0], "\xB5\xE7\xD3\xB0/\xB5\xDA\xD2\xBB\xBC\xAF.mkv");
  EXPECT_EQ(items[1], "\xB5\xE7\xD3\xB0/\xB5\xDA\xB6\xFE\xBC\xAF.mkv");
  EXPECT_EQ(items[2], "readme.txt");
  EXPECT_TRUE(PlaylistItems(TorrentInfo{}).empty());
}

// Sorting goes by episode number (一, 二, 十), not by text, and the file without one goes last.
// Position 0 then holds 第一集 with index 4, so BtLink(t, 0) ends in "/4".
TEST(TorrentLinks, PlayOrderPutsEpisodesInOrderAndLinksFollowIt) {
  TorrentInfo t{kLowerHash, {{"readme.txt", 0}, {"剧/第十集.mkv", 1}, {"剧/第二集.mkv", 2}, {"剧/第一集.mkv", 4}}};
  OrderForPlay(t);
  ASSERT_EQ(t.files.size(), 4u);
  EXPECT_EQ(t.files[0].path, "剧/第一集.mkv");
  EXPECT_EQ(t.files[1].path, "剧/第二集.mkv");
  EXPECT_EQ(t.files[2].path, "剧/第十集.mkv");
  EXPECT_EQ(t.files[3].path, "readme.txt");
  EXPECT_EQ(BtLink(t, 0), "bt://" + kUpperHash + "/4");
  EXPECT_EQ(BtLink(t, 2), "bt://" + kUpperHash + "/1");
}

TEST(TorrentLinks, BtLinkNamesTheTorrentsFileIndex) {
  const TorrentInfo t = ThreeFiles();
  EXPECT_EQ(BtLink(t, 0), "bt://" + kUpperHash + "/0");
  EXPECT_EQ(BtLink(t, 1), "bt://" + kUpperHash + "/2");
  EXPECT_EQ(BtLink(t, 2), "bt://" + kUpperHash + "/3");
  TorrentInfo plain{kLowerHash, {{"a", 0}, {"b", 1}, {"c", 2}}};
  EXPECT_EQ(BtLink(plain, 2), "bt://" + kUpperHash + "/2");
}

// Positions -1 and 3 lie outside the three entries, and an empty hash gives no link even when
// files exist.
TEST(TorrentLinks, NoBtLinkWithoutHashOrItem) {
  const TorrentInfo t = ThreeFiles();
  EXPECT_EQ(BtLink(t, -1), "");
  EXPECT_EQ(BtLink(t, 3), "");
  TorrentInfo failed;  // what a failed read leaves
  EXPECT_EQ(BtLink(failed, 0), "");
  TorrentInfo filesButNoHash{"", {{"a", 0}}};
  EXPECT_EQ(BtLink(filesButNoHash, 0), "");
}

}  // namespace
}  // namespace lz
