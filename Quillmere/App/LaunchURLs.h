#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

namespace qm::ui {

// The addresses a launch may hand to the running application: the browser's sign-in callbacks. Every
// argument of a launch, and every address another process sends, passes through here, because any
// program of the user's can start us with anything.
struct LaunchURLs {
    // Each address at most this many bytes of UTF-8 (a callback is far shorter).
    static constexpr std::size_t maximumBytes = 8 * 1024;
    // At most this many addresses from one launch; the rest is dropped.
    static constexpr int maximumCount = 16;

    // The accepted addresses, in the order given: scheme "quillmere" (in any case), no control
    // characters, at most maximumBytes each, the first maximumCount of them.
    QStringList urls;
    // How many arguments were dropped, by reason.
    int otherArguments = 0;
    int oversized = 0;
    int beyondLimit = 0;

    int ignored() const { return otherArguments + oversized + beyondLimit; }
    // One line saying what was dropped and why, never what it held (a callback carries a sign-in code);
    // empty when nothing was.
    QString ignoredSummary() const;

    // Sorts `arguments` (the launch's words after the program name, or a message's addresses).
    static LaunchURLs from(const QStringList& arguments);
    // Whether one argument is an address that may be handed on.
    static bool accepts(const QString& argument);
};

} // namespace qm::ui
