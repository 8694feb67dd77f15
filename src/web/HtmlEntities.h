#pragma once
// Character references in text taken out of an HTML page's source.
#include <string_view>

#include "web/GbkText.h"

namespace lz {

// `page` text (GBK bytes) with its character references replaced by the
// characters they stand for: &amp; &lt; &gt; &quot; &apos; &nbsp; and
// numeric ones (&#38; &#x26;). A page writes a link's "&" as "&amp;" in an
// attribute; the link itself has "&". A character GBK has no code for
// becomes its UTF-8 bytes percent-encoded, as in a copied link. Anything
// that is not a complete reference (no ";", an unknown name, a number out
// of range) stays as it is.
Text DecodeHtmlEntities(std::string_view page);

}  // namespace lz
