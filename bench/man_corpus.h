// A generated book of real English text for the serving benchmarks: each
// article a few hundred words of sentences taken from this machine's
// installed manual pages, written as HTML files and packed by zim-tools'
// zimwriterfs (which fills its clusters from several threads, so clusters
// are not in path order, and adds the full-text index that kiwix-serve
// searches), then indexed with our own index.
//
// The corpus is made once per article count and kept in a folder of the
// build (bench/man-corpus-<n>), shaped as a data folder: zim/bench.zim,
// index/<uuid>.db and articles.tsv (path and title of every article, in
// the order made). Making 50,000 articles takes a few minutes; every later
// run reuses them. WriteSite and Pack make the same site and archive afresh
// for the benchmarks that time the packing itself.
//
// Not thread-safe; call from the benchmark's set-up only.
#ifndef BRM_BENCH_MAN_CORPUS_H_
#define BRM_BENCH_MAN_CORPUS_H_

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "index/build.h"
#include "index/path.h"
#include "zim/archive.h"
#include "zim/testing/tools.h"

namespace brm::bench {

struct Article {
  std::string
      path;  // the entry path, such as "p/17/Display_the_files_1234.html"
  std::string title;
};

struct Corpus {
  std::string data;  // the data folder
  std::string zim;   // the archive
  std::vector<Article> articles;
};

namespace corpus_internal {

// The text of one roff line: escapes dropped or turned into their
// character, font and size changes removed.
inline std::string Unroff(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) break;
    const char c = s[i];
    auto skip_name = [&] {
      // \X, \(XX or \[name]
      if (i + 1 >= s.size()) return;
      if (s[i + 1] == '(') {
        i += 3;
      } else if (s[i + 1] == '[') {
        const size_t end = s.find(']', i + 2);
        i = end == std::string_view::npos ? s.size() : end;
      } else {
        ++i;
      }
    };
    switch (c) {
      case '-':
        out += '-';
        break;
      case ' ':
      case '~':
        out += ' ';
        break;
      case 'e':
        out += '\\';
        break;
      case '"':
        return out;  // a comment runs to the end of the line
      case 'f':
      case '*':
      case 'n':
        skip_name();
        break;
      case '(':
        i += 2;
        break;
      case '[': {
        const size_t end = s.find(']', i);
        i = end == std::string_view::npos ? s.size() : end;
        break;
      }
      case 's':
        while (i + 1 < s.size() &&
               (s[i + 1] == '+' || s[i + 1] == '-' ||
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
          ++i;
        }
        break;
      default:
        break;  // \& \| \^ \, \/ \: and the rest stand for nothing
    }
  }
  return out;
}

// The whole of a gzip file, or "" when it cannot be read.
inline std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(f);
  return out;
}

// A sentence worth keeping: 6 to 40 words of plain ASCII prose, beginning
// with a capital letter and ending with a full stop.
inline bool GoodSentence(const std::string& s) {
  if (s.size() < 30 || !std::isupper(static_cast<unsigned char>(s[0])) ||
      s.back() != '.') {
    return false;
  }
  int words = 1;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126 || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
    if (c == ' ') ++words;
  }
  return words >= 6 && words <= 40 && s.find("http") == std::string::npos &&
         s.find("  ") == std::string::npos;
}

// Splits a paragraph into sentences at ". " before a capital letter.
inline void AddSentences(const std::string& para, std::set<std::string>* out) {
  size_t start = 0;
  for (size_t i = 0; i + 2 < para.size(); ++i) {
    if ((para[i] == '.' || para[i] == '?' || para[i] == '!') &&
        para[i + 1] == ' ' &&
        std::isupper(static_cast<unsigned char>(para[i + 2]))) {
      std::string s = para.substr(start, i + 1 - start);
      if (GoodSentence(s)) out->insert(s);
      start = i + 2;
    }
  }
  std::string s = para.substr(start);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (GoodSentence(s)) out->insert(s);
}

