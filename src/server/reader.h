// The reader frame: the thin app bar that the server splices into every
// HTML page of an archive it serves under "/content/".
//
// An archive's own HTML is not trusted. Its pages are served under the
// archive policy, which lets no script run; the frame adds two scripts of
// this server (theme.js and reader.js) that carry a nonce made for that one
// answer, and the page's policy names exactly that nonce, so the page's own
// scripts still never run. The frame is the head part (viewport, the two
// scripts, reader.css) right after the page's <head> tag and the bar
// (Back, the book's title, Ask, the text size buttons and the reading
// progress hairline) right after its <body> tag; where a tag is missing
// its part goes in front of the whole page.
//
// Pure functions, thread-safe; NewNonce draws from the cryptographic
// random source.
#ifndef BRM_SERVER_READER_H_
#define BRM_SERVER_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brm::server {

// 18 random bytes in standard Base64 (24 characters, no padding).
std::string NewNonce();

// The archive policy with its "script-src 'none'" replaced by
// "script-src 'nonce-<nonce>'".
std::string ContentPageCSP(std::string_view nonce);

// bytes[0, pos) + text + bytes[pos, end), as a new string.
// REQUIRES: pos <= bytes.size().
std::string Splice(std::string_view bytes, size_t pos, std::string_view text);

// What the frame needs to know of the page it goes around.
struct FrameInfo {
  std::string_view book_id;
  std::string_view book_title;
  // The path value after the book id in the page's URL, namespace letter
  // included for archives of the old namespace scheme.
  std::string_view path;
  std::string_view nonce;
  // The host draws its own navigation: no Back link.
  bool native = false;
};

// The Ask link of the bar: "/chat?book=<id>&path=<path>", both values
// query-escaped.
std::string AskURL(std::string_view book_id, std::string_view path);

// The page with the frame inserted (see the file comment). Every text put
// into the markup is HTML-escaped.
std::string FramePage(std::string_view page, const FrameInfo& info);

}  // namespace brm::server

#endif  // BRM_SERVER_READER_H_
