#pragma once
// Where the libtorrent sessions of a program find the system's CA
// certificates, which they use to check HTTPS trackers.
#include <string>

namespace lz::stream {

// True when `folder` holds certificates under OpenSSL's hashed names (eight
// hex digits, a dot and a number), which OpenSSL looks up one at a time.
bool HasHashedCertificates(const std::string& folder);

// Every libtorrent session, when it starts, has OpenSSL load the system's
// default CA file: the whole bundle, parsed at once (about 25 ms of CPU per
// session, on every start of the site, while the box builds its window on
// the same cores). The same certificates are in OpenSSL's hashed folder,
// which is read only when a tracker's certificate is checked. When that
// folder is there and no CA file of the user's own is chosen (SSL_CERT_FILE
// unset or naming the default bundle), this points the CA file at
// /dev/null, so that only the folder is used.
// Call it first in main, before any thread starts. True when it did.
bool UseHashedCaFolder();

}  // namespace lz::stream
