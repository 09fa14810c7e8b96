#pragma once

// The application's own binary, for the tests that start it as a person or the desktop would. They
// define QM_APP_BINARY as the build's binary (tests/CMakeLists.txt).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

namespace qm::test {

// The name it claims on the session bus.
inline const QString applicationName = QStringLiteral("com.quillmere.Quillmere");

// The binary under test: the build's, unless QM_APP_BINARY names another build of it.
inline QString applicationBinary()
{
    return qEnvironmentVariable("QM_APP_BINARY", QStringLiteral(QM_APP_BINARY));
}

// A second launch of the binary with `arguments`, as the desktop makes one: its exit code, or -1 when
// it crashed or did not end within a minute (then it is killed). It is waited for through the event
// loop: the test is on the accessibility bus too, and the desktop's registry, which the application
// waits for while it builds its window, asks it things.
inline int launchAgain(const QProcessEnvironment& environment, const QStringList& arguments = {})
{
    QProcess launch;
    launch.setProcessEnvironment(environment);
    launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launch.start(applicationBinary(), arguments);
    if (!QTest::qWaitFor([&] { return launch.state() == QProcess::NotRunning; }, 60000)) {
        launch.kill();
        launch.waitForFinished();
        return -1;
    }
    return launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
}

} // namespace qm::test
