/*
 * Builds a test book from the machine's manual pages and runs the programs that are measured on
 * it. Gzipped troff sources are cut into paragraphs, then into sentences that pass a plain-English
 * filter; a seeded generator mixes those into linked HTML articles. The Corpus constructor drives
 * this chain: it writes the articles as a site, has zimwriterfs pack them, and picks its queries
 * by word frequency. Because the inputs are sorted and the seed is fixed, timings from separate
 * runs on one machine concern the same text. Setup failures that are detected end the process,
 * while a measured child reports failure through its status.
 */
#include "bench/manpages.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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
#include <unordered_set>

#include "zim/testing/tools.h"

namespace brm::bench {
namespace {

namespace fs = std::filesystem;

// Returns an empty string when the file cannot be opened. A read error ends the loop just as the
// end of the file does, so the text decoded up to then is returned.
std::string ReadGz(const std::string& path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(f);
  return out;
}

// The text of one troff source line: escapes removed, the arguments of the
// font macros (.B, .IR, ...) kept, every other request dropped.
std::string TroffText(std::string_view line) {
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
    const size_t sp = line.find(' ');
    // For ".BR ls (1)" sp is 3, so req is the two characters "BR" and the line becomes "ls (1)". A
    // font macro without arguments has no blank and yields nothing.
    const std::string_view req = line.substr(1, sp == line.npos ? 0 : sp - 1);
    static const std::unordered_set<std::string_view> kFont = {
        "B", "I", "BI", "BR", "IB", "IR", "RB", "RI", "SM", "SB"};
    if (sp == line.npos || !kFont.count(req)) return "";
    line = line.substr(sp + 1);
  }
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Quotes group macro arguments in troff and are not part of the text.
    if (c == '"') continue;
    if (c != '\\' || i + 1 >= line.size()) {
      out.push_back(c);
      continue;
    }
    const char e = line[++i];
    if (e == 'f' || e == 's') {  // font or size change: \fB, \f(CW, \s-1
      // Each skip leaves i on the last character of the escape, and the loop steps past it. In
      // \f(CW, i goes from 'f' to 'C' here and to 'W' below; in \s-1 it goes from 's' to '-' to
      // '1'.
      if (i + 1 < line.size() && line[i + 1] == '(') i += 2;
      if (i + 1 < line.size() && (line[i + 1] == '+' || line[i + 1] == '-')) {
        ++i;
      }
      ++i;
    } else if (e == '(') {  // a special character such as \(em
      i += 2;
      out.push_back(' ');
    } else if (e == '*') {  // a string: \*(lq, \*R
      if (i + 1 < line.size() && line[i + 1] == '(') i += 2;
      ++i;
    } else if (e == '-') {
      out.push_back('-');
    } else if (e == ' ' || e == '~') {
      out.push_back(' ');
    } else if (e == '"') {  // a comment runs to the end of the line
      break;
    }
    // \&, \c, \e and the rest vanish.
  }
  return out;
}

// True iff s reads as one plain English sentence.
bool PlainSentence(const std::string& s) {
  // The length test comes first because s[0] and s.back() below need a non-empty string.
  if (s.size() < 30 || s.size() > 300) return false;
  if (!std::isupper(static_cast<unsigned char>(s[0])) || s.back() != '.') {
    return false;
  }
  // Counts blanks plus one, so a double blank counts as an extra word.
  int words = 1;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      ++words;
    } else if (!std::isalnum(u) &&
               std::string_view(",.;:()'-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return words >= 6 && words <= 45;
}

// Cuts at a period followed by a blank, so callers append a blank to let the last sentence end.
// Text after the final such period is dropped. seen and out are shared by all pages, which makes
// the sentences distinct across the whole run.
void SplitSentences(const std::string& text, std::vector<std::string>& out,
                    std::unordered_set<std::string>& seen, size_t want) {
  size_t start = 0;
  for (size_t i = 0; i + 1 < text.size() && out.size() < want; ++i) {
    if (text[i] != '.' || text[i + 1] != ' ') continue;
    std::string s = text.substr(start, i + 1 - start);
    // Moves on even when the piece is rejected below, so a bad piece never becomes the start of
    // the next sentence.
    start = i + 2;
    while (!s.empty() && s[0] == ' ') s.erase(0, 1);
    // The filter runs first, so rejected pieces do not fill seen. insert copies s, which leaves it
    // intact for the move.
    if (PlainSentence(s) && seen.insert(s).second) out.push_back(std::move(s));
  }
}

// Enough for text between tags. Quotes pass unchanged, so the result does not suit attribute
// values.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The parent folder must exist, as an ofstream creates none.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::abort();
  }
}

