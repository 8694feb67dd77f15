// The diversion of the colour-keyed drawing function: 16 x 16 destinations
// succeed without drawing, other calls draw, removal restores the entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <array>
#include <cstring>

#include "app/FunctionHook.h"
#include "app/SkinEngine.h"
#include "skin/draw/TransparentBlt.h"

namespace {

struct DrawResult {
  int result;
  bool drew;
  QImage canvas;
};

// A 4 x 4 red source whose top-left pixel is the magenta colour key.
QImage Source() {
  QImage src(4, 4, QImage::Format_RGB32);
  src.fill(Qt::red);
  src.setPixel(0, 0, qRgb(255, 0, 255));
  return src;
}

// Draws the 4 x 4 source, stretched to w x h at the origin, onto a fresh white 64 x 64 canvas with
// key 0xFF00FF, the source's top-left pixel. The default fn is the exported entry, so once the
// hook is in, the call goes through the diversion. drew is true when any pixel differs from an
// untouched white canvas.
DrawResult Draw(int w, int h, lz::TransparentBltFunction fn = &LzTransparentBlt) {
  QImage canvas(64, 64, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  const QImage src = Source();
  int r;
  {
    // The painter lives in this inner scope so that it has finished painting before the canvas is
    // copied into the result and compared.
    QPainter p(&canvas);
    r = fn(&p, 0, 0, w, h, &src, 0, 0, 4, 4, 0xFF00FF);
  }
  QImage blank(64, 64, QImage::Format_RGB32);
  blank.fill(Qt::white);
  return {r, canvas != blank, canvas};
}

// Copies the first 16 bytes at the address the dynamic linker gives for the drawing function's
// name. Tests compare these copies to see that Install changes the entry and that Remove puts back
// exactly the earlier bytes.
std::array<unsigned char, 16> Entry() {
  std::array<unsigned char, 16> bytes{};
  std::memcpy(bytes.data(), reinterpret_cast<const void*>(dlsym(RTLD_DEFAULT, LZ_DRAW_TRANSPARENT_BLT)), bytes.size());
  return bytes;
}

void* Replacement() { return reinterpret_cast<void*>(&lz::TransparentBltReplacement); }

}  // namespace

TEST(TransparentBlt, DrawsStretchedAndLeavesOutTheKeyColour) {
  const DrawResult d = Draw(16, 16);
  EXPECT_EQ(d.result, 1);
  ASSERT_TRUE(d.drew);
  EXPECT_EQ(d.canvas.pixel(1, 1), qRgb(255, 255, 255)) << "key pixel (stretched to 4x4) stays transparent";
  EXPECT_EQ(d.canvas.pixel(8, 8), qRgb(255, 0, 0));
  EXPECT_EQ(d.canvas.pixel(20, 20), qRgb(255, 255, 255)) << "outside the destination";
  EXPECT_EQ(Draw(0, 16).result, 0);
}

TEST(FunctionHook, SixteenBySixteenSucceedsWithoutDrawingOthersDraw) {
  const auto before = Entry();
  lz::FunctionHook hook;
  // Install returns a callable trampoline to the undiverted function. The test publishes it in
  // lz::TransparentBltTrampoline before any call goes through the diverted entry.
  void* trampoline = hook.Install(LZ_DRAW_LIBRARY, LZ_DRAW_TRANSPARENT_BLT, Replacement());
  ASSERT_NE(trampoline, nullptr);
  lz::TransparentBltTrampoline = reinterpret_cast<lz::TransparentBltFunction>(trampoline);
  EXPECT_NE(Entry(), before);

  struct Case {
    int w, h, result;
    bool drew;
  };
  // Only exactly 16 x 16 returns 1 without drawing. 16 x 17 and 17 x 16 show that both sides must
  // be 16. 16 x 0 keeps the undiverted function's failing result 0, as in the first test.
  for (const Case& c : {Case{16, 16, 1, false}, Case{32, 32, 1, true}, Case{16, 17, 1, true}, Case{17, 16, 1, true},
                        Case{8, 8, 1, true}, Case{16, 0, 0, false}}) {
    const DrawResult d = Draw(c.w, c.h);
    EXPECT_EQ(d.result, c.result) << c.w << "x" << c.h;
    EXPECT_EQ(d.drew, c.drew) << c.w << "x" << c.h;
  }
  // The trampoline is the undiverted function: it draws 16 x 16 too.
  const DrawResult direct = Draw(16, 16, lz::TransparentBltTrampoline);
  EXPECT_EQ(direct.result, 1);
  EXPECT_TRUE(direct.drew);

  // Remove, then clearing the trampoline, must bring back the snapshot bytes, so that 16 x 16
  // draws again.
  hook.Remove();
  lz::TransparentBltTrampoline = nullptr;
  EXPECT_EQ(Entry(), before);
  EXPECT_TRUE(Draw(16, 16).drew);
  EXPECT_FALSE(hook.IsInstalled());
}

TEST(FunctionHook, InstallingTwiceRemovesFirstAndOneRemoveRestores) {
  const auto before = Entry();
  lz::FunctionHook hook;
  ASSERT_NE(hook.Install(LZ_DRAW_LIBRARY, LZ_DRAW_TRANSPARENT_BLT, Replacement()), nullptr);
  // A second Install on the same object must still yield a working diversion, and the single
  // Remove below must restore the original bytes. So the first patch cannot stay buried under the
  // second.
  void* second = hook.Install(LZ_DRAW_LIBRARY, LZ_DRAW_TRANSPARENT_BLT, Replacement());
  ASSERT_NE(second, nullptr);
  lz::TransparentBltTrampoline = reinterpret_cast<lz::TransparentBltFunction>(second);
  EXPECT_FALSE(Draw(16, 16).drew);
  EXPECT_TRUE(Draw(24, 24).drew);
  hook.Remove();
  lz::TransparentBltTrampoline = nullptr;
  EXPECT_EQ(Entry(), before);
  EXPECT_TRUE(Draw(16, 16).drew);
}

TEST(FunctionHook, RefusesMissingFunctionsAndEntriesThatAreNotPatchable) {
  lz::FunctionHook hook;
  EXPECT_EQ(hook.Install(LZ_DRAW_LIBRARY, "NoSuchFunction", Replacement()), nullptr);
  EXPECT_EQ(hook.Install("liblz-no-such-library.so", LZ_DRAW_TRANSPARENT_BLT, Replacement()), nullptr);
  // A libc function starts with real instructions: moving them is unsafe.
  void* strlenAt = dlsym(RTLD_DEFAULT, "strlen");
  std::array<unsigned char, 8> strlenBefore{};
  // Keeps strlen's first 8 bytes so the test can prove that a refused Install wrote nothing into
  // that function.
  std::memcpy(strlenBefore.data(), strlenAt, strlenBefore.size());
  EXPECT_EQ(hook.Install("libc.so.6", "strlen", Replacement()), nullptr);
  EXPECT_EQ(std::memcmp(strlenBefore.data(), strlenAt, strlenBefore.size()), 0);
  EXPECT_FALSE(hook.IsInstalled());
  EXPECT_TRUE(Draw(16, 16).drew);
}

TEST(FunctionHook, AttachSkinInstallsTheDiversionEvenWithoutAnEngine) {
  // A null engine and empty text still install the process-wide hook. The second call below must
  // leave one diversion that a single Remove undoes.
  lz::AttachSkinData(nullptr, lz::Text(), 0, 0, 0);
  EXPECT_TRUE(lz::TransparentBltHook().IsInstalled());
  EXPECT_FALSE(Draw(16, 16).drew);
  EXPECT_TRUE(Draw(16, 20).drew);
  lz::AttachSkinData(nullptr, lz::Text(), 0, 0, 0);  // again: still one working diversion
  EXPECT_FALSE(Draw(16, 16).drew);
  // Removing the shared hook and clearing the trampoline lets later tests see the plain function
  // again.
  lz::TransparentBltHook().Remove();
  lz::TransparentBltTrampoline = nullptr;
  EXPECT_TRUE(Draw(16, 16).drew);
}
