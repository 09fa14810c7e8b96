// Every fuzz target is linked into this one program: fuzz-<name>, a link to it, runs the target <name>.
// One program links once where fifteen linked the core fifteen times, which was most of their build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Each target's entry point, renamed from libFuzzer's (fuzz/CMakeLists.txt).
#define QM_FUZZ_TARGET(name) extern "C" int quillmere_fuzz_##name(const std::uint8_t* data, std::size_t size);
#include "FuzzTargets.inc"
#undef QM_FUZZ_TARGET

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    std::string_view name;
    Entry entry;
};

constexpr Target targets[] = {
#define QM_FUZZ_TARGET(name) {#name, quillmere_fuzz_##name},
#include "FuzzTargets.inc"
#undef QM_FUZZ_TARGET
};

Entry chosen = nullptr;

} // namespace

// libFuzzer calls this once, before any input; the program's name says which target runs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::string_view program = *argc > 0 ? (*argv)[0] : "";
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    constexpr std::string_view prefix = "fuzz-";
    if (program.starts_with(prefix)) {
        program.remove_prefix(prefix.size());
        for (const Target& target : targets) {
            if (target.name == program) {
                chosen = target.entry;
                return 0;
            }
        }
    }
    std::fputs("Run a target by its link, fuzz-<target> [libFuzzer options] [corpus folders]. Targets:\n", stderr);
    for (const Target& target : targets)
        std::fprintf(stderr, "  fuzz-%.*s\n", int(target.name.size()), target.name.data());
    std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return chosen(data, size);
}
