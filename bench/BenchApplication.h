#pragma once

#include <QGuiApplication>

namespace qm::bench {

// The one application object of the benchmark program, made by whichever benchmark runs first. A GUI
// application on the offscreen platform, so that benchmarks that draw glyphs (which need the font
// database) find one whatever ran before them.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quillmere-bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
}

} // namespace qm::bench
