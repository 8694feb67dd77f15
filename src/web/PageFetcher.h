#pragma once
// Reading a whole page by its address, as the handlers that read the box's
// services (the bulletin, a list page, the random page) need it. They are
// given a fetcher rather than calling the page access themselves, so that
// another source of pages can stand in for the network.
#include <algorithm>

#include "web/GbkText.h"
#include "web/PageAccess.h"

namespace lz {

class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  // GET `address`; the body as text, empty on any failure. Returns when the
  // page has been read; UI events may run meanwhile.
  virtual Text Fetch(const Text& address) = 0;
  // The same, giving up (empty) after `seconds` at most.
  virtual Text FetchWithin(const Text& address, int seconds) {
    (void)seconds;
    return Fetch(address);
  }
};

// The page access over the network (FetchPageText).
class NetworkPageFetcher final : public PageFetcher {
 public:
  Text Fetch(const Text& address) override { return FetchPageText(address); }
  Text FetchWithin(const Text& address, int seconds) override {
    const PageAccessSettings before = GetPageAccessSettings();
    PageAccessSettings bounded = before;
    bounded.deadlineSeconds = seconds;
    bounded.connectSeconds = std::min<long>(bounded.connectSeconds, seconds);
    bounded.stallSeconds = std::min<long>(bounded.stallSeconds, seconds);
    SetPageAccessSettings(bounded);
    Text page = FetchPageText(address);
    SetPageAccessSettings(before);
    return page;
  }
};

}  // namespace lz
