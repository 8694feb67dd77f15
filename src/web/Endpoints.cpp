/*
 * Resolves each endpoint's base address from an environment override or the local-site default,
 * then passes it through a process-wide relocation set by RelocateLocalSite. One mutex guards the
 * relocation pair, so relocating and resolving may run on different threads.
 */
#include "web/Endpoints.h"

#include <cstdlib>
#include <mutex>

namespace lz {

const char* EndpointName(Endpoint e) {
  switch (e) {
    case Endpoint::SiteHost: return "SiteHost";
    case Endpoint::CloudPlayHost: return "CloudPlayHost";
    case Endpoint::CloudDiskHost: return "CloudDiskHost";
    case Endpoint::PortalHost: return "PortalHost";
    case Endpoint::RainbowHost: return "RainbowHost";
    case Endpoint::RandomPageHost: return "RandomPageHost";
    case Endpoint::TvGuideHost: return "TvGuideHost";
    case Endpoint::SampleLinkHost: return "SampleLinkHost";
    case Endpoint::ShareDiskHost: return "ShareDiskHost";
    case Endpoint::UpdateNotesHost: return "UpdateNotesHost";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

namespace {

// Path under the local site that each endpoint's built-in default points
// at. The portal and the cloud disk live under their own folders because
// both would otherwise claim the site's "/" page.
const char* DefaultPath(Endpoint e) {
  switch (e) {
    case Endpoint::PortalHost: return "/portal";
    case Endpoint::CloudDiskHost: return "/pan";
    default: return "";
  }
}

std::mutex g_relocationMutex;
Text g_relocatedFrom;
Text g_relocatedTo;

Text Relocated(Text value) {
  std::lock_guard<std::mutex> lock(g_relocationMutex);
  // An empty `from` means no relocation is set.
  if (g_relocatedFrom.empty() || value.compare(0, g_relocatedFrom.size(), g_relocatedFrom) != 0) return value;
  // The prefix must end at a path boundary: with `from` ending in ":8620", ":8620/pan" moves but
  // ":86201" does not.
  if (value.size() > g_relocatedFrom.size() && value[g_relocatedFrom.size()] != '/') return value;
  return g_relocatedTo + value.substr(g_relocatedFrom.size());
}

}  // namespace

void RelocateLocalSite(const Text& from, const Text& to) {
  std::lock_guard<std::mutex> lock(g_relocationMutex);
  g_relocatedFrom = from;
  g_relocatedTo = to;
}

Text EndpointBase(Endpoint e) {
  // PortalHost, for example, reads LANZHOUBOX_PORTALHOST.
  Text var = "LANZHOUBOX_" + ToUpperAscii(EndpointName(e));
  if (const char* v = std::getenv(var.c_str()); v && *v) {
    Text value(v);
    while (!value.empty() && value.back() == '/') value.pop_back();
    return Relocated(std::move(value));
  }
  // Defaults pass through relocation too, so moving the site moves them as well.
  return Relocated(Text(kDefaultSiteBase) + DefaultPath(e));
}

}  // namespace lz
