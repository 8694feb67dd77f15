#pragma once
// What the box and its own site agree on about a running site, Qt-free so
// that both link it:
//
// The secret with which a site proves that it is the box's own is written
// to <runtime folder>/site-PORT.id, readable by the user alone. The runtime
// folder is $XDG_RUNTIME_DIR/lanzhoubox, else /tmp/lanzhoubox-UID, and is
// used only when it belongs to the user and nobody else may enter it. The
// proof for a challenge is HMAC-SHA256(secret, "NONCE:PORT") in lower-case
// hexadecimal.
#include <string>
#include <string_view>

namespace lz {

// The runtime folder's path (whether or not it exists).
std::string SiteRuntimeFolderPath();
// The runtime folder when it is the user's private folder, else empty.
// With `make`, it is made when missing and its mode narrowed to 0700.
std::string SiteRuntimeFolder(bool make);
// Where the site on `port` keeps its secret, inside `folder`.
std::string SiteSecretPath(const std::string& folder, int port);
// The secret the site on `port` wrote (at most 256 bytes, surrounding white
// space removed); empty when there is none, or it or its folder is not the
// user's own.
std::string ReadSiteSecret(int port);

// A fresh random secret: 32 random bytes as 64 hexadecimal digits.
std::string NewSiteSecret();
// The answer that proves knowledge of `secret` for the challenge `nonce`
// sent to the site on `port`.
std::string IdentityProof(std::string_view secret, std::string_view nonce, int port);

// A TCP connection to 127.0.0.1:port (the descriptor, close-on-exec), -1
// when the port is out of range or nothing accepts there.
int ConnectLoopback(int port);
// True when something accepts connections on 127.0.0.1:port.
bool LoopbackAnswers(int port);

}  // namespace lz
