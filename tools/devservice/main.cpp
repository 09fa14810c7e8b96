// quillmere-devservice: runs the development service until interrupted.
//   quillmere-devservice [--port N] [--data DIR] [--token TOKEN] [--delay MS]
// The first line of output is the base URL, so a script can read it before anything else.

#include "DevService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out)
{
    std::fputs("usage: quillmere-devservice [--port N] [--data DIR] [--token TOKEN] [--delay MS]\n"
               "  --port N     listen on 127.0.0.1:N (0, the default, picks a free port)\n"
               "  --data DIR   keep saved chats in DIR (otherwise in memory)\n"
               "  --token T    accept T as the bearer token of the development account\n"
               "  --delay MS   pause between streamed chat events (default 20)\n",
               out);
}

bool parseNumber(const char* text, long min, long max, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters ("80x"), overflow and values out of range. value is
    // written even on failure, so use it only after a true result.
    return errno == 0 && end != text && *end == '\0' && value >= min && value <= max;
}

} // namespace

int main(int argc, char** argv)
{
    qmdev::DevServiceOptions options;
    options.tokenDelay = std::chrono::milliseconds(20);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        // An option whose value is missing or invalid fails its own condition and falls through to
        // the last branch, so "--port 70000" is reported as an unexpected "--port".
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--port" && hasValue && parseNumber(argv[i + 1], 0, 65535, number)) {
            options.port = int(number);
            // Steps over the value, which the condition had to read before it could be consumed.
            ++i;
        } else if (arg == "--data" && hasValue) {
            options.dataDir = std::filesystem::path(argv[++i]);
        } else if (arg == "--token" && hasValue && std::strlen(argv[i + 1]) > 0) {
            options.readyToken = std::string(argv[++i]);
        } else if (arg == "--delay" && hasValue && parseNumber(argv[i + 1], 0, 60000, number)) {
            options.tokenDelay = std::chrono::milliseconds(number);
            ++i;
        } else {
            std::fprintf(stderr, "quillmere-devservice: unexpected argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Block the stop signals before any thread starts, then wait for one of them here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // New threads inherit this mask, so a stop signal stays pending for sigwait instead of ending
    // the process by its default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    qmdev::DevService service(options);
    if (!service.start()) {
        std::fprintf(stderr, "quillmere-devservice: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    // Asked for only after start(), since port 0 leaves the port to be picked then.
    std::printf("%s\n", service.baseUrl().c_str());
    // Output to a pipe is buffered, so without the flush a script would wait for the URL while
    // this thread sleeps in sigwait.
    std::fflush(stdout);

    int received = 0;
    // Whichever of the three signals arrives first leads to the same orderly stop and exit code 0.
    sigwait(&signals, &received);
    service.stop();
    return 0;
}
