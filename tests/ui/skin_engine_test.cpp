// The skin engine: loaded from the program's embedded image without a file,
// applied to windows, with the plain look kept when anything is wrong.
// The cases run in order: the damaged-image case needs an unskinned process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "app/EmbeddedSkin.h"
#include "app/Skin.h"
#include "app/SkinEngine.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"

using namespace lz;

namespace {

// Collects the full path of every entry in `dir`, hidden and system ones included, so that two
// snapshots taken before and after a load can be compared as sets.
std::set<QString> Entries(const QString& dir) {
  std::set<QString> names;
  for (const QString& n : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    names.insert(dir + "/" + n);
  }
  return names;
}

// True only when the file opens and its first four bytes are the ELF magic; a file that cannot be
// opened or is shorter gives false.
bool IsElfFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray(
                                                         "\x7f"
                                                         "ELF",
                                                         4);
}

// Only the low 24 bits are compared, so alpha never matters; a 24 x 24 label drawn wholly in the
// colour counts 576.
int CountColour(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
  return n;
}

// The label is fixed at 40 x 40 whatever `size` is, so the 16 and 24 cases differ only in the
// pixmap's own size.
QLabel* PixmapLabel(QWidget* parent, int size) {
  QPixmap pm(size, size);
  pm.fill(QColor(250, 10, 10));
  auto* label = new QLabel(parent);
  label->setPixmap(pm);
  label->setFixedSize(40, 40);
  return label;
}

}  // namespace

// Sheet and palette are captured before any load, and each refused image must leave both exactly
// as they were.
TEST(SkinEngine, DamagedEmbeddedImageKeepsThePlainLook) {
  const QString sheetBefore = qApp->styleSheet();
  const QColor windowBefore = QApplication::palette().color(QPalette::Window);
  const QByteArray good = lz::EmbeddedSkinEngineImage();
  ASSERT_GT(good.size(), 1000);

  QByteArray flipped = good;
  // Every 97th byte from offset 100 is XORed with 0x5A, so the data keeps its length but is
  // damaged throughout.
  for (qsizetype i = 100; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  // The embedded image is qCompress data; the raw ELF it holds is the base for the truncated and
  // wrong-machine variants below.
  const QByteArray elf = qUncompress(good);
  ASSERT_EQ(elf.left(4), QByteArray("\x7f"
                                    "ELF",
                                    4));
  QByteArray wrongMachine = elf;
  wrongMachine[18] = 0x28;  // e_machine: ARM

  const QByteArray damaged[] = {QByteArray(),
                                good.left(good.size() / 2),
                                flipped,
                                qCompress("MZ not an elf image"),
                                qCompress(elf.left(elf.size() / 3)),
                                qCompress(wrongMachine)};
  for (const QByteArray& image : damaged) {
    EXPECT_FALSE(lz::LoadSkinEngineFromImage(image));
    EXPECT_EQ(lz::SkinEngineModule(), nullptr);
    // Attaching a skin with no engine loaded must be a no-op rather than a partial restyle.
    const QByteArray skin = lz::MainSkin();
    lz::AttachSkinData(&skin, lz::Text(), 0, 0, 0);
    EXPECT_EQ(qApp->styleSheet(), sheetBefore);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), windowBefore);
  }
}

TEST(SkinEngine, LoadsFromMemoryWithoutWritingAFile) {
  const QString programDir = QCoreApplication::applicationDirPath();
  const auto programBefore = Entries(programDir);
  const auto tmpBefore = Entries(QDir::tempPath());

  // Here the engine comes from the embedded image; the checks below prove no library file was
  // written on the way.
  ASSERT_TRUE(lz::LoadSkinEngine());
  ASSERT_NE(lz::SkinEngineModule(), nullptr);
  EXPECT_NE(lz::GetModuleExport(lz::SkinEngineModule(), lz::kSkinAttachExport), nullptr);
  EXPECT_EQ(lz::GetModuleExport(lz::SkinEngineModule(), "NoSuchExport"), nullptr);

  EXPECT_EQ(Entries(programDir), programBefore);
  // Other programs may use /tmp meanwhile; none of theirs is a library.
  for (const QString& path : Entries(QDir::tempPath())) {
    // Only paths new since the snapshot are checked, since older files in /tmp are not ours.
    if (!tmpBefore.count(path)) EXPECT_FALSE(IsElfFile(path)) << path.toStdString();
  }
  // The engine is mapped from an anonymous memory file.
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  EXPECT_TRUE(maps.readAll().contains("memfd:lzmodule"));
}

