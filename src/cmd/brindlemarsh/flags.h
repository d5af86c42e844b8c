// Command-line flags with the rules every set of the program follows: one or
// two dashes, a value joined by "=" or as the next argument, switches only
// take a value joined by "=", integers in any base (0x, 0o, 0b, leading 0),
// parsing stops at the first non-flag or after "--". Errors and "-h" print
// the same lines as the flag library these rules come from.
//
// A FlagSet is used by one thread; its flag values live in the set.
#ifndef BRM_CMD_BRINDLEMARSH_FLAGS_H_
#define BRM_CMD_BRINDLEMARSH_FLAGS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brm::cli {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  // Where usage and error lines go (standard error in the program).
  using Writer = std::function<void(std::string_view)>;

  FlagSet(std::string name, Writer out);

  // The flags; the returned pointers stay valid for the set's lifetime.
  std::string* String(const std::string& name, std::string def,
                      std::string usage);
  bool* Bool(const std::string& name, bool def, std::string usage);
  int64_t* Int(const std::string& name, int64_t def, std::string usage);

  // Replaces the default "Usage of <name>:" listing.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses args. kHelp: "-h" or "-help" was given (usage printed); kError: a
  // bad flag (its line and the usage printed). The program ends with status
  // 0 or 2 in those cases.
  Outcome Parse(const std::vector<std::string>& args);
  // Parse for a command's own set: "-h" ends the process with status 0 and
  // a bad flag with status 2, after their lines are printed.
  void ParseOrExit(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }
  // True iff the flag was given on the command line.
  bool IsSet(const std::string& name) const;

  // The listing of the flags in name order, as the default usage prints it.
  void PrintDefaults() const;
  const std::string& name() const { return name_; }

 private:
  enum class Kind { kString, kBool, kInt };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string def_text;
    std::string s;
    bool b = false;
    int64_t i = 0;
  };
  Outcome Fail(const std::string& line);
  std::string Set(Flag& f, const std::string& value);

  std::string name_;
  Writer out_;
  std::function<void()> usage_;
  std::map<std::string, std::unique_ptr<Flag>> flags_;
  std::map<std::string, bool> given_;
  std::vector<std::string> rest_;
};

// The boolean words a flag value may be: "1", "t", "T", "true", "TRUE" and
// "True" for true, "0", "f", "F", "false", "FALSE" and "False" for false.
// Returns false (out untouched) for any other text.
bool ParseBoolWord(std::string_view s, bool* out);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_FLAGS_H_
