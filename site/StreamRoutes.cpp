#include "StreamRoutes.h"

#include "SiteServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "stream/ByteRange.h"
#include "stream/MediaType.h"
#include "stream/ResponseConnection.h"
#include "stream/StreamEngine.h"

namespace lz::stream {
namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kMaxTorrentFileBytes = 16 * 1024 * 1024;
// A stream request waits this long for a magnet's metadata before answering 503.
constexpr std::chrono::seconds kMetadataWait{15};
// While a body waits for a stalled source, whether its client is still there is checked this often.
constexpr std::chrono::milliseconds kStallCheck{1000};
// Before any header goes out, a response gives up (503) once its source has
// sent no piece of the file for the engine's read timeout, and waits at most
// this long (or the read timeout, if longer) while pieces keep arriving:
// right after metadata, a slow seeder still has blocks of other wanted pieces
// queued ahead of the first one the reader needs.
constexpr std::chrono::seconds kFirstDataWait{15};

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

void SendJson(lzsite::http::Response& res, const std::string& body) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json; charset=utf-8");
}

std::string OpenJson(const StreamEngine::OpenResult& r) {
  return "{\"infohash\":" + Json(r.infoHash) + ",\"file\":" + std::to_string(r.fileIndex) +
         ",\"error\":" + Json(r.error) + "}";
}

// Sends the next bytes of a body whose headers are out. A source that stalls
// is waited for as long as the client stays and the torrent lives: a body
// that ended short would look to the player like a whole one that ended. When
// the read cannot go on, the connection is reset rather than closed. Without
// a connection to watch (a server that does not set one), a read waits once,
// for the engine's read timeout.
bool SendNext(StreamReader& reader, std::uint64_t at, std::size_t want, lzsite::http::DataSink& sink) {
  ResponseConnection* conn = currentResponseConnection;
  while (true) {
    const ReadChunk chunk = conn ? reader.Read(at, want, kStallCheck) : reader.Read(at, want);
    if (chunk.size > 0) return sink.write(chunk.data, chunk.size);
    if (!conn || !chunk.stalled || ClientGone(*conn)) break;
  }
  if (conn) conn->reset = true;
  return false;
}

// The first bytes of a response, before any header goes out (see kFirstDataWait).
ReadChunk ReadHead(StreamEngine& engine, const std::string& hash, StreamReader& reader, std::uint64_t at) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  ResponseConnection* conn = currentResponseConnection;
  if (!conn) return reader.Read(at, kChunkBytes);
  const milliseconds quiet = engine.ReadTimeout();
  const auto limit = Clock::now() + std::max<milliseconds>(quiet, kFirstDataWait);
  auto quietUntil = Clock::now() + quiet;
  std::uint64_t verified = engine.Status(hash).fileVerified;
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(std::min(limit, quietUntil) - Clock::now());
    ReadChunk chunk = reader.Read(at, kChunkBytes, std::clamp(left, milliseconds(1), kStallCheck));
    if (chunk.size > 0 || !chunk.stalled) return chunk;
    const std::uint64_t now = engine.Status(hash).fileVerified;
    if (now != verified) {  // the source is sending, just not this piece yet
      verified = now;
      quietUntil = Clock::now() + quiet;
    }
    if (Clock::now() >= std::min(limit, quietUntil) || ClientGone(*conn)) return chunk;
  }
}

void ServeFile(const lzsite::http::Request& req, lzsite::http::Response& res, StreamEngine& engine) {
  const std::string hash = req.matches[1];
  const int file = std::stoi(req.matches[2]);
  // This handler answers Range itself (the server leaves ranges to its routes).
  const std::string rangeHeader = req.get_header_value("Range");

  int status = 0;
  std::string error;
  std::shared_ptr<StreamReader> reader = engine.OpenReader(hash, file, 0, kMetadataWait, &status, &error);
  if (!reader) {
    res.status = status;
    if (status == 503) res.set_header("Retry-After", "2");
    res.set_content(error, "text/plain; charset=utf-8");
    return;
  }
  const std::uint64_t size = reader->Size();
  // A torrent's file never changes under its info hash: the hash and index
  // are a strong validator.
  std::string etag = "\"" + hash + "-" + std::to_string(file) + "\"";
  std::transform(etag.begin(), etag.end(), etag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  res.set_header("ETag", etag);
  const ByteRange range = ParseByteRange(EffectiveRange(rangeHeader, req.get_header_value("If-Range"), etag, {}), size);
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Cache-Control", "no-store");
  if (range.kind == ByteRange::Kind::kUnsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (range.kind == ByteRange::Kind::kPartial) {
    first = range.first;
    length = range.Length();
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(size));
  } else {
    res.status = 200;
  }
  if (length == 0) {  // an empty file
    res.set_header("Content-Type", MediaTypeForPath(reader->Path()));
    return;
  }
  // Room for the whole range under the disk cap, and its first bytes, before
  // any header goes out: a range that cannot fit or a source with nothing to
  // send is an error response, not a body that ends short.
  auto fail = [&](int code, const std::string& why) {
    res.status = code;
    res.headers.erase("Content-Range");
    res.set_content(why, "text/plain; charset=utf-8");
  };
  auto head = std::make_shared<ReadChunk>();
  if (req.method != "HEAD") {  // the server answers HEAD with the headers alone
    if (!reader->Restrict(first, first + length - 1, &error)) return fail(507, error);
    *head = ReadHead(engine, hash, *reader, first);
    if (head->size == 0) return fail(503, "下载源暂时没有数据：" + head->error);
  }
  res.set_content_provider(std::size_t(length), MediaTypeForPath(reader->Path()),
                           [reader, first, head](std::size_t offset, std::size_t want, lzsite::http::DataSink& sink) {
                             if (offset == 0 && head->size) {
                               const bool ok = sink.write(head->data, std::min(want, head->size));
                               if (want < head->size) return false;  // never: the server asks for the rest
                               *head = {};
                               return ok;
                             }
                             return SendNext(*reader, first + offset, std::min(want, kChunkBytes), sink);
                           });
}

std::string FileJson(const FileEntry& f) {
  return "{\"index\":" + std::to_string(f.index) + ",\"path\":" + Json(f.path) + ",\"size\":" + std::to_string(f.size) +
         ",\"video\":" + (f.video ? "true" : "false") + "}";
}

std::size_t ParamNumber(const lzsite::http::Request& req, const char* name, std::size_t fallback) {
  const std::string v = req.get_param_value(name);
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::size_t(std::stoul(v));
}

}  // namespace

