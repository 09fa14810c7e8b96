// The quick-chat panel's size and place as plain rules: no window, no screen.

#include "Quillmere/QuickChat/QuickChatGeometry.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace qm::ui;
namespace geometry = QuickChatGeometry;

// Checks the panel's geometry functions on plain numbers: size for a given content, fit to a
// screen, and the round trip of a saved position through text. Qt Test pairs each slot ending in
// _data with the slot of the same name and runs the latter once per row, so QFETCH names and types
// must match the columns, and row values must follow column order. The slots share no state and
// can run in any order.
class TestQuickChatGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void height_data()
    {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<double>("editor");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<int>("height");
        // Compact height is 180 plus whatever the editor exceeds 44 by, plus 60 when there are
        // attachments. An editor of 100 with a file gives 180 + 56 + 60 = 296; one of 200 without
        // files gives 180 + 156 = 336.
        QTest::newRow("compact, base editor") << false << 44.0 << false << 180;
        QTest::newRow("compact, editor below base") << false << 30.0 << false << 180;
        QTest::newRow("compact, editor 100, one file") << false << 100.0 << true << 296;
        QTest::newRow("compact, editor at its 200 cap") << false << 200.0 << false << 336;
        QTest::newRow("compact, files only") << false << 44.0 << true << 240;
        // Every ordered comparison with NaN is false, so a height that is not a number must end at
        // the base 180 instead of reaching the conversion to int.
        QTest::newRow("compact, editor height no number") << false << std::numeric_limits<double>::quiet_NaN() << false << 180;
        QTest::newRow("expanded ignores editor and files") << true << 200.0 << true << 640;
    }
    void height()
    {
        QFETCH(bool, expanded);
        QFETCH(double, editor);
        QFETCH(bool, attachments);
        QFETCH(int, height);
        QCOMPARE(geometry::height(expanded, editor, attachments), height);
    }

    void aResizeKeepsTheTopEdgeAndTheWidth()
    {
        // A panel the user widened goes back to 470 at the next send, its top edge where it was.
        const QRect widened(100, 50, 900, 700);
        QCOMPARE(geometry::resized(widened, true, 44, false), QRect(100, 50, 470, 640));
        // Collapsing takes the 460 off the bottom: y stays 50 while the lower edge goes from 690
        // to 230.
        QCOMPARE(geometry::resized(QRect(100, 50, 470, 640), false, 44, false), QRect(100, 50, 470, 180));
    }

    void clamp_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QRect>("fitted");
        QTest::addColumn<QSize>("minimum");
        const QRect screen(0, 32, 1920, 1048); // a top bar of 32
        QTest::newRow("inside stays") << QRect(100, 100, 470, 180) << screen << false << QRect(100, 100, 470, 180)
                                      << QSize(470, 180);
        QTest::newRow("under the top bar moves down") << QRect(100, 0, 470, 180) << screen << false
                                                      << QRect(100, 32, 470, 180) << QSize(470, 180);
        // The lowest allowed corner is the screen's far edge less the panel: x = 1920 - 470 = 1450
        // and y = 32 + 1048 - 640 = 440. Expanded, the minimum is 400 by 400; compact, it is 470
        // by 180.
        QTest::newRow("past the right and bottom edges moves in")
            << QRect(1800, 1000, 470, 640) << screen << true << QRect(1450, 440, 470, 640) << QSize(400, 400);
        QTest::newRow("left of a second screen's origin")
            << QRect(1900, 100, 470, 180) << QRect(1920, 0, 1280, 1024) << false << QRect(1920, 100, 470, 180)
            << QSize(470, 180);
        // The minimum is cut to the screen too, here from 400 to 300 high; otherwise it would
        // exceed the maximum.
        QTest::newRow("a screen lower than the panel: minimum and height shrink")
            << QRect(0, 0, 470, 640) << QRect(0, 0, 800, 300) << true << QRect(0, 0, 470, 300) << QSize(400, 300);
        QTest::newRow("a screen narrower than the panel") << QRect(50, 10, 470, 180) << QRect(0, 0, 320, 240) << false
                                                          << QRect(0, 10, 320, 180) << QSize(320, 180);
    }
    void clamp()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, visible);
        QFETCH(bool, expanded);
        QFETCH(QRect, fitted);
        QFETCH(QSize, minimum);
        const auto result = geometry::clamp(frame, visible, expanded);
        QCOMPARE(result.frame, fitted);
        QCOMPARE(result.minimum, minimum);
        // The maximum is the visible area in every row, so it needs no column of its own.
        QCOMPARE(result.maximum, visible.size());
        QVERIFY(visible.contains(result.frame));
    }

    void restoredPosition_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<std::optional<QPoint>>("topLeft");
        const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        const QList<QRect> one{QRect(0, 0, 1920, 1080)};
        // The stored point is the lower-left corner, so the top is its y less the height passed
        // in: 700 - 180 = 520.
        QTest::newRow("on the first screen") << "{200, 700}" << two << std::optional(QPoint(200, 520));
        QTest::newRow("on the second screen") << "{2000, 900}" << two << std::optional(QPoint(2000, 720));
        QTest::newRow("the second screen is gone: centred") << "{2000, 900}" << one << std::optional<QPoint>();
        // A QRect 1080 high from 0 contains y only up to 1079, so a panel resting on the bottom
        // edge stores a point just outside it. That point must still count as on the screen.
        QTest::newRow("on the bottom edge") << "{0, 1080}" << one << std::optional(QPoint(0, 900));
        QTest::newRow("no screen at all") << "{200, 700}" << QList<QRect>() << std::optional<QPoint>();
        QTest::newRow("without braces") << "200,700" << one << std::optional(QPoint(200, 520));
        QTest::newRow("not a point") << "{abc}" << one << std::optional<QPoint>();
        QTest::newRow("empty") << "" << one << std::optional<QPoint>();
        QTest::newRow("a number too long to be a place") << "{99999999999999, 2}" << one << std::optional<QPoint>();
        QTest::newRow("three numbers") << "{1, 2, 3}" << one << std::optional<QPoint>();
    }
    void restoredPosition()
    {
        QFETCH(QString, stored);
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<QPoint>, topLeft);
        QCOMPARE(geometry::restoredTopLeft(stored, screens, 180), topLeft);
    }

    void aPositionSavedExpandedPutsTheCompactPanelsCornerThere()
    {
        // The lower-left corner is what is kept: an expanded panel's top edge lay 460 higher.
        const QRect expanded(300, 100, 470, 640);
        const QString stored = geometry::positionText(expanded);
        // The stored y is top plus height, 100 + 640 = 740; QRect::bottom() would give 739 and
        // shift the panel by one pixel on each save and restore.
        QCOMPARE(stored, QStringLiteral("{300, 740}"));
        const auto topLeft = geometry::restoredTopLeft(stored, {QRect(0, 0, 1920, 1080)}, 180);
        QCOMPARE(topLeft, std::optional(QPoint(300, 560)));
        QCOMPARE(topLeft->y() - expanded.y(), 460);
    }

    void aHugeStoredStringIsRefusedWithoutReadingIt()
    {
        // The text begins with a well-formed point, so a parser that accepted it and skipped the
        // spaces would return (1, 2) and fail here.
        const QString huge = QStringLiteral("{1, 2}") + QString(100000, QLatin1Char(' '));
        QCOMPARE(geometry::parsePosition(huge), std::optional<QPoint>());
    }
};

QTEST_APPLESS_MAIN(TestQuickChatGeometry)
#include "tst_QuickChatGeometry.moc"