// The prose of one manual page, paragraph by paragraph.
inline void PageSentences(const std::string& roff, std::set<std::string>* out) {
  std::string para;
  auto flush = [&] {
    if (!para.empty()) AddSentences(para, out);
    para.clear();
  };
  std::istringstream in(roff);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      std::istringstream words(line.substr(1));
      std::string macro;
      words >> macro;
      static const std::set<std::string> kText = {"B",  "I",  "BR", "RB",
                                                  "IR", "RI", "BI", "IB"};
      if (kText.count(macro) == 0) {
        flush();
        continue;
      }
      std::string rest;
      std::getline(words, rest);
      rest.erase(std::remove(rest.begin(), rest.end(), '"'), rest.end());
      line = rest;
    }
    std::string text = Unroff(line);
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty()) {
      flush();
      continue;
    }
    if (!para.empty()) para += ' ';
    para += text;
  }
  flush();
}

// At least want distinct sentences from the English manual pages, in a
// fixed order (files sorted by name, sentences sorted).
inline std::vector<std::string> ManSentences(size_t want) {
  std::vector<std::string> files;
  for (int section = 1; section <= 8; ++section) {
    const std::string dir = "/usr/share/man/man" + std::to_string(section);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.path().extension() == ".gz") files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::set<std::string> sentences;
  for (const std::string& f : files) {
    PageSentences(Gunzip(f), &sentences);
    if (sentences.size() >= want) break;
  }
  return {sentences.begin(), sentences.end()};
}

inline std::string Slug(const std::string& title) {
  std::string out;
  for (char c : title) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

inline void Die(const std::string& what) {
  std::fprintf(stderr, "man corpus: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace corpus_internal

// Twenty fixed queries for this corpus: the two common words "argument"
// and "available", words of the manual pages' sentences at falling
// frequencies (long posting lists to short ones), pairs and triples of
// them, and a question in plain words.
inline std::vector<std::string> Queries() {
  std::map<std::string, int> count;
  for (const std::string& s : corpus_internal::ManSentences(60000)) {
    std::string w;
    for (char c : s + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        continue;
      }
      if (w.size() >= 5) ++count[w];
      w.clear();
    }
  }
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& [w, n] : count) ranked.emplace_back(-n, w);
  std::sort(ranked.begin(), ranked.end());
  auto at = [&](size_t rank) {
    return ranked[std::min(rank, ranked.size() - 1)].second;
  };
  std::vector<std::string> q = {"argument", "available"};
  for (size_t rank : {0, 3, 10, 30, 100, 300, 1000, 3000, 8000}) {
    q.push_back(at(rank));
  }
  for (size_t rank : {1, 20, 200, 2000}) {
    q.push_back(at(rank) + " " + at(rank + 1));
  }
  q.push_back(at(5) + " " + at(50) + " " + at(500));
  q.push_back(at(7000) + " " + at(7001));
  q.push_back("How do I " + at(40) + " the " + at(400) + "?");
  q.push_back("default configuration file");
  q.push_back("standard output");
  return q;
}

// Writes the site of n articles into the folder html: the same articles
// for the same n, every time. Returns them in the order made.
inline std::vector<Article> WriteSite(const std::string& html, int n) {
  using namespace corpus_internal;
  namespace fs = std::filesystem;
  const std::vector<std::string> sentences = ManSentences(60000);
  if (sentences.size() < 1000) Die("too few sentences in the manual pages");
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<size_t> pick(0, sentences.size() - 1);
  std::uniform_int_distribution<int> length(200, 500);
  std::uniform_int_distribution<int> para_len(3, 6);
  std::uniform_int_distribution<int> title_words(2, 5);

  std::vector<Article> articles;
  std::set<std::string> titles;
  for (int i = 0; i < n; ++i) {
    // The title: the first words of a sentence, made unique.
    std::istringstream words(sentences[pick(rng)]);
    std::string title, w;
    for (int k = title_words(rng); k > 0 && words >> w; --k) {
      while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back()))) {
        w.pop_back();
      }
      if (w.empty()) break;
      title += (title.empty() ? "" : " ") + w;
    }
    if (!titles.insert(title).second) {
      title += " " + std::to_string(i);
      titles.insert(title);
    }
    Article a{"p/" + std::to_string(i % 100) + "/" + Slug(title) + "_" +
                  std::to_string(i) + ".html",
              title};
    std::string body =
        "<!doctype html><html lang=\"en\"><head><meta "
        "charset=\"utf-8\"><title>" +
        title + "</title></head><body><h1>" + title + "</h1>";
    for (int words_left = length(rng); words_left > 0;) {
      body += "<p>";
      for (int s = para_len(rng); s > 0 && words_left > 0; --s) {
        const std::string& sentence = sentences[pick(rng)];
        body += sentence + " ";
        words_left -= static_cast<int>(
            std::count(sentence.begin(), sentence.end(), ' ') + 1);
      }
      body += "</p>";
    }
    body += "</body></html>";
    fs::create_directories(fs::path(html + "/" + a.path).parent_path());
    std::ofstream(html + "/" + a.path) << body;
    articles.push_back(std::move(a));
  }
  std::string index =
      "<!doctype html><html lang=\"en\"><head><meta "
      "charset=\"utf-8\"><title>Manual pages</title></head>"
      "<body><h1>Manual pages</h1><ul>";
  for (int i = 0; i < std::min(n, 100); ++i) {
    index += "<li><a href=\"" + articles[i].path + "\">" + articles[i].title +
             "</a></li>";
  }
  std::ofstream(html + "/index.html") << index << "</ul></body></html>";
  std::ofstream(html + "/icon.png") << zim::testing::SolidPng(48, 48);
  return articles;
}

