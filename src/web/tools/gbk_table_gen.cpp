// Build-time generator of GbkTable.inc: the code point of every double-byte
// code of code page 936, as the installed ICU's "windows-936" converter
// decodes it (U+FFFD where it defines none), so that GbkDecoder needs no
// converter at run time and always agrees with the ICU the box links.
//   gbk_table_gen <output file>
// The unit tests compare the decoder with ICU.
#include <unicode/ucnv.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gbk_table_gen <output file>\n");
    return 2;
  }
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-936", &err);
  if (U_FAILURE(err)) {
    std::fprintf(stderr, "gbk_table_gen: no windows-936 converter in ICU\n");
    return 1;
  }
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Generated at build time from ICU's windows-936 table. Do not edit.\n");
  std::fprintf(out, "// Index (lead - 0x81) * 191 + (trail - 0x40); trail 0x7F is no trail byte.\n");
  int column = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      unsigned cp = 0xFFFD;
      if (trail != 0x7F) {
        char two[2] = {char(lead), char(trail)};
        UChar units[4];
        err = U_ZERO_ERROR;
        ucnv_reset(cnv);
        int32_t len = ucnv_toUChars(cnv, units, 4, two, 2, &err);
        if (U_SUCCESS(err) && len == 1 && units[0] != 0x1A) cp = units[0];
      }
      std::fprintf(out, "0x%04X,%s", cp, ++column % 16 == 0 ? "\n" : "");
    }
  std::fprintf(out, "\n");
  ucnv_close(cnv);
  return std::fclose(out) == 0 ? 0 : 1;
}
