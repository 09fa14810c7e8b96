// test-needs: desktop
// The application's process set-up on X11: every window draws with one graphics context, so a window
// shown later (the quick chat, a popover, a sheet) finds the shaders and glyphs the first one made.

#include "Quillmere/QmlEngineSetup.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

class tst_QmlEngineSetup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowsShareOneGraphicsContext();
};

namespace {

// The window's graphics device (Qt's rendering hardware interface), once it has drawn a frame.
void* graphicsOf(QQuickWindow& window)
{
    QSignalSpy drawn(&window, &QQuickWindow::frameSwapped);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return nullptr;
    window.update();
    if (drawn.isEmpty() && !drawn.wait(10000))
        return nullptr;
    return window.rendererInterface()->getResource(&window, QSGRendererInterface::RhiResource);
}

} // namespace

void tst_QmlEngineSetup::windowsShareOneGraphicsContext()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    qm::ui::setUpQmlProcess();
    // As the application draws (the view tests use Qt's software renderer).
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    QQuickWindow main;
    main.resize(320, 200);
    void* const mainGraphics = graphicsOf(main);
    QVERIFY(mainGraphics);

    QQuickWindow later;
    later.setFlags(Qt::Tool | Qt::FramelessWindowHint);
    later.resize(160, 80);
    QCOMPARE(graphicsOf(later), mainGraphics);
}

QTEST_MAIN(tst_QmlEngineSetup)
#include "tst_QmlEngineSetup.moc"
