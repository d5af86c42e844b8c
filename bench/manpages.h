// The benchmarks' book: articles of real English text, made of sentences
// taken from the machine's installed manual pages (/usr/share/man/man1 to
// man8, English only), a few hundred words each, written as a site of HTML
// files and packed by zimwriterfs from zim-tools. zimwriterfs stores files in
// the order it scans the folder, so clusters are not in path order, as in
// most archives users download; it also adds its own Xapian full-text index,
// which zimsearch and libzim's searcher read.
//
// Everything is made afresh in a temporary folder on first use and removed
// with the Corpus (kept when BRM_BENCH_KEEP is set); the same machine and article count always give the same
// articles (a fixed seed, files read in name order). Test-only; not
// thread-safe.
#ifndef BRM_BENCH_MANPAGES_H_
#define BRM_BENCH_MANPAGES_H_

#include <string>
#include <vector>

namespace brm::bench {

struct Article {
  std::string path;  // the path inside the archive, "d<k>/<name>.html"
  std::string title;
  std::string html;
};

// Up to want distinct sentences from the installed manual pages, in a fixed
// order.
std::vector<std::string> ManPageSentences(size_t want);

// n articles built from sentences, deterministically.
std::vector<Article> MakeArticles(const std::vector<std::string>& sentences,
                                  int n);

class Corpus {
 public:
  // Makes n articles and packs them; aborts the benchmark run on failure,
  // saying why. With peer_build_time set, packs the same site a second time
  // without the full-text index, so that the time of zimwriterfs's own
  // index (the difference) is known.
  Corpus(int n, bool peer_build_time);
  ~Corpus();
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;

  const std::string& dir() const { return dir_; }  // a scratch folder
  const std::string& zim_dir() const { return zim_dir_; }
  const std::string& zim_path() const { return zim_path_; }
  int articles() const { return static_cast<int>(articles_.size()); }
  const std::vector<Article>& items() const { return articles_; }
  // Seconds zimwriterfs took with its full-text index, and without it (0
  // unless peer_build_time was set).
  double pack_seconds() const { return pack_seconds_; }
  double pack_seconds_without_index() const { return pack_plain_seconds_; }
  // Twenty fixed queries: common, middling and rare words of this corpus,
  // alone and in pairs, and a question in plain words.
  const std::vector<std::string>& queries() const { return queries_; }

 private:
  std::string dir_, zim_dir_, zim_path_;
  std::vector<Article> articles_;
  std::vector<std::string> queries_;
  double pack_seconds_ = 0;
  double pack_plain_seconds_ = 0;
};

// The article count of the benchmarks' large book: BRM_BENCH_ARTICLES, else
// 50,000.
int DefaultArticles();

// Runs argv (no shell, output dropped) and returns its exit status, or -1.
int Run(const std::vector<std::string>& argv);

struct Child {
  int status = -1;  // the exit status, or -1
  double seconds = 0;
  double peak_mb = 0;  // the most memory it held at once
};
// Runs argv (argv[0] looked up in PATH) with its output dropped, and
// reports its time and peak memory.
Child RunMeasured(const std::vector<std::string>& argv);

// The program under test: BRINDLEMARSH_BIN, else the one of the build
// folder that holds the running benchmark (bench/ beside src/).
std::string Program();

}  // namespace brm::bench

#endif  // BRM_BENCH_MANPAGES_H_
