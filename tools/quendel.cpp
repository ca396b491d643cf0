// Command-line host: a thin program over the library's exported functions.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kVersion = "0.1.0";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: quendel [--progress] COMMAND ARGS...\n"
                 "       quendel --help | --version\n"
                 "\n"
                 "commands are added as the conversions land.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") {
        usage(stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("quendel %s\n", kVersion);
        return 0;
    }
    std::fprintf(stderr, "quendel: unknown command '%s'\n", cmd.c_str());
    usage(stderr);
    return 2;
}
