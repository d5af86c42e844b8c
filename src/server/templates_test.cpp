/*
 * Parses small in-memory templates, expands them against a Data value and compares the exact text
 * that comes out. MustParse builds a set and Expand runs one named template from it; both record
 * failures without stopping the test, so callers check the pointer for null before going on. Later
 * tests turn from output to source: UnsafePlace scans raw template text, is tried on known
 * snippets, and then runs over the HTML files built into the server.
 */
#include "server/templates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "embedded/server_web.h"
#include "embedded/server_web_build.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Returns null after a failed parse, since EXPECT does not stop the test. The tree is a local, so
// the tests use the set after its source tree is gone.
std::unique_ptr<TemplateSet> MustParse(
    const std::map<std::string, std::string>& files,
    std::map<std::string, TemplateFunc> funcs = PageFuncs()) {
  embed::Tree tree = embed::Tree::FromFiles(files);
  auto set = TemplateSet::Parse({&tree}, std::move(funcs));
  EXPECT_TRUE(set.ok()) << set.error().text();
  return set.ok() ? std::move(set).value() : nullptr;
}

std::string Expand(const TemplateSet& set, std::string_view name,
                   const Data& data) {
  std::string out;
  auto r = set.Execute(name, data, &out);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return out;
}

TEST(TemplatesTest, EscapesEachValueForWhereItStands) {
  auto set = MustParse({{"p.html",
                         "<p>{{V}}</p><b title=\"{{V}}\"></b>"
                         "<a href=\"/search?q={{V}}\">s</a>"}});
  ASSERT_NE(set, nullptr);
  // All three places expect the same entities. In the query the value is HTML-escaped but not
  // percent-encoded; that takes a filter such as x-query.
  std::string out = Expand(*set, "p.html", Data{{"V", "<i>\"&'x"}});
  EXPECT_EQ(out,
            "<p>&lt;i&gt;&quot;&amp;&#39;x</p>"
            "<b title=\"&lt;i&gt;&quot;&amp;&#39;x\"></b>"
            "<a href=\"/search?q=&lt;i&gt;&quot;&amp;&#39;x\">s</a>");
}

TEST(TemplatesTest, PathAndQueryFiltersLeaveNoMarkupOrSeparators) {
  auto set = MustParse({{"p.html",
                         "<a href=\"/content/{{Id:x-path}}/x?q={{Q:x-query}}\">"
                         "l</a>"}});
  ASSERT_NE(set, nullptr);
  // The slash in Id becomes %2F and the question mark %3F, so the value stays one path segment.
  // The ampersand in Q becomes %26, so it cannot start a second parameter.
  EXPECT_EQ(Expand(*set, "p.html", Data{{"Id", "a/b?c\"<"}, {"Q", "x y&z"}}),
            "<a href=\"/content/a%2Fb%3Fc%22%3C/x?q=x+y%26z\">l</a>");
}

TEST(TemplatesTest, SectionsFollowTheValues) {
  // A no_ prefix inverts a section. Page_home holds when Page equals home, App_NativeNav reaches
  // into the nested Data, and a list repeats its section once per row.
  auto set = MustParse({{"p.html",
                         "{{#LAN}}lan{{/LAN}}{{#no_LAN}}local{{/no_LAN}}|"
                         "{{#Error}}[{{Error}}]{{/Error}}"
                         "{{#no_Error}}no error{{/no_Error}}|"
                         "{{#Page_home}}home{{/Page_home}}"
                         "{{#Page_chat}}chat{{/Page_chat}}|"
                         "{{#App_NativeNav}}native{{/App_NativeNav}}|"
                         "{{#Rows}}<{{N}}:{{Title}}>{{/Rows}}"
                         "{{#no_Rows}}none{{/no_Rows}}|{{Count}}"}});
  ASSERT_NE(set, nullptr);
  Data one{{"LAN", true},
           {"Error", "bad"},
           {"Page", "home"},
           {"App", Data{{"NativeNav", true}}},
           {"Title", "T"},
           {"Count", int64_t{42}},
           {"Rows", std::vector<Data>{Data{{"N", 1}}, Data{{"N", 2}}}}};
  // A row sees its own names first, then the page's.
  EXPECT_EQ(Expand(*set, "p.html", one), "lan|[bad]|home|native|<1:T><2:T>|42");
  // An empty string and an empty list count as false, "a b" matches neither page section, and
  // Count, which is not set here, expands to nothing.
  Data other{{"LAN", false},
             {"Error", ""},
             {"Page", "a b"},
             {"App", Data{{"NativeNav", false}}},
             {"Rows", std::vector<Data>{}}};
  EXPECT_EQ(Expand(*set, "p.html", other), "local|no error|||none|");
}

