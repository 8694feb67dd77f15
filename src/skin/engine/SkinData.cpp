/*
 * Reads the skin text format into a SkinData and turns its colours into a palette. ParseSkin
 * checks the header line and reads name=colour lines up to the [style] marker. It adjusts every
 * colour except the transparent key by hue, saturation and brightness, then substitutes the
 * adjusted colours into the style sheet that follows. MakePalette copies the colours whose names
 * match palette roles onto a base palette.
 */
#include "SkinData.h"

#include <QList>
#include <algorithm>
#include <utility>
#include <vector>

namespace lzskin {

namespace {

struct RoleName {
  const char* name;
  QPalette::ColorRole role;
};

// Maps skin colour names to palette roles; a name not listed here still reaches the style sheet
// but not the palette.
constexpr RoleName kRoles[] = {
    {"window", QPalette::Window},
    {"windowText", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternateBase", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"buttonText", QPalette::ButtonText},
    {"brightText", QPalette::BrightText},
    {"highlight", QPalette::Highlight},
    {"highlightedText", QPalette::HighlightedText},
    {"toolTipBase", QPalette::ToolTipBase},
    {"toolTipText", QPalette::ToolTipText},
    {"placeholderText", QPalette::PlaceholderText},
    {"link", QPalette::Link},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
};

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

QColor AdjustColour(const QColor& c, int hue, int saturation, int brightness) {
  if (hue == 0 && saturation == 0 && brightness == 0) return c;
  int h, s, v, a;
  c.getHsv(&h, &s, &v, &a);
  // Hue wraps round the circle: 350 plus 20 gives 370 % 360 = 10, and -30 on 10 gives (-20 % 360 +
  // 360) % 360 = 340. Achromatic colours report -1 and keep it.
  if (h >= 0) h = ((h + hue) % 360 + 360) % 360;
  // Saturation and value scale by percent: a value of 200 with brightness 50 becomes 200*150/100 =
  // 300, clamped to 255; -100 always gives 0.
  s = Clamp(s * (100 + Clamp(saturation, -100, 100)) / 100, 0, 255);
  v = Clamp(v * (100 + Clamp(brightness, -100, 100)) / 100, 0, 255);
  return QColor::fromHsv(h, s, v, a);
}

bool ParseSkin(const QByteArray& data, int hue, int saturation, int brightness, SkinData* out) {
  const QString text = QString::fromUtf8(data);
  const int styleAt = text.indexOf(QStringLiteral("\n[style]\n"));
  const QString head = styleAt < 0 ? text : text.left(styleAt);
  const QList<QString> lines = head.split(QLatin1Char('\n'));
  if (lines.isEmpty() || lines.first().trimmed() != QStringLiteral("LZSKIN 1")) return false;

  SkinData skin;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // A line with no name before '=' makes the whole file invalid, as does an unreadable colour
    // below.
    if (eq <= 0) return false;
    const QString key = line.left(eq).trimmed();
    const QColor colour(line.mid(eq + 1).trimmed());
    if (!colour.isValid()) return false;
    if (key == QStringLiteral("transparent")) {
      skin.transparent = colour.rgb() & 0xFFFFFF;  // the key itself is never adjusted
    } else {
      skin.colours[key] = AdjustColour(colour, hue, saturation, brightness);
    }
  }

  // Skips the nine characters of the "\n[style]\n" marker, so the sheet starts on the line after
  // it.
  QString sheet = styleAt < 0 ? QString() : text.mid(styleAt + 9);
  // Longest names first so that "@windowText" is not read as "@window".
  std::vector<std::pair<QString, QColor>> byLength(skin.colours.begin(), skin.colours.end());
  std::sort(byLength.begin(), byLength.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [name, colour] : byLength) {
    sheet.replace(QLatin1Char('@') + name, colour.name(QColor::HexRgb));
  }
  skin.styleSheet = sheet;
  *out = std::move(skin);
  return true;
}

QPalette SkinData::MakePalette(const QPalette& base) const {
  QPalette p = base;
  for (const RoleName& r : kRoles) {
    auto it = colours.find(QString::fromLatin1(r.name));
    if (it == colours.end()) continue;
    p.setColor(QPalette::All, r.role, it->second);
  }
  // Disabled text is the normal text, dimmed.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    QColor c = p.color(QPalette::Active, role);
    // Alpha 110 of 255 dims the active colour for the disabled group.
    c.setAlpha(110);
    p.setColor(QPalette::Disabled, role, c);
  }
  return p;
}

}  // namespace lzskin
