/*
 * Builds errors as handles to shared, constant nodes and answers questions by searching the nodes
 * they wrap. A node's cause link forms a chain; Join adds a second link, which makes the chain
 * branch. Errno, Is and FindPayload each hand Walk a visitor that stops at the first match, so an
 * outer node wins over those it wraps.
 */
#include "base/error.h"

#include <cstring>

namespace brm {

const Error ErrNotExist = Error::Sentinel("file does not exist");
const Error ErrExist = Error::Sentinel("file already exists");
const Error ErrPermission = Error::Sentinel("permission denied");
const Error ErrUnexpectedEOF = Error::Sentinel("unexpected EOF");
const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

namespace {

template <typename Rep>
std::shared_ptr<const Rep> NewRep(std::string text,
                                  std::shared_ptr<const Rep> cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->cause = std::move(cause);
  return rep;
}

}  // namespace

Error::Error(std::string text) : rep_(NewRep<Rep>(std::move(text), nullptr)) {}

// Links to the cause's node instead of copying it, so a wrapped sentinel can still be recognised
// by address.
Error::Error(std::string text, Error cause)
    : rep_(NewRep<Rep>(std::move(text), std::move(cause.rep_))) {}

Error Error::FromErrno(std::string text, int errno_value) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->errno_value = errno_value;
  return Error(std::shared_ptr<const Rep>(std::move(rep)));
}

std::string ErrnoText(int errno_value) {
  std::string text = std::strerror(errno_value);
  // Only the first letter changes, so the text reads on after a prefix: "No such file" becomes "no
  // such file".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error Error::Syscall(std::string_view op, int errno_value) {
  return FromErrno(std::string(op) + ": " + ErrnoText(errno_value),
                   errno_value);
}

// For "open", "a.txt" and ENOENT the text reads like "open a.txt: no such file or directory"; the
// number is kept beside it, so Is need not parse text.
Error Error::PathError(std::string_view op, std::string_view path,
                       int errno_value) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ");
  text.append(ErrnoText(errno_value));
  return FromErrno(std::move(text), errno_value);
}

Error Error::Join(std::string text, Error first, Error second) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  // Unwrap follows cause alone, so second is reached by Walk's searches but not by unwrapping.
  rep->cause = std::move(first.rep_);
  rep->also = std::move(second.rep_);
  return Error(std::shared_ptr<const Rep>(std::move(rep)));
}

namespace {

// Visits r and everything it wraps, depth first (a cause before the second
// cause of a Join), until visit returns true.
template <typename Rep, typename Visit>
bool Walk(const Rep* r, const Visit& visit) {
  // The loop follows plain chains; only a Join recurses.
  for (; r != nullptr; r = r->cause.get()) {
    if (visit(r)) return true;
    if (r->also) {
      // The rest of this chain goes first, then the second cause.
      return Walk(r->cause.get(), visit) || Walk(r->also.get(), visit);
    }
  }
  return false;
}

}  // namespace

std::optional<Error> Error::Unwrap() const {
  if (!rep_->cause) return std::nullopt;
  return Error(rep_->cause);
}

int Error::Errno() const {
  int found = 0;
  Walk(rep_.get(), [&](const Rep* r) {
    // Zero means this node has no errno and the search goes on; a Join of ENOENT and EACCES errors
    // gives ENOENT.
    found = r->errno_value;
    return found != 0;
  });
  return found;
}

bool Error::Is(const Error& target) const {
  const Rep* t = target.rep_.get();
  return Walk(rep_.get(), [&](const Rep* r) {
    // Nodes match by address: equal text in another node is not enough.
    if (r == t) return true;
    if (r->errno_value != 0) {
      if (t == ErrNotExist.rep_.get() && r->errno_value == ENOENT) return true;
      if (t == ErrExist.rep_.get() && r->errno_value == EEXIST) return true;
      if (t == ErrPermission.rep_.get() &&
          (r->errno_value == EACCES || r->errno_value == EPERM)) {
        return true;
      }
    }
    return false;
  });
}

const void* Error::FindPayload(std::type_index type) const {
  const void* found = nullptr;
  Walk(rep_.get(), [&](const Rep* r) {
    // The type must match exactly, so asking for a base class misses a derived payload. The
    // pointer is borrowed and must not outlive the node.
    if (r->payload && r->payload_type == type) found = r->payload.get();
    return found != nullptr;
  });
  return found;
}

}  // namespace brm