TEST(SkinEngine, SkinsWindowsWithPaletteSheetAndAdjustments) {
  ASSERT_NE(lz::SkinEngineModule(), nullptr);
  const QByteArray mainSkin = lz::MainSkin();
  // Hue, saturation and brightness of 0 keep the skin's colours as they are, and the sheet's
  // @window placeholder must be replaced.
  lz::AttachSkinData(&mainSkin, lz::Text(), 0, 0, 0);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#14171d"));
  EXPECT_TRUE(qApp->styleSheet().contains("#1fa2d6"));
  EXPECT_FALSE(qApp->styleSheet().contains("@window"));

  // The real windows, skinned by their creation steps.
  MainWindowFixture f([](MainWindowServices& s) { s.attachSkin = [](QWidget& w) { AttachSkin(w); }; });
  f.window->resize(1021, 680);
  PlayChoiceDialog dialog(ChoosePlayChoices("http://v.test/a.mp4", ""), f.window.get());
  dialog.OnCreated([](QWidget& w) { AttachSkin(w); });
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  const QImage w = f.window->grab().toImage();
  const QImage d = dialog.grab().toImage();
  // Pixels near the bottom-left corner lie away from any control, so they show the window colour.
  EXPECT_EQ(QColor(w.pixel(5, w.height() - 3)), QColor("#14171d"));
  EXPECT_EQ(QColor(d.pixel(3, d.height() - 3)), QColor("#14171d"));
  const QImage play = f.window->播放()->grab().toImage();
  // More than half the button's pixels must be the skinned face colour, which allows for border
  // and text.
  EXPECT_GT(CountColour(play, QColor("#262c36").rgb()), play.width() * play.height() / 2) << "button face";
  const QImage portal = dialog.音符云播()->grab().toImage();
  EXPECT_GT(CountColour(portal, QColor("#262c36").rgb()), portal.width() * portal.height() / 2);

  // No skin given: the fallback skin.
  lz::AttachSkinData(nullptr, lz::Text(), 0, 0, 0);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#1e1f22"));

  // Hue turns the colours; saturation and brightness scale them.
  lz::AttachSkinData(&mainSkin, lz::Text(), 120, 0, 0);
  // Worked number: #1fa2d6 has a hue of about 197, so a turn of 120 gives about 317; the modulo
  // keeps turns past 360 in range.
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight).hsvHue(), (QColor("#1fa2d6").hsvHue() + 120) % 360);
  // Saturation -100 removes all colour and brightness -50 halves the value: 214 becomes 107.
  lz::AttachSkinData(&mainSkin, lz::Text(), 0, -100, -50);
  const QColor grey = QApplication::palette().color(QPalette::Highlight);
  EXPECT_EQ(grey.hsvSaturation(), 0);
  EXPECT_EQ(grey.value(), QColor("#1fa2d6").value() / 2);

  // Data that is not a skin changes nothing.
  const QByteArray garbage("not a skin");
  const QString sheet = qApp->styleSheet();
  lz::AttachSkinData(&garbage, lz::Text(), 0, 0, 0);
  EXPECT_EQ(qApp->styleSheet(), sheet);
  // Restores the main skin so that the next case starts skinned.
  lz::AttachSkinData(&mainSkin, lz::Text(), 0, 0, 0);
}

TEST(SkinEngine, SkinnedSmallImagesOfSixteenBySixteenAreLeftOut) {
  const QByteArray mainSkin = lz::MainSkin();
  lz::AttachSkinData(&mainSkin, lz::Text(), 0, 0, 0);
  // Attaching the skin installs the diversion that this case depends on.
  ASSERT_TRUE(lz::TransparentBltHook().IsInstalled());

  QWidget frame;
  auto* layout = new QVBoxLayout(&frame);
  QLabel* small = PixmapLabel(&frame, 16);
  QLabel* larger = PixmapLabel(&frame, 24);
  layout->addWidget(small);
  layout->addWidget(larger);
  frame.resize(60, 100);
  const QRgb red = qRgb(250, 10, 10);
  // With the diversion, the 16 x 16 pixmap draws no red at all, while the 24 x 24 one is drawn
  // whole.
  EXPECT_EQ(CountColour(small->grab().toImage(), red), 0);
  EXPECT_EQ(CountColour(larger->grab().toImage(), red), 24 * 24);

  // Without the diversion the skin's 16 x 16 images are drawn.
  lz::TransparentBltHook().Remove();
  // The trampoline is cleared together with the hook, so nothing still routes drawing through the
  // diversion.
  lz::TransparentBltTrampoline = nullptr;
  EXPECT_EQ(CountColour(small->grab().toImage(), red), 16 * 16);
  // Attaching again reinstalls the diversion, and 16 x 16 images are left out once more.
  lz::AttachSkinData(&mainSkin, lz::Text(), 0, 0, 0);
  EXPECT_EQ(CountColour(small->grab().toImage(), red), 0);
}