std::string StatusJson(const TorrentStatus& s) {
  return "{\"infohash\":" + Json(s.infoHash) + ",\"state\":" + Json(s.state) + ",\"name\":" + Json(s.name) +
         ",\"fileCount\":" + std::to_string(s.fileCount) + ",\"file\":" + std::to_string(s.chosenFile) +
         ",\"chosen\":" + (s.chosen.index >= 0 ? FileJson(s.chosen) : std::string("null")) +
         ",\"next\":" + (s.next.index >= 0 ? FileJson(s.next) : std::string("null")) +
         ",\"peers\":" + std::to_string(s.peers) + ",\"droppedPeers\":" + std::to_string(s.droppedPeers) +
         ",\"downloadRate\":" + std::to_string(s.downloadRate) + ",\"servedBytes\":" + std::to_string(s.servedBytes) +
         ",\"windowBytes\":" + std::to_string(s.windowBytes) + ",\"windowVerified\":" + std::to_string(s.windowVerified) +
         ",\"fileBytes\":" + std::to_string(s.fileBytes) + ",\"fileVerified\":" + std::to_string(s.fileVerified) +
         ",\"error\":" + Json(s.error) + "}";
}

std::string FileListJson(const FileList& list, std::size_t from) {
  std::string files = "[";
  for (const FileEntry& f : list.files) {
    if (files.size() > 1) files += ",";
    files += FileJson(f);
  }
  return "{\"total\":" + std::to_string(list.total) + ",\"from\":" + std::to_string(from) + ",\"files\":" + files +
         "]}";
}

void RegisterStreamRoutes(lzsite::http::Server& server, StreamEngine& engine) {
  // Patterns use bounded repetitions only: the server matches them with
  // std::regex against every request path, however long.
  server.Get("/stream/open", [&engine](const lzsite::http::Request& req, lzsite::http::Response& res) {
    if (!req.has_param("u")) {
      res.status = 400;
      SendJson(res, OpenJson({{}, -1, "缺少要打开的链接"}));
      return;
    }
    const StreamEngine::OpenResult r = engine.Open(req.get_param_value("u"));
    if (!r.error.empty()) res.status = 400;
    SendJson(res, OpenJson(r));
  });
  server.Post("/stream/open", [&engine](const lzsite::http::Request& req, lzsite::http::Response& res) {
    StreamEngine::OpenResult r;
    if (req.body.empty() || req.body.size() > kMaxTorrentFileBytes) {
      r.error = "种子文件为空或太大";
    } else {
      r = engine.OpenTorrentFile(req.body);
    }
    if (!r.error.empty()) res.status = 400;
    SendJson(res, OpenJson(r));
  });
  server.Get(R"(/stream/([0-9a-fA-F]{40})/status)", [&engine](const lzsite::http::Request& req, lzsite::http::Response& res) {
    // ?wait=MS (at most 2 s): answer as soon as the metadata comes.
    const auto wait = std::chrono::milliseconds(std::min<std::size_t>(ParamNumber(req, "wait", 0), 2000));
    const TorrentStatus s = engine.Status(req.matches[1], wait);
    if (!s.found) {
      res.status = 404;
      TorrentStatus missing;
      missing.infoHash = req.matches[1];
      missing.state = "unknown";
      missing.error = "没有打开这个资源";
      SendJson(res, StatusJson(missing));
      return;
    }
    SendJson(res, StatusJson(s));
  });
  server.Get(R"(/stream/([0-9a-fA-F]{40})/files)", [&engine](const lzsite::http::Request& req, lzsite::http::Response& res) {
    // A page of the list (from/count, or offset/limit as the other list routes say it; 1000 at most).
    const std::size_t from = ParamNumber(req, "from", ParamNumber(req, "offset", 0));
    const FileList list = engine.Files(req.matches[1], from, ParamNumber(req, "count", ParamNumber(req, "limit", 200)));
    if (!list.found) res.status = 404;
    SendJson(res, FileListJson(list, from));
  });
  server.Get(R"(/stream/([0-9a-fA-F]{40})/(-1|[0-9]{1,9}))",
             [&engine](const lzsite::http::Request& req, lzsite::http::Response& res) { ServeFile(req, res, engine); });
}

}  // namespace lz::stream
