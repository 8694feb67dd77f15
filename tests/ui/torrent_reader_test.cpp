/*
 * Writes fixture torrents and deliberately broken inputs into a per-test temporary directory and
 * reads them back with LibtorrentReader::ReadTorrentFile. It then checks the returned
 * TorrentInfo's hash, paths and indexes, and the magnet and bt links built from it. A readable v1
 * or hybrid torrent must give a 40-digit lower-case hex hash and paths below the torrent's top
 * folder, in the torrent's own order. Padding files are dropped from the list, but the files after
 * them keep their original index. Unreadable, truncated, v2-only or over-limit input must compare
 * equal to a default TorrentInfo.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "platform/LibtorrentReader.h"
#include "support/TorrentFixtures.h"
#include "torrent/TorrentLinks.h"

namespace lz {

// gtest calls this when a TorrentInfo comparison fails; it prints only the hash and the file
// count, not every path.
void PrintTo(const TorrentInfo& t, std::ostream* os) {
  *os << "{hash \"" << t.infoHash << "\", " << t.files.size() << " files}";
}

namespace {

using test::FixtureFile;
using test::TorrentKind;

class TorrentReaderTest : public ::testing::Test {
 protected:
  // A failed write is recorded as a non-fatal failure and the path is still returned, so the test
  // goes on with a missing or partial file.
  QString Write(const QString& name, const std::string& bytes) {
    const QString path = m_dir.filePath(name);
    EXPECT_TRUE(test::WriteFileBytes(path, bytes));
    return path;
  }
  // Projects the file list to plain values so whole vectors, in order, can be compared in one
  // assertion.
  std::vector<std::string> Paths(const TorrentInfo& t) {
    std::vector<std::string> out;
    for (const auto& f : t.files) out.push_back(f.path);
    return out;
  }
  std::vector<int> Indexes(const TorrentInfo& t) {
    std::vector<int> out;
    for (const auto& f : t.files) out.push_back(f.index);
    return out;
  }

  QTemporaryDir m_dir;
  LibtorrentReader m_reader;
};

TEST_F(TorrentReaderTest, SingleFileTorrentYieldsItsNameAndLowerCaseHash) {
  const std::string bytes = test::MakeTorrentBytes({{"电影 Movie.mkv", 40000}});
  const TorrentInfo t = m_reader.ReadTorrentFile(Write("single.torrent", bytes));
  // Stops here on a wrong length, because the comparisons below would only repeat the failure; 40
  // is the hex length of a SHA-1 digest.
  ASSERT_EQ(t.infoHash.size(), 40u);
  EXPECT_EQ(t.infoHash, test::InfoHashOf(bytes));
  EXPECT_EQ(t.infoHash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Paths(t), std::vector<std::string>{"电影 Movie.mkv"});
  EXPECT_EQ(Indexes(t), std::vector<int>{0});
  // The hash the library gives in lower case reaches the link in upper case.
  EXPECT_EQ(MagnetLink(t), "magnet:?xt=urn:btih:" + ToUpperAscii(test::InfoHashOf(bytes)));
}

TEST_F(TorrentReaderTest, MultiFileTorrentKeepsOrderAndUtf8Paths) {
  // Deliberately not in alphabetical order: the torrent's own order counts.
  const std::vector<FixtureFile> files = {
      {"剧集/第2集.mp4", 5000}, {"剧集/第1集.mp4", 7000}, {"剧集/字幕/第1集.srt", 300}, {"剧集/a.nfo", 10}};
  const std::string bytes = test::MakeTorrentBytes(files);
  const TorrentInfo t = m_reader.ReadTorrentFile(Write("多文件.torrent", bytes));
  EXPECT_EQ(t.infoHash, test::InfoHashOf(bytes));
  // The shared top folder is stripped, while a deeper subfolder stays in the path.
  EXPECT_EQ(Paths(t), (std::vector<std::string>{"第2集.mp4", "第1集.mp4", "字幕/第1集.srt", "a.nfo"}));
  EXPECT_EQ(Indexes(t), (std::vector<int>{0, 1, 2, 3}));
  // The playlist keeps the same positions as t.files, and the UTF-8 path survives the round trip
  // through Text.
  EXPECT_EQ(PlaylistItems(t)[2], FromQString(QStringLiteral(u"字幕/第1集.srt")));
  EXPECT_EQ(BtLink(t, 2), "bt://" + ToUpperAscii(t.infoHash) + "/2");
}

TEST_F(TorrentReaderTest, PaddingFilesAreSkippedButFilesKeepTheirIndexes) {
  const std::vector<FixtureFile> files = {{"show/a.mkv", 20000}, {"show/b.mkv", 20000}, {"show/c.mkv", 100}};
  // Both kinds insert padding entries; SCOPED_TRACE tags any failure with the kind's numeric
  // value.
  for (TorrentKind kind : {TorrentKind::V1Aligned, TorrentKind::Hybrid}) {
    SCOPED_TRACE(int(kind));
    const std::string bytes = test::MakeTorrentBytes(files, kind);
    const TorrentInfo t = m_reader.ReadTorrentFile(Write("padded.torrent", bytes));
    // A hybrid torrent is named by its v1 hash (SHA-1 of the info dictionary).
    EXPECT_EQ(t.infoHash, test::InfoHashOf(bytes));
    EXPECT_EQ(Paths(t), (std::vector<std::string>{"a.mkv", "b.mkv", "c.mkv"}));
    // a (0), pad (1), b (2), pad (3), c (4)
    EXPECT_EQ(Indexes(t), (std::vector<int>{0, 2, 4}));
    // BtLink takes a position in t.files: position 1 is b.mkv, whose torrent index is 2.
    EXPECT_EQ(BtLink(t, 1), "bt://" + ToUpperAscii(t.infoHash) + "/2");
  }
}

TEST_F(TorrentReaderTest, V2OnlyTorrentHasNoUsableHash) {
  const std::string bytes = test::MakeTorrentBytes({{"v2/a.mkv", 50000}, {"v2/b.mkv", 10}}, TorrentKind::V2);
  // Without a v1 hash the whole record is empty, not just the hash field.
  EXPECT_EQ(m_reader.ReadTorrentFile(Write("v2.torrent", bytes)), TorrentInfo{});
}

TEST_F(TorrentReaderTest, AnythingButACompleteTorrentGivesAnEmptyRecord) {
  const std::string good = test::MakeTorrentBytes({{"d/a.mkv", 40000}, {"d/b.mkv", 40000}});
  // A real PNG built in memory, so that one case is a well-formed file of another format.
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated by one byte.torrent", good.substr(0, good.size() - 1)},
      {"truncated to half.torrent", good.substr(0, good.size() / 2)},
      {"text.torrent", "这不是种子 just some text\n"},
      {"picture.png", png.toStdString()},
      {"empty.torrent", ""},
      {"bencoded but no info.torrent", "d8:announce3:abce"},
      {"info without pieces.torrent", "d4:infod6:lengthi5e4:name1:a12:piece lengthi16384eee"},
      {"too few piece hashes.torrent",
       "d4:infod6:lengthi99999e4:name1:a12:piece lengthi16384e6:pieces20:"
       "aaaaaaaaaaaaaaaaaaaaee"},
  };
  // Each case gets its own file name, which doubles as the trace label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_reader.ReadTorrentFile(Write(QString::fromUtf8(c.name), c.bytes)), TorrentInfo{});
  }
  // A missing path, an empty path and a directory must also give the empty record.
  EXPECT_EQ(m_reader.ReadTorrentFile(m_dir.filePath("missing.torrent")), TorrentInfo{});
  EXPECT_EQ(m_reader.ReadTorrentFile(QString()), TorrentInfo{});
  EXPECT_EQ(m_reader.ReadTorrentFile(m_dir.path()), TorrentInfo{});
  // A pipe nobody writes to must not block the reader.
  const QString fifo = m_dir.filePath("pipe.torrent");
  // Opening a FIFO for reading with no writer blocks, so a reader that opened it plainly would
  // hang this test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(m_reader.ReadTorrentFile(fifo), TorrentInfo{});
  // The good bytes really are a torrent.
  EXPECT_TRUE(m_reader.ReadTorrentFile(Write("good.torrent", good)).IsValid());
}

TEST_F(TorrentReaderTest, HostileFilesAreRefused) {
  // Huge: a 50 MB file is refused by its size, without being read.
  const QString huge = m_dir.filePath("huge.torrent");
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only this short prefix is real content; resize pads the file with zero bytes up to 50 MiB.
    f.write("d4:infod");
    ASSERT_TRUE(f.resize(50 * 1024 * 1024));
  }
  EXPECT_EQ(m_reader.ReadTorrentFile(huge), TorrentInfo{});

  // Deeply nested lists inside the info dictionary.
  const int depth = 200000;
  // 200000 nested lists; a parser that recursed once per level could exhaust the stack.
  std::string deep = "d4:infod5:filesl" + std::string(depth, 'l') + std::string(depth, 'e') + "eee";
  EXPECT_EQ(m_reader.ReadTorrentFile(Write("deep.torrent", deep)), TorrentInfo{});

  // Half a million file entries, each one byte long, with the right number
  // of piece hashes: well formed, but more bencoded items than the reader
  // accepts. The same shape with a thousand entries is read.
  auto manyFiles = [](int n) {
    std::string s = "d4:infod5:filesl";
    for (int i = 0; i < n; ++i) {
      const std::string name = "f" + std::to_string(i);
      s += "d6:lengthi1e4:pathl" + std::to_string(name.size()) + ":" + name + "ee";
    }
    // Rounds up to whole pieces: 1000 files need 1 piece (20 hash bytes), and 500000 files need
    // (500000+16383)/16384 = 31 pieces (620 bytes).
    const int pieces = (n + 16383) / 16384;
    s += "e4:name1:x12:piece lengthi16384e6:pieces" + std::to_string(pieces * 20) + ":" +
         std::string(size_t(pieces) * 20, 'p') + "ee";
    return s;
  };
  // The same layout at 1000 entries is accepted, so the refusal below comes from the item count
  // and not from the format.
  EXPECT_EQ(m_reader.ReadTorrentFile(Write("thousand.torrent", manyFiles(1000))).files.size(), 1000u);
  EXPECT_EQ(m_reader.ReadTorrentFile(Write("many.torrent", manyFiles(500000))), TorrentInfo{});

  // Millions of pieces announced with a short hash string.
  std::string pieces =
      "d4:infod6:lengthi999999999999e4:name1:a12:piece lengthi16e6:pieces20:"
      "aaaaaaaaaaaaaaaaaaaaee";
  // 999999999999 bytes in 16-byte pieces need 62500000000 piece hashes, but only one 20-byte hash
  // is given.
  EXPECT_EQ(m_reader.ReadTorrentFile(Write("pieces.torrent", pieces)), TorrentInfo{});
}

}  // namespace
}  // namespace lz