// The site must already hold index.html and illustration.png at its top, since the options name
// them. The time includes starting the process.
double Pack(const std::string& site, const std::string& out, bool fulltext) {
  std::vector<std::string> argv = {
      "zimwriterfs",
      "--welcome=index.html",
      "--illustration=illustration.png",
      "--language=eng",
      "--title=Manual pages",
      "--description=Sentences of the installed manual pages",
      "--creator=Brindlemarsh bench",
      "--publisher=Brindlemarsh bench",
      "--name=brm_bench_manpages"};
  if (!fulltext) argv.push_back("--withoutFTIndex");
  argv.push_back(site);
  argv.push_back(out);
  const auto t0 = std::chrono::steady_clock::now();
  const int st = Run(argv);
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  if (st != 0) {
    std::fprintf(stderr, "bench: zimwriterfs failed (status %d)\n", st);
    std::abort();
  }
  return s;
}

// Words of at least five letters, most frequent first.
std::vector<std::string> ByFrequency(const std::vector<Article>& articles) {
  std::map<std::string, int> count;
  for (const Article& a : articles) {
    std::string w;
    // The added blank ends a word that reaches the end of the text, so it is counted too.
    for (char c : a.html + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        w.push_back(static_cast<char>(std::tolower(c)));
        continue;
      }
      if (w.size() >= 5) ++count[w];
      w.clear();
    }
  }
  std::vector<std::pair<int, std::string>> v;
  // Negated counts let a plain ascending sort put frequent words first and break ties by spelling:
  // (-9, "value"), (-4, "array"), (-4, "field").
  for (auto& [w, n] : count) v.emplace_back(-n, w);
  std::sort(v.begin(), v.end());
  std::vector<std::string> out;
  for (auto& [n, w] : v) out.push_back(w);
  return out;
}

}  // namespace

int Run(const std::vector<std::string>& argv) {
  return zim::testing::RunTool(argv).status;
}

Child RunMeasured(const std::vector<std::string>& argv) {
  Child c;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // Returns the defaults, with status -1, when no process could be made.
  if (pid < 0) return c;
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    // The pointers borrow from argv, and execvp needs the closing null. If it fails, the child
    // leaves with 127 through _exit, which skips the exit handlers and stdio buffers inherited
    // from the parent.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru {};
  // wait4 gives the usage of this one child; getrusage with RUSAGE_CHILDREN would mix in children
  // reaped earlier.
  if (::wait4(pid, &st, 0, &ru) != pid) return c;
  c.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Linux reports ru_maxrss in KiB, so 51200 becomes 50.
  c.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return c;
}

std::string Program() {
  if (const char* bin = std::getenv("BRINDLEMARSH_BIN")) return bin;
  // Two parents up from /b/bench/x is /b, to which the program's path is added.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() /
          "src/cmd/brindlemarsh/brindlemarsh")
      .string();
}

int DefaultArticles() {
  const char* env = std::getenv("BRM_BENCH_ARTICLES");
  // Counts below 100 are raised to 100, and so is text that is no number, for which atoi gives 0.
  return env != nullptr ? std::max(100, std::atoi(env)) : 50000;
}

std::vector<std::string> ManPageSentences(size_t want) {
  std::vector<std::string> files;
  for (int s = 1; s <= 8; ++s) {
    const fs::path dir = "/usr/share/man/man" + std::to_string(s);
    // With an error code, a missing section folder is an empty range instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() == ".gz") files.push_back(e.path().string());
    }
  }
  // Directory order is unspecified, and the sentences taken depend on the order of the files.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& f : files) {
    if (out.size() >= want) break;
    const std::string src = ReadGz(f);
    // Paragraphs: runs of text lines, joined with blanks.
    std::string para;
    size_t start = 0;
    while (start < src.size()) {
      size_t end = src.find('\n', start);
      if (end == std::string::npos) end = src.size();
      const std::string_view line(src.data() + start, end - start);
      start = end + 1;
      // Kept apart from the text because TroffText also returns nothing for a comment or a blank
      // line, and those do not end a paragraph. A font macro with arguments joins the paragraph.
      const bool request = !line.empty() && (line[0] == '.' || line[0] == '\'');
      std::string text = TroffText(line);
      if (request && text.empty()) {
        SplitSentences(para + " ", out, seen, want);
        para.clear();
        continue;
      }
      para += text;
      para += ' ';
    }
    // Closes the page's last paragraph, so no sentence spans two pages.
    SplitSentences(para + " ", out, seen, want);
  }
  return out;
}

