// Shell pattern matching with the grammar of Match in embed.h, so that the
// patterns written for the built-in trees ("guides/*.md") select exactly the
// files they name, and a malformed pattern is reported even when the name
// does not match.

#include <string_view>

#include "base/utf8.h"
#include "embed/embed.h"

namespace brm::embed {

const Error ErrBadPattern = Error::Sentinel("syntax error in pattern");

namespace {

struct Chunk {
  bool star;               // the chunk follows one or more '*'
  std::string_view chunk;  // up to the next '*' outside a class
  std::string_view rest;
};

Chunk ScanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool in_range = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // A trailing backslash is reported by MatchChunk.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  return Chunk{star, pattern.substr(0, i), pattern.substr(i)};
}

// One character of a class range, possibly escaped. Fails on an empty or
// unterminated class, a '-' or ']' where a character belongs, or a bad byte.
Result<char32_t> GetEsc(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') {
    return ErrBadPattern;
  }
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return ErrBadPattern;
  }
  utf8::Decoded d = utf8::DecodeRune(chunk);
  chunk.remove_prefix(static_cast<size_t>(d.size));
  if ((d.rune == utf8::kRuneError && d.size == 1) || chunk.empty()) {
    return ErrBadPattern;
  }
  return d.rune;
}

struct ChunkMatch {
  bool ok;
  std::string_view rest;  // of the name, when ok
};

// Matches chunk against the start of s. After a mismatch it keeps walking
// the chunk, without reading s, so that a malformed chunk is still reported.
Result<ChunkMatch> MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          utf8::Decoded d = utf8::DecodeRune(s);
          r = d.rune;
          s.remove_prefix(static_cast<size_t>(d.size));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        while (true) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          BRM_ASSIGN_OR_RETURN(char32_t lo, GetEsc(chunk));
          char32_t hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            BRM_ASSIGN_OR_RETURN(hi, GetEsc(chunk));
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(static_cast<size_t>(utf8::DecodeRune(s).size));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ErrBadPattern;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkMatch{false, {}};
  return ChunkMatch{true, s};
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing '*' takes the rest of the name unless it holds a '/'.
      return name.find('/') == std::string_view::npos;
    }
    BRM_ASSIGN_OR_RETURN(ChunkMatch m, MatchChunk(c.chunk, name));
    // The last chunk must use up the name, or the star may still help.
    if (m.ok && (m.rest.empty() || !pattern.empty())) {
      name = m.rest;
      continue;
    }
    bool advanced = false;
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        BRM_ASSIGN_OR_RETURN(ChunkMatch t,
                             MatchChunk(c.chunk, name.substr(i + 1)));
        if (t.ok) {
          if (pattern.empty() && !t.rest.empty()) continue;
          name = t.rest;
          advanced = true;
          break;
        }
      }
    }
    if (advanced) continue;
    // No match; the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      BRM_RETURN_IF_ERROR(MatchChunk(rest.chunk, ""));
    }
    return false;
  }
  return name.empty();
}

}  // namespace brm::embed
