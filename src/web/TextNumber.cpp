/*
 * Reads a leading decimal number by hand, with no locale, exponent or hex handling. TextToInt
 * truncates and clamps the result of TextToNumber.
 */
#include "web/TextNumber.h"

#include <climits>
#include <cmath>

namespace lz {

double TextToNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  double value = 0;
  bool any = false;
  // Digits build up as value * 10 + d. For "12.5x" this gives 12, then 0.5 is added from the
  // fraction, giving 12.5.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, any = true) value = value * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, any = true, scale /= 10) value += (s[i] - '0') * scale;
  }
  // A sign or point with no digit, such as "-" or ".", reads as 0.
  if (!any) return 0;
  return negative ? -value : value;
}

int TextToInt(std::string_view s) {
  double v = std::trunc(TextToNumber(s));
  // Clamping before the cast keeps the conversion in range: "99999999999" gives INT_MAX, and
  // "-3.7" gives -3.
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

}  // namespace lz
