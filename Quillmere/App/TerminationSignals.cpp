/*
 * Carries SIGTERM and SIGINT out of signal context through a non-blocking pipe: the handler
 * writes, the notifier wakes drain, and drain emits received. Pipe and earlier handlers are
 * file-wide, as a handler has no object to reach; the instance that opened the pipe owns them
 * until its destructor.
 */
#include "TerminationSignals.h"

#include "Quillmere/Design/Lifecycle.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qm::ui {

namespace {

std::array<int, 2> s_pipe{-1, -1};
constexpr std::array<int, 2> handled{SIGTERM, SIGINT};
std::array<struct sigaction, 2> s_previous{};

extern "C" void onTerminationSignal(int number)
{
    // Async-signal-safe only: one byte into a non-blocking pipe; a full pipe already says enough.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    // The interrupted code may be about to read errno, which write can change.
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (s_pipe[0] >= 0)
        return; // one instance per process
    if (::pipe2(s_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lifecycle) << "No pipe for termination signals:" << strerror(errno);
        s_pipe = {-1, -1};
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    // Handlers go in last, once their pipe is open.
    for (std::size_t i = 0; i < handled.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(handled[i], &action, &s_previous[i]);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // Handlers go back before the pipe closes, so none writes to a closed descriptor.
    for (std::size_t i = 0; i < handled.size(); ++i)
        ::sigaction(handled[i], &s_previous[i], nullptr);
    delete m_notifier;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe = {-1, -1};
}

void TerminationSignals::drain()
{
    // Many signals at once are one request: the pipe is emptied and the first one told.
    std::array<unsigned char, 64> bytes{};
    int first = 0;
    ssize_t count = 0;
    // An empty non-blocking pipe returns -1 and ends the loop. SIGINT (2) followed by SIGTERM (15)
    // emits 2 once.
    while ((count = ::read(s_pipe[0], bytes.data(), bytes.size())) > 0) {
        if (first == 0)
            first = bytes[0];
    }
    if (first != 0)
        Q_EMIT received(first);
}

} // namespace qm::ui