TEST(TemplatesTest, NamedTemplatesSeeThePageAndIncludeEachOther) {
  // head includes icon before icon is defined, and page.html uses both from another file. One svg
  // comes from head and one from each of the two rows, which are empty and so take LAN from the
  // page.
  auto set = MustParse({
      {"layout.html",
       "{{!define head}}<h1>{{Title}}</h1>{{>icon}}{{!end}}"
       "{{!define icon}}<svg>{{#LAN}}L{{/LAN}}</svg>{{!end}}"},
      {"page.html", "{{>head}}{{#Rows}}{{>icon}}{{/Rows}}"},
  });
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Expand(*set, "page.html",
                   Data{{"Title", "A&B"},
                        {"LAN", true},
                        {"Rows", std::vector<Data>{Data{}, Data{}}}}),
            "<h1>A&amp;B</h1><svg>L</svg><svg>L</svg><svg>L</svg>");
  EXPECT_THAT(set->Names(), ::testing::ElementsAre("head", "icon",
                                                   "layout.html", "page.html"));
}

TEST(TemplatesTest, OnlyTrustedHTMLPassesUnescaped) {
  // Icon has the TrustedHTML type and Text is a plain string: x-html passes the first and still
  // escapes the second, so the filter alone does not turn a value into markup.
  auto set =
      MustParse({{"p.html", "{{Icon:x-html}}|{{Text:x-html}}|{{Icon}}"}});
  ASSERT_NE(set, nullptr);
  std::string out =
      Expand(*set, "p.html",
             Data{{"Icon", TrustedHTML{"<svg></svg>"}}, {"Text", "<b>x</b>"}});
  std::vector<std::string> parts = {out.substr(0, out.find('|'))};
  EXPECT_EQ(parts[0], "<svg></svg>");
  EXPECT_THAT(out, HasSubstr("|&lt;b&gt;x&lt;/b&gt;|"));
  // Without x-html even trusted markup is only a token, never markup.
  EXPECT_THAT(out.substr(out.rfind('|')), Not(HasSubstr("<")));
}

TEST(TemplatesTest, FunctionsTakeTheValueAndANamedArgument) {
  std::map<std::string, TemplateFunc> funcs = PageFuncs();
  // The word after the equals sign in the template names a value: Q holds "em", so arg is "em".
  // Missing is not in the data and arrives as an empty string.
  funcs["tag"] = {[](std::string_view in, std::string_view arg) {
                    return "<" + std::string(arg) + ">" + std::string(in);
                  },
                  true};
  auto set = MustParse({{"p.html",
                         "{{Size:x-bytes}} {{Size:x-bytesd}} {{Odd:x-bytes}}|"
                         "{{T:x-tag=Q}}|{{T:x-tag=Missing}}"}},
                       funcs);
  ASSERT_NE(set, nullptr);
  // x-bytes counts in powers of 1024 (1536000000 / 1073741824 = 1.43) and x-bytesd in powers of
  // 1000 (1.536). Odd is not a number and expands to nothing.
  EXPECT_EQ(Expand(*set, "p.html",
                   Data{{"Size", int64_t{1536000000}},
                        {"Odd", "12x"},
                        {"T", "t"},
                        {"Q", "em"}}),
            "1.4 GB 1.5 GB |<em>t|<>t");
}

