// Helpers for the field guide's tests: a scratch folder, file times and
// identities, and small guide trees. Test-only; not thread-safe.
#ifndef BRM_FIELDGUIDE_TESTING_GUIDE_FILES_H_
#define BRM_FIELDGUIDE_TESTING_GUIDE_FILES_H_

#include <sys/stat.h>

#include <map>
#include <string>

#include "base/testing/temp_dir.h"

namespace brm::fieldguide::testing {

using testutil::TempDir;

// What tells one file from another and a rewrite from none: device, inode,
// size and modification time to the nanosecond.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino &&
           size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

inline FileId IdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// A guide tree of three small guides, two drawings and a style sheet;
// callers change or add files before building the tree.
inline std::map<std::string, std::string> SmallGuide() {
  return {
      {"guide.css", "body{margin:0}"},
      {"guides/01-start.md",
       "# Start here\n\nRead this first. Then the rest.\n\n## Water\n\n"
       "See [water](water).\n\n## Sources\n\n- Experience.\n"},
      {"guides/02-water.md",
       "# Water & you\n\nBoil it for a full minute.\n\n## Boiling\n\n"
       "Bring it to a rolling boil with the lid on.\n\n## Sources\n\n- A.\n"},
      {"guides/03-knots.md",
       "# Knots\n\nTie a bowline. Practise.\n\n"
       "![A bowline](img/bowline.jpg)\n\n## Sources\n\n- B.\n"},
      {"guides/img/bowline.jpg", std::string("\xff\xd8\xff\xe0 bowline", 12)},
      {"guides/img/hitch.jpg", std::string("\xff\xd8\xff\xe0 hitch", 10)},
  };
}

}  // namespace brm::fieldguide::testing

#endif  // BRM_FIELDGUIDE_TESTING_GUIDE_FILES_H_
