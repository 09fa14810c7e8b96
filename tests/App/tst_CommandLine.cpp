// test-needs: desktop
// The real binary as a developer starts it from a checkout, on its own X server: the design system's
// gallery (`scripts/run --gallery`) closes from the keyboard as every window of the application does,
// with Ctrl+W and with Ctrl+Q; and `scripts/run --screenshot out.png` writes the picture in the folder
// the command was typed in, leaving nothing in the checkout.

#include "AppBinary.h"
#include "common/app/XDesk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace qm::test;

namespace {

// A checkout with the real `scripts/run`, whose build step finds everything built: its binary is the
// build's own.
bool makeCheckout(const QTemporaryDir& checkout)
{
    const QString source = QFileInfo(QStringLiteral(QM_TEST_DATA_DIR "/../../scripts/run")).canonicalFilePath();
    const QDir top(checkout.path());
    if (source.isEmpty() || !top.mkpath(QStringLiteral("scripts")) || !top.mkpath(QStringLiteral("build/release/Quillmere")))
        return false;
    if (!QFile::copy(source, top.filePath(QStringLiteral("scripts/run"))))
        return false;
    QFile build(top.filePath(QStringLiteral("scripts/build")));
    if (!build.open(QIODevice::WriteOnly) || build.write("#!/bin/sh\nexit 0\n") < 0)
        return false;
    build.close();
    const auto runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    return QFile::setPermissions(top.filePath(QStringLiteral("scripts/run")), runnable)
        && QFile::setPermissions(top.filePath(QStringLiteral("scripts/build")), runnable)
        && QFile::link(applicationBinary(), top.filePath(QStringLiteral("build/release/Quillmere/quillmere")));
}

bool finished(QProcess& process, int milliseconds = 60000)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
}

} // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef QM_SANITIZED_APPLICATION
        // Its leaks, most of them the graphics driver's, are checked by the tests that run its code
        // in process; here it must only end when asked.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:fast_unwind_on_malloc=1"));
        m_app.setProcessEnvironment(environment);
#endif
    }
    void cleanup()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
    }

    // Ctrl+W closes the gallery's window, which ends it; Ctrl+Q quits it.
    void galleryClosesByKeys_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addRow("Ctrl+W") << Qt::Key_W;
        QTest::addRow("Ctrl+Q") << Qt::Key_Q;
    }
    void galleryClosesByKeys()
    {
        QFETCH(Qt::Key, key);
        XDesk desk(XDesk::Delivery::unobserved);
        QVERIFY2(desk.isOpen(), "no X display");
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(applicationBinary(), {QStringLiteral("--gallery")});
        QVERIFY(m_app.waitForStarted(10000));
        WId window = 0;
        QVERIFY(QTest::qWaitFor([&] {
            return m_app.state() != QProcess::Running || (window = desk.shownWindowsOf(m_app.processId()).value(0));
        }, 60000));
        QVERIFY(window);
        // The window takes the keyboard once clicked (just inside its top-left corner, on its margin), as
        // a window manager would give it on showing it.
        QVERIFY(QTest::qWaitFor([&] {
            if (desk.inputFocus() != window)
                desk.click(desk.frame(window).topLeft() + QPoint(3, 3));
            return desk.inputFocus() == window;
        }, 30000));
        desk.press(key, Qt::ControlModifier);
        QVERIFY2(finished(m_app, 30000), "the gallery is still open");
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    // The picture goes where the command was typed; the checkout stays as it was.
    void screenshotInTheCallersFolder()
    {
        QTemporaryDir checkout;
        QTemporaryDir caller;
        QVERIFY(checkout.isValid() && caller.isValid());
        QVERIFY(makeCheckout(checkout));
        const QStringList before = QDir(checkout.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.setWorkingDirectory(caller.path());
        m_app.start(QDir(checkout.path()).filePath(QStringLiteral("scripts/run")),
                    {QStringLiteral("--gallery"), QStringLiteral("--size"), QStringLiteral("480x600"),
                     QStringLiteral("--screenshot"), QStringLiteral("out.png")});
        QVERIFY(m_app.waitForStarted(10000));
        QVERIFY2(finished(m_app), "no picture was taken");
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        const QImage picture(QDir(caller.path()).filePath(QStringLiteral("out.png")));
        QVERIFY2(!picture.isNull(), qPrintable(QDir(caller.path()).entryList().join(QLatin1Char(' '))));
        QCOMPARE(picture.size(), QSize(480, 600));
        QCOMPARE(QDir(checkout.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

private:
    QProcess m_app;
};

QTEST_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