TEST(TemplatesTest, ErrorsAreValues) {
  // Each case must fail in Parse, before anything is expanded, with exactly this text. The
  // duplicate define spans two files because names are shared by the whole set.
  struct Case {
    std::map<std::string, std::string> files;
    std::string want;
  } cases[] = {
      {{{"a.html", "{{#Open}}never closed"}}, "template a.html: cannot parse"},
      {{{"a.html", "<a href={{U}}>unquoted URL</a>"}},
       "template a.html: cannot parse"},
      {{{"a.html", "{{!define x}}one{{!end}}"},
        {"b.html", "{{!define x}}{{!end}}"}},
       "template x: defined twice"},
      {{{"a.html", "{{!define x}}no end"}},
       "template a.html: define x has no end"},
  };
  for (const Case& c : cases) {
    embed::Tree tree = embed::Tree::FromFiles(c.files);
    auto set = TemplateSet::Parse({&tree}, PageFuncs());
    ASSERT_FALSE(set.ok()) << c.want;
    EXPECT_EQ(set.error().text(), c.want);
  }
  auto set = MustParse({{"a.html", "x"}});
  ASSERT_NE(set, nullptr);
  std::string out;
  EXPECT_FALSE(set->Execute("missing.html", Data{}, &out).ok());
}

// The places in a template where a value could become script or style, or
// pick where a link goes, found by a plain scan of the template text.
// Returns a description of the first such place, or "" when there is none.
std::string UnsafePlace(std::string_view t) {
  // True when a plain value starts at this offset of t, not a comment, section, include or other
  // marked tag. The offset may equal the size of t; compare then sees an empty range and the
  // answer is false.
  auto is_var = [&](size_t at) {
    if (t.compare(at, 2, "{{") != 0 || at + 2 >= t.size()) return false;
    char c = t[at + 2];
    return c != '!' && c != '#' && c != '/' && c != '>' && c != '%';
  };
  size_t i = 0;
  while ((i = t.find('<', i)) != std::string_view::npos) {
    if (t.compare(i, 4, "<!--") == 0) {
      // An unclosed comment sets i to npos; the next find then returns npos too and the loop ends.
      i = t.find("-->", i);
      continue;
    }
    size_t end = i + 1;
    char quote = 0;
    // A > inside quotes does not end the tag. If no end is found, the rest of the text counts as
    // the tag.
    for (; end < t.size(); ++end) {
      if (quote != 0) {
        if (t[end] == quote) quote = 0;
      } else if (t[end] == '"' || t[end] == '\'') {
        quote = t[end];
      } else if (t[end] == '>') {
        break;
      }
    }
    std::string_view tag = t.substr(i + 1, end - i - 1);
    size_t name_end = tag.find_first_of(" \t\n/>");
    std::string name(tag.substr(0, name_end));
    for (char& c : name) c = static_cast<char>(std::tolower(c));
    if (name == "style") return "a style element";
    if (name == "script") {
      if (tag.find("src=") == std::string_view::npos) return "an inline script";
      // The closing tag must follow the > at once. Anything in between, even fixed text, or no
      // closing tag at all is reported.
      size_t close = t.find("</script>", end);
      if (close != end + 1) return "a script with content";
    }
    // Attributes: name, optional value.
    size_t p = name_end == std::string_view::npos ? tag.size() : name_end;
    while (p < tag.size()) {
      while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p])))
        ++p;
      if (p < tag.size() && tag[p] == '/') {
        ++p;
        continue;
      }
      // p is an offset in tag, so i + 1 turns it into one in t.
      if (is_var(i + 1 + p)) return "a value in place of an attribute";
      // Section marks are stepped over so that the attributes they wrap are still checked. In
      // <b{{#X}} class="x"{{/X}}> the opening mark is read as part of the element name, and the
      // closing one is skipped here.
      if (tag.compare(p, 3, "{{#") == 0 || tag.compare(p, 3, "{{/") == 0) {
        p = tag.find("}}", p) + 2;
        continue;
      }
      size_t a = p;
      while (p < tag.size() && tag[p] != '=' &&
             !std::isspace(static_cast<unsigned char>(tag[p])) && tag[p] != '/')
        ++p;
      std::string attr(tag.substr(a, p - a));
      for (char& c : attr) c = static_cast<char>(std::tolower(c));
      // A stray equals sign or the end of the tag gives an empty name; p must still advance or the
      // loop would not end.
      if (attr.empty()) {
        ++p;
        continue;
      }
      // Event and style attributes are reported whatever they hold, even without a template value.
      if (attr.starts_with("on")) return "an event attribute " + attr;
      if (attr == "style") return "a style attribute";
      if (p < tag.size() && tag[p] == '=') {
        ++p;
        size_t v = p;
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
          char q = tag[p];
          v = ++p;
          p = tag.find(q, p);
          if (p == std::string_view::npos) p = tag.size();
        } else {
          while (p < tag.size() &&
                 !std::isspace(static_cast<unsigned char>(tag[p])))
            ++p;
        }
        bool url = attr == "href" || attr == "src" || attr == "action" ||
                   attr == "formaction" || attr == "poster" ||
                   attr == "srcset" || attr == "xlink:href";
        // Only a value at the very start can choose the scheme or host: href="{{URL}}" is
        // reported, while href="/c/{{Id}}" has a fixed start and passes.
        if (url && is_var(i + 1 + v)) return "a value starting " + attr;
        ++p;
      }
    }
    i = end;
  }
  return "";
}

