#pragma once
// The downloader's own splitting of an address into host, path and port.
// It differs from UrlHost/UrlPath/UrlPort: only a lower-case "http://" is
// recognised (anywhere in the text), so other schemes give an unusable host.
#include "web/GbkText.h"

namespace lz {

// Host in lower case, from 7 bytes after the first "http://" (or from the
// start) up to the first "/"; cut at its first ":" unless withPort.
Text DownloadHost(const Text& address, bool withPort = false);
// From the first "/" at or after the host to the end; "/" when none.
Text DownloadPath(const Text& address);
// The number after the first ":" of the host with port; 80 without one.
int DownloadPort(const Text& address);

}  // namespace lz
