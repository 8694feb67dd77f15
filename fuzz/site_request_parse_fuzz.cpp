// The site's request parsing over arbitrary bytes: the decision the server
// makes (need more, a whole request, or a refusal with its status), fed
// whole and in pieces (as the bytes arrive from a socket). The two must
// agree, a whole request never ends past its bytes, its body is within the
// route's limit, and its target and query parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Http.h"
#include "RequestParser.h"

namespace {

struct Decision {
  lzsite::RequestReader::State state;
  int status = 0;
  size_t consumed = 0;
  std::string target;
  std::string body;
};

Decision Run(const std::string& in, size_t step, const lzsite::ServerLimits& limits) {
  lzsite::RequestReader reader(limits);
  std::string pending;
  size_t consumed = 0;
  for (size_t at = 0; at < in.size() && reader.state() == lzsite::RequestReader::State::kNeedMore; at += step) {
    pending.append(in, at, step);
    const size_t used = reader.Feed(pending.data(), pending.size());
    if (used > pending.size()) __builtin_trap();
    pending.erase(0, used);
    consumed += used;
  }
  Decision d{reader.state(), reader.RefuseStatus(), consumed, {}, {}};
  if (d.state == lzsite::RequestReader::State::kComplete) {
    d.target = reader.Request().target;
    d.body = reader.Request().body;
    lzsite::http::ParseTarget(reader.Request());
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  lzsite::ServerLimits limits;
  limits.maxBody = 4096;
  limits.maxStreamBody = 16384;
  limits.maxHeadBytes = 2048;
  const Decision whole = Run(in, in.size() ? in.size() : 1, limits);
  const Decision pieces = Run(in, size % 7 + 1, limits);
  if (whole.state != pieces.state || whole.status != pieces.status) __builtin_trap();
  using S = lzsite::RequestReader::State;
  if (whole.state == S::kRefused && (whole.status < 400 || whole.status > 431)) __builtin_trap();
  if (whole.state == S::kComplete) {
    if (whole.consumed > size || whole.consumed != pieces.consumed) __builtin_trap();
    if (whole.target != pieces.target || whole.body != pieces.body) __builtin_trap();
    if (whole.target.empty() || whole.target[0] != '/') __builtin_trap();
    if (whole.body.size() > lzsite::BodyLimitFor(whole.target, limits)) __builtin_trap();
  }
  return 0;
}
