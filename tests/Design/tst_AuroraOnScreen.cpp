// The aurora as a window on an X server shows it: drawn through OpenGL, as the application draws, where the
// scene lays the frame only over the parts with ink (the view tests draw in software, which takes the
// frame whole).
// test-needs: desktop
#include "Quillmere/Design/AuroraCanvas.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/QmlEngineSetup.h"

#include "common/app/QuickScene.h"

#include <QDir>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace qm::ui;

// Puts a canvas in a real window, moves its time on and compares a grab of the window, pixel by
// pixel, with the canvas's own frame painted over the window colour. A part the scene failed to
// lay, or one left from an earlier time, shows up as differing pixels. The graphics API is chosen
// once, before the first window exists, and the comparison then runs for each theme row.
class tst_AuroraOnScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Qt takes the graphics API only before the first Quick window sets up its scene graph, so
        // this can't move into the test itself.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        chooseRenderLoop();
    }

    void theWindowShowsTheFrame_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addRow("light") << int(AppTheme::Light);
        QTest::addRow("dark") << int(AppTheme::Dark);
        QTest::addRow("red") << int(AppTheme::Red);
    }
    void theWindowShowsTheFrame()
    {
        QFETCH(int, theme);
        ThemePalette* palette = ThemePalette::of(AppTheme::Value(theme), ColorScheme::Light);
        QQuickWindow window;
        window.resize(520, 440);
        window.setColor(palette->values().surface);
        AuroraCanvas canvas;
        canvas.setPalette(palette);
        canvas.setParentItem(window.contentItem());
        canvas.setPosition(QPointF(10, 10));
        canvas.setSize(QSizeF(500, 420));
        canvas.setNominalSize(QSizeF(500, 420));
        canvas.setTime(20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!canvas.frame().isNull());
        if (window.rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL)
            QSKIP("this X server offers no OpenGL");
        // Frame after frame, the window shows the frame of the moment, not one before it.
        const qreal ratio = window.effectiveDevicePixelRatio();
        for (const double time : {20.0, 20.05, 21.0, 47.5}) {
            // The spy stands before the update, so the swap it causes can't be missed. The first
            // time equals the one set before show(), so update() is what asks for a frame there.
            QSignalSpy rendered(&window, &QQuickWindow::frameSwapped);
            canvas.setTime(time);
            window.update();
            QVERIFY(rendered.wait(5000));
            // A deep copy, so the picture compared stays the one of this moment.
            const QImage frame = canvas.frame().copy();
            const QImage shown = window.grabWindow();
            if (const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR"); !directory.isEmpty() && time == 20.0) {
                QDir().mkpath(directory);
                shown.save(QDir(directory).filePath(QStringLiteral("aurora-opengl-%1.png").arg(QTest::currentDataTag())));
            }
            // The grab is in device pixels: at a ratio of 1.5 the 520 by 440 window gives 780 by
            // 660.
            QCOMPARE(shown.size(), (QSizeF(window.size()) * ratio).toSize());

            QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(window.color());
            {
                QPainter painter(&expected);
                // The canvas stands at (10, 10), so at a ratio of 2 its frame starts at pixel (20,
                // 20).
                painter.drawImage(QPointF(10, 10) * ratio, frame);
            }
            int differing = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x)
                    differing += qm::test::near(shown.pixelColor(x, y), expected.pixelColor(x, y), 3) ? 0 : 1;
            }
            QVERIFY2(differing == 0, qPrintable(QStringLiteral("at %1 s, %2 pixels differ").arg(time).arg(differing)));
        }
    }
};

QTEST_MAIN(tst_AuroraOnScreen)
#include "tst_AuroraOnScreen.moc"
