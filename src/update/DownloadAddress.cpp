/*
 * Splits a download address by plain text search, using 1-based positions where a hit is greater
 * than 0.
 */
#include "update/DownloadAddress.h"

#include "web/TextNumber.h"

namespace lz {

Text DownloadHost(const Text& address, bool withPort) {
  int scheme = Find(address, "http://");
  int start = scheme > 0 ? scheme + 7 : 1;
  int slash = Find(address, "/", start);
  Text host = slash > 0 ? Mid(address, start, slash - start) : Mid(address, start);
  if (!withPort) {
    if (int colon = Find(host, ":"); colon > 0) host = Left(host, colon - 1);
  }
  return ToLowerAscii(host);
}

Text DownloadPath(const Text& address) {
  int at = FindNoCase(address, DownloadHost(address), 1);
  int slash = Find(address, "/", at);
  return slash > 0 ? Mid(address, slash) : Text("/");
}

int DownloadPort(const Text& address) {
  Text host = DownloadHost(address, true);
  int colon = Find(host, ":");
  return colon > 0 ? TextToInt(Mid(host, colon + 1)) : 80;
}

}  // namespace lz