TEST(TemplatesTest, TheScanFindsEveryUnsafePlace) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"<script>var a = '{{V}}';</script>", "an inline script"},
      {"<script src=\"/static/a.js\">{{V}}</script>", "a script with content"},
      {"<style>p{color:{{C}}}</style>", "a style element"},
      {"<p style=\"color:{{C}}\">", "a style attribute"},
      {"<button onclick=\"go('{{V}}')\">", "an event attribute onclick"},
      {"<a href=\"{{URL}}\">", "a value starting href"},
      {"<img src='{{URL}}'>", "a value starting src"},
      {"<form action={{URL}}>", "a value starting action"},
      {"<div {{ATTR}}>", "a value in place of an attribute"},
      {"<a href=\"/c/{{Id}}\">{{T}}</a><b{{#X}} class=\"x\"{{/X}}>", ""},
      {"<script src=\"/static/theme.js\"></script><!-- <style> -->", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnsafePlace(c.text), c.want) << c.text;
  }
}

TEST(TemplatesTest, NoPageTemplateHasAnUnsafePlace) {
  // Counts the pages scanned, so the test cannot pass by finding no HTML files.
  size_t seen = 0;
  for (const embed::Tree* tree : {&web::Files(), &web_build::Files()}) {
    for (const embed::File& f : tree->Files()) {
      if (!f.path.ends_with(".html")) continue;
      ++seen;
      EXPECT_EQ(UnsafePlace(f.data), "") << f.path;
    }
  }
  EXPECT_GE(seen, 4u);
}

TEST(TemplatesTest, TheBuiltInTemplatesParse) {
  auto set =
      TemplateSet::Parse({&web::Files(), &web_build::Files()}, PageFuncs());
  ASSERT_TRUE(set.ok()) << set.error().text();
  for (const char* name : {"head", "foot", "searchbox", "kebab", "bookicon",
                           "aboutlinks", "credits.html", "login.html"}) {
    EXPECT_THAT((*set)->Names(), ::testing::Contains(name));
  }
}

}  // namespace
}  // namespace brm::server
