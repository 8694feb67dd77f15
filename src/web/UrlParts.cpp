/*
 * Splits an address with 1-based text searches, where 0 means not found.
 */
#include "web/UrlParts.h"

#include "web/TextNumber.h"

namespace lz {

Text UrlHost(const Text& address) {
  Text host = ReplaceAll(ReplaceAll(address, "https://", ""), "http://", "");
  // "Example.com:8080/a?b" has its slash at position 17, so it is cut to "Example.com:8080". The
  // colon at 12 then leaves "Example.com".
  if (int slash = Find(host, "/"); slash > 0) host = Left(host, slash - 1);
  if (int colon = Find(host, ":"); colon > 0) host = Left(host, colon - 1);
  return ToLowerAscii(host);
}

Text UrlPath(const Text& address) {
  // Finds the host again in any case, then takes from the first slash after it.
  int at = FindNoCase(address, UrlHost(address), 1);
  int slash = Find(address, "/", at);
  return slash > 0 ? Mid(address, slash) : Text("/");
}

int UrlPort(const Text& address) {
  Text authority;
  if (FindNoCase(Left(address, 7), "http://") == 1) {
    int slash = Find(address, "/", 8);
    authority = slash > 0 ? Mid(address, 8, slash - 8) : Mid(address, 8);
  } else {
    int slash = Find(address, "/");
    authority = slash > 0 ? Left(address, slash - 1) : address;
  }
  int colon = Find(authority, ":");
  return TextToInt(colon > 0 ? Mid(authority, colon + 1) : Text("80"));
}

}  // namespace lz