// Packs the site in html into the archive zim with zimwriterfs, with its
// full-text index or without; returns the seconds it took.
inline double Pack(const std::string& html, const std::string& zim,
                   bool fulltext) {
  RunOptions pack;
  pack.spawn.argv = {"zimwriterfs",
                     "--welcome=index.html",
                     "--illustration=icon.png",
                     "--language=eng",
                     "--title=Manual pages",
                     "--description=Sentences from the manual pages",
                     "--creator=Brindlemarsh",
                     "--publisher=Brindlemarsh",
                     "--name=bench"};
  if (!fulltext) pack.spawn.argv.push_back("--withoutFTIndex");
  pack.spawn.argv.push_back(html);
  pack.spawn.argv.push_back(zim);
  pack.spawn.search_path = true;
  const auto t0 = std::chrono::steady_clock::now();
  auto packed = RunProcess(Context::Background(), pack);
  if (!packed.ok() || !packed->Succeeded()) {
    corpus_internal::Die("zimwriterfs failed");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

// The corpus of n articles in dir (made when it is not there yet).
inline Corpus MakeCorpus(const std::string& dir, int n) {
  namespace fs = std::filesystem;
  Corpus c{dir, dir + "/zim/bench.zim", {}};
  const std::string list = dir + "/articles.tsv";
  if (fs::exists(list) && fs::exists(c.zim)) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      c.articles.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    if (static_cast<int>(c.articles.size()) == n) return c;
    c.articles.clear();
  }
  fs::remove_all(dir);
  fs::create_directories(dir + "/zim");
  fs::create_directories(dir + "/index");
  std::fprintf(stderr, "man corpus: making %d articles in %s\n", n,
               dir.c_str());
  const std::string html = dir + "/html";
  c.articles = WriteSite(html, n);
  std::fprintf(stderr, "man corpus: packing with zimwriterfs\n");
  Pack(html, c.zim, true);
  fs::remove_all(html);

  std::fprintf(stderr, "man corpus: indexing\n");
  auto archive = zim::Open(c.zim);
  if (!archive.ok()) corpus_internal::Die(archive.error().text());
  if (auto built = index::Build(Context::Background(), **archive,
                                index::Path(dir + "/index", **archive));
      !built.ok()) {
    corpus_internal::Die(built.error().text());
  }
  std::ofstream out(list);
  for (const Article& a : c.articles) out << a.path << '\t' << a.title << '\n';
  return c;
}

}  // namespace brm::bench

#endif  // BRM_BENCH_MAN_CORPUS_H_
