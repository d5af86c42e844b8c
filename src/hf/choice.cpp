// Whether a file fits this device, and which file to recommend.
#include <limits>

#include "hf/hf.h"

namespace brm::hf {

namespace {

// Sizes come from the hub and figures from the device: a sum or difference
// past the range of int64 is held at its end rather than wrapping into a
// small or negative number that would pass a test it should fail.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // An addition can only overflow when both operands have the same sign, so the sign of b alone
  // tells which end was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max()
               : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // A difference overflows upwards only when b is negative: 1000000000 minus the lowest int64 is
  // held at the highest.
  return b < 0 ? std::numeric_limits<int64_t>::max()
               : std::numeric_limits<int64_t>::min();
}

}  // namespace

Choice Check(const File& file, int64_t memory, int64_t overhead, int64_t free,
             const PartialFn& partial) {
  Choice c;
  c.file = file;
  c.need = SaturatingAdd(file.size, overhead);
  c.state = "ok";
  // Calling an empty std::function throws, so without a partial nothing counts as downloaded.
  int64_t got = partial ? partial(file.file) : 0;
  // Disk space is judged on the bytes still to come, without the overhead, which counts only
  // towards memory. A count above the file's size makes this negative, and the space test then
  // passes.
  int64_t remaining = SaturatingSub(file.size, got);
  // The first branch that holds sets both state and reason, so the order decides what the user is
  // told when several apply.
  if (Multipart(file.file)) {
    c.state = "multipart";
    c.reason =
        "This model comes in several files. Brindlemarsh downloads "
        "single-file models only.";
  } else if (file.sha256.empty()) {
    c.state = "no_hash";
    c.reason = "Hugging Face gives no checksum for this file.";
  } else if (memory > 0 && memory < c.need) {
    c.state = "too_big";
    c.reason = "Needs about " + Size(c.need) + "; this device has " +
               Size(memory) + ".";
  } else if (free >= 0 && free < remaining) {
    // Zero free bytes is a known, full disk here, while zero memory above means unknown and skips
    // its test.
    c.state = "no_space";
    c.reason = "Needs " + Size(remaining) + ", " + Size(free) + " free.";
  }
  return c;
}

std::vector<Choice> Plan(const std::vector<File>& files, int64_t memory,
                         int64_t overhead, int64_t free,
                         const PartialFn& partial) {
  std::vector<Choice> out;
  out.reserve(files.size());
  for (const File& f : files)
    out.push_back(Check(f, memory, overhead, free, partial));
  // This points into out, so out must not grow or be reordered until the flag is set below.
  Choice* pick = nullptr;
  for (Choice& c : out) {
    if (c.state == "ok" && c.file.quant == "Q4_K_M") {
      pick = &c;
      break;
    }
  }
  if (pick == nullptr) {
    for (Choice& c : out) {
      // The strict comparison keeps the earlier of equal sizes: 1, 3, 3 picks index 1.
      if (c.state == "ok" && (pick == nullptr || c.file.size > pick->file.size))
        pick = &c;
    }
  }
  // Still null when no file is "ok", and then no choice is flagged.
  if (pick != nullptr) pick->recommended = true;
  return out;
}

json::Value ToJSON(const Result& r) {
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["author"] = r.author;
  v["downloads"] = r.downloads;
  v["likes"] = r.likes;
  v["gated"] = r.gated;
  v["private"] = r.is_private;
  if (!r.last_modified.empty()) v["last_modified"] = r.last_modified;
  return v;
}

json::Value ToJSON(const Repo& r) {
  json::Value v = json::Value::object();
  v["repo"] = r.id;
  v["maker"] = r.maker;
  v["licence"] = r.licence;
  if (!r.licence_name.empty()) v["licence_name"] = r.licence_name;
  if (!r.licence_link.empty()) v["licence_link"] = r.licence_link;
  v["gated"] = r.gated;
  return v;
}

json::Value ToJSON(const File& f) {
  json::Value v = json::Value::object();
  v["file"] = f.file;
  v["quant"] = f.quant;
  v["size"] = f.size;
  v["sha256"] = f.sha256;
  return v;
}

// The file's members and the verdict share one flat object. The tests compare the dumped text, so
// the order of these assignments matters.
json::Value ToJSON(const Choice& c) {
  json::Value v = ToJSON(c.file);
  if (!c.name.empty()) v["name"] = c.name;
  v["need"] = c.need;
  v["state"] = c.state;
  if (!c.reason.empty()) v["reason"] = c.reason;
  v["recommended"] = c.recommended;
  return v;
}

}  // namespace brm::hf
