// GET /content/{id}/{path...}: one entry of one book, as stored, with the
// reader frame around HTML pages; GET /book/{id}/: the book's main page.
#include "httpserver/content.h"

#include "base/log.h"
#include "base/utf8.h"
#include "server/reader.h"
#include "server/server.h"

namespace brm::server {

namespace {

constexpr char kNotFound[] = "404 page not found";

// The namespace and entry path that a URL's path value names: under the
// new namespace scheme the value itself in 'C'; under the old one a
// namespace letter of A, I, J or -, a "/", and the path.
std::optional<std::pair<char, std::string_view>> EntryOf(
    const zim::Archive& archive, std::string_view value) {
  if (archive.NewNamespaces()) return std::pair{'C', value};
  if (value.size() < 3 || value[1] != '/') return std::nullopt;
  const char ns = value[0];
  if (ns != 'A' && ns != 'I' && ns != 'J' && ns != '-') return std::nullopt;
  return std::pair{ns, value.substr(2)};
}

// The archive's MIME type goes into a header field only when it is plain
// text: a type holding control characters (a damaged or hostile archive)
// is served as bytes of no known type instead.
std::string_view ContentType(std::string_view mime) {
  for (size_t i = 0; i < mime.size();) {
    const utf8::Decoded d = utf8::DecodeRune(mime.substr(i));
    if (utf8::IsControl(d.rune)) return "application/octet-stream";
    i += static_cast<size_t>(d.size);
  }
  return mime;
}

}  // namespace

void Server::BookMain(httpserver::ResponseWriter& w, httpserver::Request& r) {
  std::shared_ptr<const library::Book> book =
      library()->Book(r.PathValue("id"));
  if (book == nullptr) return httpserver::WriteError(w, 404, kNotFound);
  auto main = book->archive->MainPage();
  if (!main.ok()) {
    return httpserver::WriteError(w, 404, "this archive has no main page");
  }
  httpserver::Redirect(w, book->URL(*main), 302);
}

void Server::Content(httpserver::ResponseWriter& w, httpserver::Request& r) {
  std::shared_ptr<const library::Book> book =
      library()->Book(r.PathValue("id"));
  if (book == nullptr) return httpserver::WriteError(w, 404, kNotFound);
  const zim::Archive& archive = *book->archive;
  const std::string value = r.PathValue("path");
  auto where = EntryOf(archive, value);
  if (!where) return httpserver::WriteError(w, 404, kNotFound);
  auto entry = archive.Find(where->first, where->second);
  if (!entry.ok()) return httpserver::WriteError(w, 404, kNotFound);
  if (entry->redirect) {
    // The browser asks again for the target, which passes these steps too.
    auto target = archive.Resolve(*entry);
    if (!target.ok()) return httpserver::WriteError(w, 404, kNotFound);
    return httpserver::Redirect(w, book->URL(*target), 302);
  }
  auto bytes = archive.Content(*entry);
  if (!bytes.ok()) {
    Logf("content %s/%s: %v", book->id, entry->path, bytes.error());
    return httpserver::WriteError(w, 500, "could not read this entry");
  }
  // The page and its policy travel together: a framed page is cached with
  // the policy that names its nonce.
  w.headers().Set("Cache-Control", "private, max-age=86400");
  if (zim::IsArticleMime(entry->mime)) {
    const std::string nonce = NewNonce();
    const std::string page =
        FramePage(bytes->view(), {.book_id = book->id,
                                  .book_title = book->title,
                                  .path = value,
                                  .nonce = nonce,
                                  .native = app_.native_nav});
    w.headers().Set("Content-Security-Policy", ContentPageCSP(nonce));
    return httpserver::ServeContent(w, r, ContentType(entry->mime), page);
  }
  httpserver::ServeContent(w, r, ContentType(entry->mime), bytes->view());
}

}  // namespace brm::server