std::vector<Article> MakeArticles(const std::vector<std::string>& sentences,
                                  int n) {
  // Every draw comes from this one generator, so adding, removing or moving a draw changes all
  // that follows. sentences must not be empty, or size() - 1 below wraps around.
  std::mt19937_64 rng(20261219);
  std::uniform_int_distribution<size_t> pick(0, sentences.size() - 1);
  std::uniform_int_distribution<int> paragraphs(3, 6);
  std::uniform_int_distribution<int> per_paragraph(2, 6);
  std::vector<Article> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // The title: the first words of a sentence, and the article's number so
    // that titles are unique.
    const std::string& head = sentences[pick(rng)];
    std::string title;
    int words = 0;
    for (char c : head) {
      // Stops at the third blank: "The file system is" gives "The file system", and article 7
      // becomes "The file system 7".
      if (c == ' ' && ++words == 3) break;
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') {
        title.push_back(c);
      }
    }
    title += " " + std::to_string(i);
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<title>" +
        Escape(title) +
        "</title><style>p{margin:0 0 1em}</style></head>"
        "<body><h1>" +
        Escape(title) + "</h1>";
    for (int p = paragraphs(rng); p > 0; --p) {
      if (rng() % 3 == 0)
        html += "<h2>" + Escape(sentences[pick(rng)]) + "</h2>";
      html += "<p>";
      for (int s = per_paragraph(rng); s > 0; --s) {
        const std::string& sentence = sentences[pick(rng)];
        if (rng() % 7 == 0) {
          // k stays below n, so the target exists. The link must follow the path rule used for the
          // articles below: k = 137 gives ../d37/a137.html.
          const uint64_t k = rng() % static_cast<uint64_t>(n);
          html += "<a href=\"../d" + std::to_string(k % 50) + "/a" +
                  std::to_string(k) + ".html\">" + Escape(sentence) + "</a> ";
        } else {
          html += Escape(sentence) + " ";
        }
      }
      html += "</p>\n";
    }
    html += "<script>document.title;</script></body></html>\n";
    out.push_back(Article{
        "d" + std::to_string(i % 50) + "/a" + std::to_string(i) + ".html",
        std::move(title), std::move(html)});
  }
  return out;
}

Corpus::Corpus(int n, bool peer_build_time) {
  if (zim::testing::FindTool("zimwriterfs").empty()) {
    std::fprintf(stderr, "bench: zimwriterfs (zim-tools) is not installed\n");
    std::abort();
  }
  // A writable array, because mkdtemp fills in the X's in place.
  char tmpl[] = "/tmp/brm-bench-manpages-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  dir_ = tmpl;
  zim_dir_ = dir_ + "/zim";
  zim_path_ = zim_dir_ + "/manpages.zim";
  const std::string site = dir_ + "/site";
  fs::create_directories(zim_dir_);
  // Matches the i % 50 of the article paths; Put needs these folders to exist.
  for (int d = 0; d < 50; ++d) {
    fs::create_directories(site + "/d" + std::to_string(d));
  }
  const std::vector<std::string> sentences = ManPageSentences(200000);
  // Also keeps MakeArticles from getting an empty list.
  if (sentences.size() < 1000) {
    std::fprintf(stderr, "bench: only %zu sentences in the manual pages\n",
                 sentences.size());
    std::abort();
  }
  articles_ = MakeArticles(sentences, n);
  for (const Article& a : articles_) Put(site + "/" + a.path, a.html);
  std::string links;
  for (int i = 0; i < std::min(n, 100); ++i) {
    links += "<li><a href=\"" + articles_[i].path + "\">" +
             Escape(articles_[i].title) + "</a></li>";
  }
  Put(site + "/index.html",
      "<html><head><title>Manual pages</title></head><body><ul>" + links +
          "</ul></body></html>");
  Put(site + "/illustration.png", zim::testing::SolidPng(48, 48));

  pack_seconds_ = Pack(site, zim_path_, true);
  if (peer_build_time) {
    // Lies outside zim_dir_, which therefore holds just the one archive.
    const std::string plain = dir_ + "/plain.zim";
    pack_plain_seconds_ = Pack(site, plain, false);
    fs::remove(plain);
  }
  // Waits until both packings have read the site. The articles stay in memory for items() and the
  // word count.
  fs::remove_all(site);

  const std::vector<std::string> common = ByFrequency(articles_);
  // Clamps the rank to the rarest word: with 5000 words, at(8000) is common[4999]. A small corpus
  // can thus repeat a word or a query.
  const auto at = [&](size_t rank) {
    return common[std::min(rank, common.size() - 1)];
  };
  queries_ = {"argument", "available"};
  for (size_t rank : {0, 3, 10, 30, 100, 300, 1000, 3000, 8000}) {
    queries_.push_back(at(rank));
  }
  for (size_t rank : {1, 20, 200, 2000}) {
    queries_.push_back(at(rank) + " " + at(rank + 1));
  }
  queries_.push_back(at(5) + " " + at(50) + " " + at(500));
  queries_.push_back(at(7000) + " " + at(7001));
  queries_.push_back("How do I " + at(40) + " the " + at(400) + "?");
  queries_.push_back("default configuration file");
  queries_.push_back("standard output");
}

Corpus::~Corpus() {
  // BRM_BENCH_KEEP keeps the folder for profiling the programs on it.
  if (std::getenv("BRM_BENCH_KEEP") != nullptr) {
    std::fprintf(stderr, "bench: kept %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

}  // namespace brm::bench
