// Serving bytes that sit in memory: one buffer with byte ranges
// (ServeContent), and a handler over an embedded file tree (FileServer).
//
// Byte ranges ("Range: bytes=..."), as answered by ServeContent:
//   - no "Range", or one this server ignores: 200 with the whole buffer;
//   - one satisfiable range: 206 with "Content-Range: bytes first-last/size"
//     and those bytes;
//   - several: 206 "multipart/byteranges", one part per range in the order
//     asked, each with its own "Content-Type" and "Content-Range";
//   - none satisfiable (every range starts at or after the end; also any
//     range of an empty buffer): 416 with "Content-Range: bytes */size";
//   - ignored, and answered 200 with the whole buffer: a "Range" that is not
//     "bytes=" followed by a comma-separated list of "first-last",
//     "first-" and "-suffix" (first > last counts as malformed), a list of
//     more than kMaxRanges ranges, or satisfiable ranges that overlap one
//     another, so a request can never make the server send more bytes, or
//     more copies, than a whole answer plus a few part headers.
// "If-Range" is not honoured (answers carry no validator); no
// "Last-Modified" is sent (embedded files have no time). "Accept-Ranges:
// bytes" is on every 200 and 206.
//
// Every function here is thread-safe; a FileServer is immutable.
#ifndef BRM_HTTPSERVER_CONTENT_H_
#define BRM_HTTPSERVER_CONTENT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "embed/embed.h"
#include "httpserver/request.h"
#include "httpserver/response.h"

namespace brm::httpserver {

// The most ranges one "Range" field may ask for before it is ignored.
inline constexpr size_t kMaxRanges = 16;

// Answers r (a GET or HEAD; any other method gets the whole buffer) with
// data, which the caller keeps alive until the call returns; nothing is
// copied. "Content-Type" is set to content_type unless that is empty, in
// which case the field the handler set stays and none is guessed. The status
// is 200, 206 or 416 as above; other fields set before stay.
void ServeContent(ResponseWriter& w, const Request& r,
                  std::string_view content_type, std::string_view data);

// The content type of a file name by its extension, compared without case:
// .html/.htm "text/html; charset=utf-8", .css "text/css; charset=utf-8",
// .js/.mjs "text/javascript; charset=utf-8", .json and .map
// "application/json", .svg "image/svg+xml", .png, .jpg/.jpeg, .gif, .webp,
// .avif, .ico, .txt "text/plain; charset=utf-8", .md, .xml, .pdf, .pbf
// "application/x-protobuf", .woff, .woff2 "font/woff2", .ttf, .otf, .wasm
// "application/wasm"; anything else "application/octet-stream".
std::string_view ContentTypeFor(std::string_view name);

// A handler serving the files of tree under the URL prefix (which must
// begin and end with "/", such as "/static/"). The request path must begin
// with prefix (otherwise 404); the rest, unescaped, names the file:
//   - a file: ServeContent with ContentTypeFor(its name);
//   - a folder, the rest empty or ending in "/": 200 "text/html;
//     charset=utf-8", a plain listing of the folder's entries (folders with
//     a trailing "/"), each a relative link, names HTML-escaped;
//   - a folder named without the trailing "/": 301 to the path with "/";
//   - anything else, also a name with "." or ".." segments or a file named
//     with a trailing "/": 404 "404 page not found".
// The handler keeps a copy of tree (a static tree's copy is a view).
Handler FileServer(embed::Tree tree, std::string prefix);

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_CONTENT_H_
