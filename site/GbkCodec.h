#pragma once
// UTF-8 <-> GBK for the site's pages: the box reads them as GBK bytes.
#include <string>
#include <string_view>

namespace lzsite {

// For HTML: a character GBK cannot hold becomes a character reference
// ("&#x1F600;"), so the page still shows it.
std::string Utf8ToGbk(std::string_view utf8);
// Invalid sequences are dropped.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace lzsite
