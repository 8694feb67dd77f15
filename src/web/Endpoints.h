#pragma once
// Base addresses of the web services the box opens or reads.
//
// Each has a built-in default on the box's own site (loopback) and can be
// pointed elsewhere with the environment variable LANZHOUBOX_<NAME IN
// CAPITALS>, e.g. LANZHOUBOX_CLOUDPLAYHOST=http://127.0.0.1:9000. Values
// carry no trailing "/".
#include "web/GbkText.h"

namespace lz {

enum class Endpoint {
  SiteHost,
  CloudPlayHost,
  CloudDiskHost,
  PortalHost,
  RainbowHost,
  RandomPageHost,
  TvGuideHost,
  SampleLinkHost,
  ShareDiskHost,
  UpdateNotesHost,
};

// The default base address of the local site. Every endpoint defaults to
// it, except PortalHost (+ "/portal") and CloudDiskHost (+ "/pan").
inline constexpr const char* kDefaultSiteBase = "http://127.0.0.1:8620";

// The endpoint's name as the design writes it ("SiteHost").
const char* EndpointName(Endpoint e);
// Current base address: the environment override when set and non-empty
// (a trailing "/" removed), else the built-in default; moved to the box's
// own site's new place when that was relocated.
Text EndpointBase(Endpoint e);

// The box's own site runs at `to` instead of `from` (another program holds
// the port of `from`): every endpoint on `from` moves to `to`.
void RelocateLocalSite(const Text& from, const Text& to);

}  // namespace lz
