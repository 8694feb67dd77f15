// As root the browser engine only starts without its sandbox: the box
// switches it off itself and warns, unless the environment already had.
#include <gtest/gtest.h>

#include "app/RootSandbox.h"

namespace lz {
namespace {

TEST(RootSandbox, SwitchedOffOnlyForRootAndWarnedOnlyWhenTheBoxDidIt) {
  struct Case {
    const char* what;
    uid_t euid;
    const char* disable;  // QTWEBENGINE_DISABLE_SANDBOX before, null: unset
    const char* flags;    // QTWEBENGINE_CHROMIUM_FLAGS before, null: unset
    SandboxForRoot result;
    const char* disableAfter;
  };
  const Case cases[] = {
      {"user", 1000, nullptr, nullptr, SandboxForRoot::NotRoot, nullptr},
      {"user who switched it off", 1000, "1", nullptr, SandboxForRoot::NotRoot, "1"},
      {"root from the menu", 0, nullptr, nullptr, SandboxForRoot::SwitchedOff, "1"},
      {"root, variable set to 0", 0, "0", nullptr, SandboxForRoot::SwitchedOff, "1"},
      {"root, variable empty", 0, "", nullptr, SandboxForRoot::SwitchedOff, "1"},
      {"root who switched it off", 0, "1", nullptr, SandboxForRoot::AlreadyOff, "1"},
      {"root with --no-sandbox", 0, nullptr, "--disable-gpu --no-sandbox", SandboxForRoot::AlreadyOff, nullptr},
      {"root with other flags", 0, nullptr, "--disable-gpu", SandboxForRoot::SwitchedOff, "1"},
  };
  const QByteArray savedDisable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  const QByteArray savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.disable ? qputenv("QTWEBENGINE_DISABLE_SANDBOX", c.disable) : qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    c.flags ? qputenv("QTWEBENGINE_CHROMIUM_FLAGS", c.flags) : qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_EQ(SwitchOffBrowserSandboxForRoot(c.euid), c.result);
    if (c.disableAfter)
      EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray(c.disableAfter));
    else
      EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
  }
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", savedDisable);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
  // What the user reads: Chinese, says root and that it is less safe.
  EXPECT_TRUE(RootSandboxWarningText().contains(QStringLiteral("root")));
  EXPECT_TRUE(RootSandboxWarningText().contains(QStringLiteral("不安全")));
}

}  // namespace
}  // namespace lz
