// HTML text services: escaping of text for markup and decoding of character
// references the way an HTML5 parser decodes them in text, so that pages,
// snippets and imported books read the same as the texts they were made
// from. All functions are pure and thread-safe.
#ifndef BRM_BASE_HTML_H_
#define BRM_BASE_HTML_H_

#include <string>
#include <string_view>

namespace brm::html {

// Escapes the five characters that are special in markup and attribute
// values: & ' < > " become &amp; &#39; &lt; &gt; &#34;.
std::string EscapeString(std::string_view s);

// Decodes character references as an HTML5 parser does in text:
//  - "&#65;" and "&#x41;" (the ';' optional); 0x80 to 0x9F are read as
//    windows-1252, and 0, surrogates and values above U+10FFFF become U+FFFD;
//  - every HTML5 named reference ("&amp;", "&NotEqualTilde;" with its two
//    code points), and the legacy names that may stand without ';', taking
//    the longest such name at the start ("&notit;" is "¬it;").
// Anything else, like "&foo;" or a lone "&", is left as it is.
// UnescapeString(EscapeString(s)) == s for every s.
std::string UnescapeString(std::string_view s);

}  // namespace brm::html

#endif  // BRM_BASE_HTML_H_
