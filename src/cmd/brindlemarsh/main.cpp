// brindlemarsh: offline AI and knowledge that works with no network.
#include <cstdio>
#include <cstring>

namespace {
constexpr char kVersion[] = "1.0.6";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 ||
                    std::strcmp(argv[1], "-version") == 0)) {
    std::printf("brindlemarsh %s\n", kVersion);
    return 0;
  }
  std::fprintf(stderr, "usage: brindlemarsh --version\n");
  return 2;
}
