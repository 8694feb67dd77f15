#pragma once

// Private to the library: the few threads every pipeline's work runs on.

#include <functional>

namespace lz::media::detail {

// Runs `job` on one of the library's worker threads (2 of them, made on first use
// and kept for the life of the process). Jobs should do a bounded piece of work
// and post themselves again, so that pipelines take turns.
void PostWork(std::function<void()> job);

}  // namespace lz::media::detail
