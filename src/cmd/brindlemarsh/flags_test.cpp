/*
 * Checks FlagSet from the outside: the forms it accepts, the exact error lines and the help
 * listing. Each case goes through ParseWith, which builds a fresh set with a string, a switch and
 * an integer flag, so no case sees another's values. The set's output is collected in a string and
 * compared with literal text.
 */
#include "cmd/brindlemarsh/flags.h"

#include <gtest/gtest.h>

namespace brm::cli {
namespace {

// What one parse left behind, copied out because the set and its flag values end with ParseWith.
struct Parsed {
  FlagSet::Outcome outcome;
  std::string out;
  std::string s;
  bool b;
  int64_t n;
  std::vector<std::string> rest;
};

Parsed ParseWith(const std::vector<std::string>& args) {
  std::string out;
  // The writer holds out by reference, so out is declared first and outlives the set.
  FlagSet set("search", [&](std::string_view s) { out.append(s); });
  std::string* model = set.String("model", "", "model `NAME` to use");
  bool* rerank = set.Bool("rerank", false, "sort by meaning");
  int64_t* n = set.Int("n", 10, "number of results");
  FlagSet::Outcome o = set.Parse(args);
  return {o, out, *model, *rerank, *n, set.Args()};
}

TEST(FlagSetTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string s;
    bool b;
    int64_t n;
    std::vector<std::string> rest;
  };
  // A flag not given shows its default: empty, false or 10. 017 is octal, 1*8 + 7 = 15, and -0o17
  // is its negative; 0b_101 is 4 + 1 = 5, as an underscore may follow the base prefix.
  const Case cases[] = {
      {{"-model", "m1", "q"}, "m1", false, 10, {"q"}},
      {{"--model=m2", "--rerank", "a", "b"}, "m2", true, 10, {"a", "b"}},
      {{"-rerank=false", "-n", "0x10", "x"}, "", false, 16, {"x"}},
      {{"-n=017"}, "", false, 15, {}},
      {{"-n", "-3"}, "", false, -3, {}},
      {{"-rerank", "true"},
       "",
       true,
       10,
       {"true"}},  // a switch takes no separate value
      {{"words", "--rerank"}, "", false, 10, {"words", "--rerank"}},
      {{"--", "-rerank"}, "", false, 10, {"-rerank"}},
      {{"-", "x"}, "", false, 10, {"-", "x"}},
      {{"-model="}, "", false, 10, {}},
      {{"-n", "1_000"}, "", false, 1000, {}},
      {{"-n", "0b_101"}, "", false, 5, {}},
      {{"-n", "-0o17"}, "", false, -15, {}},
      {{"-n", "+0XfF"}, "", false, 255, {}},
      {{"-n", "-9223372036854775808"}, "", false, INT64_MIN, {}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseWith(c.args);
    // ASSERT ends the test at a failed parse, whose values would mean little. Printing c.args[0]
    // requires at least one argument in each case.
    ASSERT_EQ(p.outcome, FlagSet::Outcome::kOk) << c.args[0] << ": " << p.out;
    EXPECT_EQ(p.s, c.s);
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(p.n, c.n);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(FlagSetTest, ErrorLinesThenUsage) {
  // 9223372036854775808 is INT64_MAX + 1, the first value out of range. "08" fails because a
  // leading 0 means octal, which has no digit 8.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"-model"}, "flag needs an argument: -model\n"},
      {{"-n", "ten"}, "invalid value \"ten\" for flag -n: parse error\n"},
      {{"-n", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of "
       "range\n"},
      {{"-rerank=yes"},
       "invalid boolean value \"yes\" for -rerank: parse error\n"},
      // Integers are read left to right and the first bad digit or the
      // first overflow decides; misplaced underscores are a syntax error.
      {{"-n", "_1"}, "invalid value \"_1\" for flag -n: parse error\n"},
      {{"-n", "1__0"}, "invalid value \"1__0\" for flag -n: parse error\n"},
      {{"-n", "0x"}, "invalid value \"0x\" for flag -n: parse error\n"},
      {{"-n", "08"}, "invalid value \"08\" for flag -n: parse error\n"},
      {{"-n", "99999999999999999999x"},
       "invalid value \"99999999999999999999x\" for flag -n: value out of "
       "range\n"},
      {{"-n", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -n: value out of "
       "range\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
      // Outside input is repeated up to 200 bytes only.
      {{"-n", std::string(100000, '9')},
       "invalid value \"" + std::string(200, '9') +
           "\xE2\x80\xA6\" for flag -n: value out of range\n"},
      {{"-" + std::string(5000, 'q')},
       "flag provided but not defined: -" + std::string(200, 'q') +
           "\xE2\x80\xA6\n"},
  };
  for (const auto& [args, line] : cases) {
    Parsed p = ParseWith(args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kError) << line;
    EXPECT_EQ(p.out.substr(0, line.size()), line);
    // 17 is the length of the usage heading with its line feed; the listing after it is left to
    // the help test.
    EXPECT_EQ(p.out.substr(line.size(), 17), "Usage of search:\n");
  }
}

TEST(FlagSetTest, HelpPrintsDefaultsInNameOrder) {
  // Only -n shows a default, since an empty string and false are zero values.
  Parsed p = ParseWith({"--help"});
  EXPECT_EQ(p.outcome, FlagSet::Outcome::kHelp);
  EXPECT_EQ(p.out,
            "Usage of search:\n"
            "  -model NAME\n    \tmodel NAME to use\n"
            "  -n int\n    \tnumber of results (default 10)\n"
            "  -rerank\n    \tsort by meaning\n");
  EXPECT_EQ(ParseWith({"-h"}).outcome, FlagSet::Outcome::kHelp);
}

}  // namespace
}  // namespace brm::cli
