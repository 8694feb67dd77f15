/*
 * Decides, before the application starts, whether a root process must switch the browser engine's
 * sandbox off through the environment, and supplies the warning shown when it did.
 */
#include "app/RootSandbox.h"

#include <QByteArray>
#include <QList>

namespace lz {

namespace {
bool SandboxOffInEnvironment() {
  const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  // Any non-empty value other than "0" counts as off.
  if (!disable.isEmpty() && disable != "0") return true;
  // The flags are split on single spaces only.
  return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox");
}
}  // namespace

SandboxForRoot SwitchOffBrowserSandboxForRoot(uid_t euid) {
  if (euid != 0) return SandboxForRoot::NotRoot;
  // Whoever set this already chose to run without the sandbox.
  if (SandboxOffInEnvironment()) return SandboxForRoot::AlreadyOff;
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  return SandboxForRoot::SwitchedOff;
}

QString RootSandboxWarningText() {
  return QStringLiteral(
      "澜舟影视盒正以 root（系统管理员）身份运行。\n\n"
      "内置浏览器的安全沙箱不能在 root 身份下使用，本次运行已将其关闭。"
      "没有沙箱时，网页中的恶意内容可能危及整个系统，这比以普通用户身份运行更不安全。\n\n"
      "建议退出后以普通用户身份重新打开本软件。");
}

}  // namespace lz
