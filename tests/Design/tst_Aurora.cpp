// The aurora's letter field, its clock, the product mark and the collection empty state: the field's
// arithmetic, a rendered frame's pixel statistics, the still frame under reduced motion, and a clock that
// stops while its window cannot be seen.
#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/Design/AuroraAnimation.h"
#include "Quillmere/Design/AuroraCanvas.h"
#include "Quillmere/Design/AuroraField.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/QuillmereMark.h"
#include "Quillmere/Design/QuillmereMarkGlow.h"
#include "Quillmere/Design/ShadowImage.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/QuickScene.h"

#include <QPainter>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>

using namespace qm::ui;
using qm::test::QuickScene;

namespace {

struct FakeClock {
    std::shared_ptr<double> now = std::make_shared<double>(100);
    AuroraAnimation::Clock clock() const
    {
        return [now = now] { return *now; };
    }
};

// How many pixels of the image are not transparent, and how many are within a few steps of `colour`.
struct Coverage {
    int lit = 0;
    int matching = 0;
};
Coverage coverage(const QImage& image, const QRect& area, const QColor& colour = QColor())
{
    Coverage result;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            ++result.lit;
            if (colour.isValid() && pixel.alpha() >= 160 && qm::test::near(pixel, colour, 6))
                ++result.matching;
        }
    }
    return result;
}

} // namespace

class tst_Aurora : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        SystemAppearance::instance().setReduceMotion(false);
    }
    void cleanup()
    {
        SystemAppearance::instance().setReduceMotion(false);
    }

    void rows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<quint32>("hash");
        QTest::addColumn<double>("speed");
        QTest::addRow("-1") << -1 << quint32(2654435761u) << 2.9;
        QTest::addRow("0") << 0 << quint32(1013904226u) << 2.8;
        QTest::addRow("1") << 1 << quint32(3668339987u) << 1.8;
        QTest::addRow("2") << 2 << quint32(2027808452u) << 1.6;
        QTest::addRow("3") << 3 << quint32(387276917u) << 1.5;
        QTest::addRow("far below") << 1'000'000 << quint32(uint64_t(1'000'002) * 2654435761u % (uint64_t(1) << 32))
                                   << aurora::rowSpeed(quint32(uint64_t(1'000'002) * 2654435761u % (uint64_t(1) << 32)));
    }
    void rows()
    {
        QFETCH(int, row);
        QFETCH(quint32, hash);
        QFETCH(double, speed);
        QCOMPARE(aurora::rowHash(row), hash);
        QVERIFY(std::abs(aurora::rowSpeed(hash) - speed) < 1e-9);
        // Odd rows slide right (positive offset), even ones left.
        const aurora::Slide slide = aurora::rowSlide(row, 10);
        const double offset = double(slide.shift) + slide.fraction;
        QVERIFY(std::abs(offset - (hash % 2 ? 10 * speed : -10 * speed)) < 1e-9);
        QVERIFY(slide.fraction >= 0 && slide.fraction < 1);
    }

    void letters_data()
    {
        QTest::addColumn<qint64>("column");
        QTest::addColumn<qint64>("shift");
        QTest::addColumn<int>("letter");
        QTest::addRow("time 0, column 0") << qint64(0) << qint64(0) << 0;
        QTest::addRow("time 0, column 10") << qint64(10) << qint64(0) << 1;
        QTest::addRow("offset -2.3: shift -3") << qint64(0) << qint64(-3) << 3;
        QTest::addRow("shift past the column") << qint64(2) << qint64(5) << 6;
        QTest::addRow("huge shift") << qint64(0) << (qint64(1) << 62) << 5;
    }
    void letters()
    {
        QFETCH(qint64, column);
        QFETCH(qint64, shift);
        QFETCH(int, letter);
        QCOMPARE(aurora::letterIndex(column, shift), letter);
    }

    void slideFraction()
    {
        // A time that gives the offset -2.3 on an even row: shift -3, fraction 0.7.
        const double speed = aurora::rowSpeed(aurora::rowHash(0));
        const aurora::Slide slide = aurora::rowSlide(0, 2.3 / speed);
        QCOMPARE(slide.shift, qint64(-3));
        QVERIFY(std::abs(slide.fraction - 0.7) < 1e-9);
    }

    void steps_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("intensity");
        QTest::addColumn<int>("step");
        QTest::addRow("the left edge stays empty") << 0.0 << 5.0 << 0;
        QTest::addRow("the right edge stays empty") << 1.0 << 5.0 << 0;
        QTest::addRow("beyond the right edge") << 1.2 << 5.0 << 0;
        QTest::addRow("just above half a step") << 0.5 << 0.51 / 11 / 0.9 << 1;
        QTest::addRow("just below half a step") << 0.5 << 0.49 / 11 / 0.9 << 0;
        QTest::addRow("full") << 0.5 << 1.12 << 11;
        QTest::addRow("no brightness") << 0.5 << 0.0 << 0;
    }
    void steps()
    {
        QFETCH(double, x);
        QFETCH(double, intensity);
        QFETCH(int, step);
        QCOMPARE(aurora::rampStep(x, intensity), step);
    }

    void sheetsMergeAtTheTop()
    {
        // Near the top all four sheets coincide in one band of breadth 0.085 and depth 1.12.
        const std::array<aurora::Row, 4> rows = aurora::rowShape(0.95, 7);
        for (const aurora::Row& row : rows) {
            QVERIFY(std::abs(row.breadth - 0.085) < 1e-9);
            QVERIFY(std::abs(row.depth - 1.12) < 1e-9);
            QVERIFY(std::abs(row.center - rows[0].center) < 1e-9);
        }
        QCOMPARE(aurora::rampStep(rows[0].center, aurora::brightness(rows[0].center, rows)), 11);
        // Near the bottom they are apart.
        const std::array<aurora::Row, 4> apart = aurora::rowShape(0.1, 7);
        QVERIFY(std::abs(apart[0].center - apart[1].center) > 0.1);
    }

    // The renderer's fast paths agree with the definitions: the one-exponential brightness is the
    // brightest sheet, and a frame lights exactly the cells whose ramp step is at least 1.
    void fastPathsMatchTheDefinitions()
    {
        for (double p : {-0.02, 0.1, 0.3, 0.55, 0.8, 0.95}) {
            for (double t : {12.0, 47.3}) {
                const std::array<aurora::Row, 4> rows = aurora::rowShape(p, t);
                const aurora::RowBrightness row(rows);
                for (int c = 0; c <= 100; ++c) {
                    const double x = c / 100.0;
                    const double expected = aurora::brightness(x, rows);
                    QVERIFY2(std::abs(row.at(x) - expected) <= 1e-12 * std::max(1.0, expected),
                             qPrintable(QStringLiteral("p %1 t %2 x %3: %4, expected %5").arg(p).arg(t).arg(x).arg(row.at(x)).arg(expected)));
                }
            }
        }

        const Palette palette = Palette::make(AppTheme::Dark, ColorScheme::Dark);
        const QSizeF canvas(1000, 840);
        AuroraRenderer renderer;
        QImage frame;
        for (double t : {12.0, 20.0, 33.3}) {
            renderer.render(frame, canvas, canvas, 1, t, palette.aurora, true);
            const double cw = renderer.glyphs().cellWidth();
            const double ch = renderer.glyphs().cellHeight();
            int lit = 0;
            for (int r = -1; r < int(std::ceil(canvas.height() / ch)); ++r) {
                const std::array<aurora::Row, 4> rows = aurora::rowShape(1 - ch * r / canvas.height(), t);
                for (int c = 0; c < int(std::ceil(canvas.width() / cw)); ++c) {
                    const double x = c * cw / canvas.width();
                    lit += aurora::rampStep(x, aurora::brightness(x, rows)) >= 1 ? 1 : 0;
                }
            }
            QCOMPARE(renderer.litCells(), lit);
        }
    }

    // A letter's pixel is laid over what lies under it as premultiplied source-over, rounded to the
    // nearest, for every alpha and every channel value a premultiplied pixel can hold.
    void sourceOverIsExact()
    {
        const auto pixel = [](uint32_t a, uint32_t c) { return (a << 24) | (c << 16) | ((a - c) << 8) | (c / 2); };
        for (uint32_t a = 0; a <= 255; ++a) {
            for (uint32_t c = 0; c <= a; ++c) {
                for (uint32_t under : {0u, 0xFFFFFFFFu, 0x80402010u, 0xFF00FF00u, 0x01010101u}) {
                    const uint32_t top = pixel(a, c);
                    const uint32_t out = aurora::sourceOver(top, under);
                    for (int shift : {0, 8, 16, 24}) {
                        const uint32_t from = (top >> shift) & 0xFF;
                        const uint32_t below = (under >> shift) & 0xFF;
                        const auto expected = uint32_t(from + std::lround(below * (255.0 - a) / 255.0));
                        if (((out >> shift) & 0xFF) != expected)
                            QFAIL(qPrintable(QStringLiteral("%1 over %2: channel %3 is %4, expected %5")
                                                 .arg(top, 8, 16, QLatin1Char('0')).arg(under, 8, 16, QLatin1Char('0'))
                                                 .arg(shift).arg((out >> shift) & 0xFF).arg(expected)));
                    }
                }
            }
        }
    }

    // The glow is blurred a band of rows at a time, with blurReach() rows of context on each side:
    // every band comes out exactly as in a blur of the whole image. A flat area keeps its value.
    void blurInBandsMatchesTheWholeImage_data()
    {
        QTest::addColumn<qreal>("radius");
        QTest::addRow("the glow at 1x") << 2.0;
        QTest::addRow("the glow at 2x") << 4.0;
        QTest::addRow("the glow at 4x") << 8.0;
        QTest::addRow("a popover's shadow") << 24.0;
    }
    void blurInBandsMatchesTheWholeImage()
    {
        QFETCH(qreal, radius);
        QImage image(61, 97, QImage::Format_Alpha8);
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x)
                row[x] = random.bounded(4) == 0 ? uchar(random.bounded(256)) : 0;
        }
        QImage whole = image.copy();
        blurAlpha(whole, radius);
        const int reach = blurReach(radius);
        QVERIFY(reach > 0);
        for (int top = 0; top < image.height(); top += 10) {
            const int bottom = std::min(image.height(), top + 10);
            const int from = std::max(0, top - reach);
            const int to = std::min(image.height(), bottom + reach);
            QImage band = image.copy(0, from, image.width(), to - from);
            blurAlpha(band, radius);
            for (int y = top; y < bottom; ++y)
                QVERIFY2(std::memcmp(band.constScanLine(y - from), whole.constScanLine(y), size_t(image.width())) == 0,
                         qPrintable(QStringLiteral("row %1").arg(y)));
        }

        for (uchar level : {uchar(255), uchar(200), uchar(7)}) {
            QImage flat(80, 80, QImage::Format_Alpha8);
            flat.fill(level);
            blurAlpha(flat, radius);
            QCOMPARE(flat.constScanLine(40)[40], level);
        }
    }

    void glyphCache_data()
    {
        QTest::addColumn<QSizeF>("canvas");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("cellHeight");
        QTest::addRow("600 x 420") << QSizeF(600, 420) << 5.0 << 6.5;
        QTest::addRow("600 x 1000") << QSizeF(600, 1000) << 10.0 << 13.0;
        QTest::addRow("1000 x 840") << QSizeF(1000, 840) << 10.0 << 13.0;
    }
    void glyphCache()
    {
        QFETCH(QSizeF, canvas);
        QFETCH(double, fontSize);
        QFETCH(double, cellHeight);
        AuroraGlyphs glyphs;
        glyphs.prepare(canvas, true);
        QCOMPARE(glyphs.fontSize(), fontSize);
        QCOMPARE(glyphs.cellHeight(), cellHeight);
        QVERIFY(glyphs.cellWidth() > 0);
        const int built = glyphs.generation();
        glyphs.prepare(canvas, true);
        QCOMPARE(glyphs.generation(), built);
        glyphs.prepare(canvas, false);
        QCOMPARE(glyphs.generation(), built + 1);
        // A size that gives no font leaves the cache as it is.
        glyphs.prepare(QSizeF(0, 840), true);
        QCOMPARE(glyphs.generation(), built + 1);
        QCOMPARE(glyphs.fontSize(), fontSize);
    }

    // One 1000 x 840 frame: letters in the ramp's colours, the brightest at the top band, and nothing
    // where the mask fades out: the top and bottom edges and the corners.
    void frame_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addRow("light") << int(AppTheme::Light);
        QTest::addRow("dark") << int(AppTheme::Dark);
    }
    void frame()
    {
        QFETCH(int, theme);
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        AuroraRenderer renderer;
        QImage frame;
        renderer.render(frame, QSizeF(1000, 840), QSizeF(1000, 840), 1, 20, palette.aurora, palette.auroraIsDark);
        QCOMPARE(frame.size(), QSize(1000, 840));
        QVERIFY(renderer.litCells() > 200);
        QCOMPARE(renderer.glyphs().fontSize(), 10.0);

        QCOMPARE(coverage(frame, QRect(0, 0, 1000, 1)).lit, 0);
        QCOMPARE(coverage(frame, QRect(0, 839, 1000, 1)).lit, 0);
        for (const QPoint corner : {QPoint(0, 100), QPoint(990, 100), QPoint(0, 730), QPoint(990, 730)})
            QCOMPARE(coverage(frame, QRect(corner, QSize(10, 10))).lit, 0);
        // The mask itself: a quarter at the centre, full at 0.32 of the radius, gone at the rim and the
        // top and bottom edges.
        const QSizeF canvas(1000, 840);
        QVERIFY(std::abs(AuroraRenderer::maskAt(QPointF(500, 420), canvas, 1000) - 0.25) < 1e-9);
        QVERIFY(std::abs(AuroraRenderer::maskAt(QPointF(660, 420), canvas, 1000) - 1.0) < 1e-9);
        QCOMPARE(AuroraRenderer::maskAt(QPointF(1000, 420), canvas, 1000), 0.0);
        QCOMPARE(AuroraRenderer::maskAt(QPointF(660, 0), canvas, 1000), 0.0);

        // Letters are drawn in the ramp's colours (the mask changes only their opacity): every
        // well-covered pixel is a red like the ramp's, and they span its steps from faint to strong.
        const QRect band(150, 150, 700, 540);
        QVERIFY2(coverage(frame, band).lit > 5000, qPrintable(QString::number(coverage(frame, band).lit)));
        int faint = 0;
        int strong = 0;
        const int faintest = palette.aurora[0].lightness();
        const int strongest = palette.aurora[10].lightness();
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor pixel = frame.pixelColor(x, y);
                if (pixel.alpha() < 128)
                    continue;
                QVERIFY2(pixel.red() >= pixel.green() && pixel.red() >= pixel.blue()
                             && std::abs(pixel.green() - pixel.blue()) <= 40,
                         qPrintable(qm::test::describe(pixel)));
                if (std::abs(pixel.lightness() - faintest) < 20)
                    ++faint;
                if (std::abs(pixel.lightness() - strongest) < 20)
                    ++strong;
            }
        }
        QVERIFY2(faint > 0 && strong > 0, qPrintable(QStringLiteral("%1 %2").arg(faint).arg(strong)));
        // Another time gives another frame; the same time, the same frame.
        QImage again;
        renderer.render(again, canvas, canvas, 1, 20, palette.aurora, palette.auroraIsDark);
        QCOMPARE(again, frame);
        renderer.render(again, canvas, canvas, 1, 21, palette.aurora, palette.auroraIsDark);
        QVERIFY(again != frame);
    }

    // The scene draws a frame only where the renderer says it has ink: every pixel with any ink, the
    // dark themes' glow included, lies in those parts, and they leave much of the frame out.
    void inkLiesInsideTheInkedParts_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QSizeF>("canvas");
        QTest::addColumn<qreal>("ratio");
        QTest::addRow("light") << int(AppTheme::Light) << QSizeF(1000, 840) << qreal(1);
        QTest::addRow("dark, with its glow") << int(AppTheme::Dark) << QSizeF(1000, 840) << qreal(1);
        QTest::addRow("dark at 2x") << int(AppTheme::Dark) << QSizeF(600, 500) << qreal(2);
        QTest::addRow("uneven size at 1.25x") << int(AppTheme::Red) << QSizeF(333.5, 421) << qreal(1.25);
    }
    void inkLiesInsideTheInkedParts()
    {
        QFETCH(int, theme);
        QFETCH(QSizeF, canvas);
        QFETCH(qreal, ratio);
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        AuroraRenderer renderer;
        QImage frame;
        for (const double time : {12.0, 20.0, 47.5}) {
            renderer.render(frame, canvas, QSizeF(1000, 840), ratio, time, palette.aurora, palette.auroraIsDark);
            QVERIFY(!renderer.inked().empty());
            std::vector<uint8_t> inked(size_t(frame.width()) * size_t(frame.height()), 0);
            qint64 area = 0;
            for (const QRect& rect : renderer.inked()) {
                QVERIFY(QRect(QPoint(0, 0), frame.size()).contains(rect));
                area += qint64(rect.width()) * rect.height();
                for (int y = rect.top(); y <= rect.bottom(); ++y)
                    std::fill_n(inked.begin() + qsizetype(y) * frame.width() + rect.left(), rect.width(), uint8_t(1));
            }
            int outside = 0;
            for (int y = 0; y < frame.height(); ++y) {
                const auto* pixels = reinterpret_cast<const uint32_t*>(frame.constScanLine(y));
                for (int x = 0; x < frame.width(); ++x)
                    outside += pixels[x] != 0 && !inked[size_t(y) * size_t(frame.width()) + size_t(x)] ? 1 : 0;
            }
            QCOMPARE(outside, 0);
            QVERIFY2(area < qint64(frame.width()) * frame.height() * 3 / 4,
                     qPrintable(QStringLiteral("%1 of %2").arg(area).arg(qint64(frame.width()) * frame.height())));
        }
    }

    // A renderer writes only the blocks with ink now or in its last frame: frame after frame into the
    // same image, through a resize, with the image held elsewhere meanwhile (as the scene's texture
    // holds it) or written over by someone else, every frame equals one drawn afresh.
    void successiveFramesMatchFreshOnes_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addRow("light") << int(AppTheme::Light);
        QTest::addRow("dark") << int(AppTheme::Dark);
    }
    void successiveFramesMatchFreshOnes()
    {
        QFETCH(int, theme);
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        AuroraRenderer renderer;
        QImage frame;
        QImage held;
        struct Step {
            QSizeF canvas;
            double time;
            int disturbance; // 0 none, 1 a copy held, 2 written over
        };
        const Step steps[] = {{{600, 500}, 12, 0},   {{600, 500}, 12.05, 0}, {{600, 500}, 14, 1}, {{600, 500}, 14.05, 0},
                              {{600, 500}, 30, 2},   {{600, 500}, 30.05, 0}, {{640, 480}, 31, 0}, {{640, 480}, 31.05, 0},
                              {{640, 480}, 200, 0}, {{600, 500}, 200.05, 0}};
        for (const Step& step : steps) {
            if (step.disturbance == 1)
                held = frame;
            if (step.disturbance == 2)
                frame.fill(qRgba(9, 9, 9, 9));
            renderer.render(frame, step.canvas, QSizeF(1000, 840), 1, step.time, palette.aurora, palette.auroraIsDark);
            AuroraRenderer fresh;
            QImage expected;
            fresh.render(expected, step.canvas, QSizeF(1000, 840), 1, step.time, palette.aurora, palette.auroraIsDark);
            QVERIFY2(frame == expected, qPrintable(QStringLiteral("t = %1").arg(step.time)));
        }
    }

    void emptyCanvasDrawsNothing()
    {
        const Palette palette = Palette::make(AppTheme::Dark, ColorScheme::Light);
        AuroraRenderer renderer;
        QImage frame(10, 10, QImage::Format_ARGB32_Premultiplied);
        renderer.render(frame, QSizeF(0, 840), QSizeF(1000, 840), 1, 12, palette.aurora, true);
        QVERIFY(frame.isNull());
        renderer.render(frame, QSizeF(-30, 200), QSizeF(1000, 840), 2, 12, palette.aurora, true);
        QVERIFY(frame.isNull());
        QCOMPARE(renderer.litCells(), 0);
    }

    // The clock: time from 12, ticking only while the window can be seen, jumping to the current time
    // on resume.
    void clockPausesWhileHidden()
    {
        QuickScene scene("Item { anchors.fill: parent\n AuroraAnimation { objectName: 'clock' } }", AppTheme::Light,
                         QSize(200, 100));
        auto* clock = qobject_cast<AuroraAnimation*>(scene.item("clock"));
        FakeClock fake;
        clock->setClock(fake.clock());
        QCOMPARE(clock->time(), 12.0);
        QVERIFY(!clock->ticking());
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QTRY_VERIFY(clock->ticking());
        *fake.now = 110;
        clock->tick();
        QCOMPARE(clock->time(), 22.0);

        QSignalSpy ticks(clock, &AuroraAnimation::timeChanged);
        scene.window()->hide();
        QTRY_VERIFY(!clock->ticking());
        QVERIFY(!clock->running());
        *fake.now = 170;
        // Events run, but no timer is left to read the clock.
        QCoreApplication::processEvents();
        QCOMPARE(ticks.size(), 0);
        QCOMPARE(clock->time(), 22.0);

        scene.window()->show();
        scene.window()->requestActivate();
        QTRY_VERIFY(clock->ticking());
        QCOMPARE(clock->time(), 82.0);
    }

    // Scrolled out of sight the clock stops, and no frame is drawn, until it scrolls back. Out of sight
    // is outside a clipping Flickable, or outside the window when nothing clips.
    void clockStopsWhileScrolledAway_data()
    {
        QTest::addColumn<bool>("clip");
        QTest::addRow("outside a clipping Flickable") << true;
        QTest::addRow("outside the window") << false;
    }
    void clockStopsWhileScrolledAway()
    {
        QFETCH(bool, clip);
        // The backdrop sits 300 down a 1000-high page in a window 200 high, showing 80 of its 200 at first.
        QuickScene scene("Item { anchors.fill: parent\n Flickable { objectName: 'page'; y: 40; width: 300; height: 160;"
                         " contentHeight: 1000; clip: " + QByteArray(clip ? "true" : "false") + "\n"
                         "  AuroraBackdrop { objectName: 'backdrop'; y: 80; width: 300; height: 200;"
                         " nominalSize: Qt.size(300, 200) } } }",
                         AppTheme::Dark, QSize(300, 200));
        auto* backdrop = scene.item("backdrop");
        auto* clock = backdrop->findChild<AuroraAnimation*>();
        auto* canvas = qobject_cast<AuroraCanvas*>(qm::test::findItem(backdrop, QStringLiteral("auroraCanvas")));
        QVERIFY(clock && canvas);
        FakeClock fake;
        clock->setClock(fake.clock());
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QTRY_VERIFY(clock->ticking());

        // Scrolled so the backdrop ends above the page's top edge.
        QQuickItem* page = scene.item("page");
        page->setProperty("contentY", 400);
        QTRY_VERIFY(!clock->ticking());
        QVERIFY(!clock->running());
        QSignalSpy ticks(clock, &AuroraAnimation::timeChanged);
        QSignalSpy frames(canvas, &AuroraCanvas::frameRendered);
        *fake.now += 5;
        QTest::qWait(4 * AuroraAnimation::intervalMilliseconds);
        QCOMPARE(ticks.size(), 0);
        QCOMPARE(frames.size(), 0);

        // One point of it back in sight: it runs again, at the current time.
        page->setProperty("contentY", 279);
        QTRY_VERIFY(clock->ticking());
        QCOMPARE(clock->time(), 17.0);
        QTRY_VERIFY(frames.size() > 0);
    }

    // The canvas and its window-sized frames exist only while the backdrop can be seen: hidden (as
    // behind a chat with messages) it lets them go, shown again it draws anew.
    void canvasOnlyWhileShown()
    {
        QuickScene scene("Item { anchors.fill: parent\n Item { objectName: 'holder'\n"
                         "  AuroraBackdrop { objectName: 'backdrop'; width: 300; height: 200; nominalSize: Qt.size(300, 200) } } }",
                         AppTheme::Dark, QSize(300, 200));
        QVERIFY(scene.show());
        QQuickItem* backdrop = scene.item("backdrop");
        const auto canvas = [&] { return qobject_cast<AuroraCanvas*>(qm::test::findItem(backdrop, QStringLiteral("auroraCanvas"))); };
        QVERIFY(canvas());
        QTRY_VERIFY(!canvas()->frame().isNull());
        QCOMPARE(backdrop->property("canvas").value<QQuickItem*>(), canvas());

        scene.item("holder")->setVisible(false);
        QTRY_VERIFY(!canvas());
        QVERIFY(!backdrop->property("canvas").value<QQuickItem*>());

        scene.item("holder")->setVisible(true);
        QVERIFY(canvas());
        QTRY_VERIFY(!canvas()->frame().isNull());
    }

    void visibilityRule()
    {
        QuickScene scene("Item {}", AppTheme::Light, QSize(100, 100));
        QVERIFY(!AuroraAnimation::canBeSeen(Qt::ApplicationActive, nullptr));
        QVERIFY(!AuroraAnimation::canBeSeen(Qt::ApplicationActive, scene.window()));
        QVERIFY(scene.show());
        QVERIFY(AuroraAnimation::canBeSeen(Qt::ApplicationActive, scene.window()));
        QVERIFY(!AuroraAnimation::canBeSeen(Qt::ApplicationInactive, scene.window()));
        QVERIFY(!AuroraAnimation::canBeSeen(Qt::ApplicationHidden, scene.window()));
        scene.window()->showMinimized();
        QTRY_VERIFY(!AuroraAnimation::canBeSeen(Qt::ApplicationActive, scene.window()));
    }

    // Under reduced motion the backdrop shows the frame for t = 12 and nothing moves it.
    void reducedMotionFreezesTheFrame()
    {
        SystemAppearance::instance().setReduceMotion(true);
        QuickScene scene("AuroraBackdrop { objectName: 'backdrop'; width: 500; height: 420;"
                         " nominalSize: Qt.size(500, 420) }",
                         AppTheme::Dark, QSize(500, 420));
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        auto* canvas = qobject_cast<AuroraCanvas*>(qm::test::findItem(scene.item("backdrop"), QStringLiteral("auroraCanvas")));
        auto* clock = scene.item("backdrop")->findChild<AuroraAnimation*>();
        QVERIFY(canvas && clock);
        FakeClock fake;
        clock->setClock(fake.clock());
        QTRY_VERIFY(!canvas->frame().isNull());
        QCOMPARE(canvas->time(), 12.0);
        QVERIFY(!clock->ticking());
        const QImage first = canvas->frame().copy();
        *fake.now = 150;
        clock->tick();
        const QImage shown = scene.grab(QStringLiteral("aurora"), QStringLiteral("reduced-motion"));
        QCOMPARE(canvas->time(), 12.0);
        QCOMPARE(canvas->frame(), first);
        // The window shows the frame over its own colour, pixel for pixel: the scene draws only the
        // parts of the frame with ink, and nothing of it may go missing there.
        QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(scene.window()->color());
        {
            QPainter painter(&expected);
            painter.drawImage(QPointF(0, 0), first);
        }
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                differing += qm::test::near(shown.pixelColor(x, y), expected.pixelColor(x, y), 3) ? 0 : 1;
        }
        QCOMPARE(differing, 0);
        AuroraRenderer renderer;
        QImage direct;
        const Palette palette = Palette::make(AppTheme::Dark, ColorScheme::Light);
        renderer.render(direct, QSizeF(500, 420), QSizeF(500, 420), 1, 12, palette.aurora, true);
        QCOMPARE(first, direct);
        // Motion comes back: the clock runs again.
        SystemAppearance::instance().setReduceMotion(false);
        QTRY_VERIFY(clock->ticking());
    }

    void showAuroraOff()
    {
        QuickScene scene("Item { anchors.fill: parent\n AppStorageValue { id: flag; objectName: 'flag'; key: 'showAurora';"
                         " defaultValue: true }\n"
                         " AuroraBackdrop { objectName: 'backdrop' } }",
                         AppTheme::Dark, QSize(200, 100));
        QQuickItem* backdrop = scene.item("backdrop");
        QCOMPARE(backdrop->implicitWidth(), 1000.0);
        QVERIFY(backdrop->isVisible());
        scene.object("flag")->setProperty("value", false);
        QCOMPARE(backdrop->implicitWidth(), 0.0);
        QCOMPARE(backdrop->implicitHeight(), 0.0);
        QVERIFY(!backdrop->isVisible());
        scene.object("flag")->setProperty("value", true);
        QVERIFY(backdrop->isVisible());
    }

    void markPath_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("bounds"); // within the design square at the rectangle's origin
        QTest::addRow("the design square") << QRectF(0, 0, 100, 100) << QRectF(0, 0, 100, 100);
        QTest::addRow("scaled down") << QRectF(0, 0, 64, 64) << QRectF(0, 0, 64, 64);
        QTest::addRow("wide: top-left, not centred") << QRectF(10, 20, 200, 100) << QRectF(10, 20, 100, 100);
        QTest::addRow("tall") << QRectF(5, 5, 50, 300) << QRectF(5, 5, 50, 50);
    }
    void markPath()
    {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, bounds);
        const QPainterPath path = QuillmereMark::path(rect);
        const QRectF drawn = path.boundingRect();
        QVERIFY2(bounds.adjusted(-0.01, -0.01, 0.01, 0.01).contains(drawn),
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
        // The triangle spans most of its square, apex at the top middle.
        QVERIFY(drawn.width() > bounds.width() * 0.8);
        const double s = bounds.width() / 100;
        QVERIFY(path.contains(bounds.topLeft() + QPointF(50, 60) * s));
        // The bites in the middle of the sides are cut out.
        QVERIFY(!path.contains(bounds.topLeft() + QPointF(50, 85) * s));
        QVERIFY(!path.contains(bounds.topLeft() + QPointF(5, 5) * s));
    }
    void emptyMark()
    {
        QVERIFY(QuillmereMark::path(QRectF()).isEmpty());
        QVERIFY(QuillmereMark::path(QRectF(0, 0, 100, 0)).isEmpty());
        QVERIFY(QuillmereMark::path(QRectF(0, 0, -5, 10)).isEmpty());
    }

    // The glow, its clock and its textures (one per step of the pulse) exist only while the mark can
    // be seen: an empty chat's mark stays hidden behind every chat that is open.
    void hiddenMarkHoldsNoGlow()
    {
        QuickScene scene("Item { anchors.fill: parent\n GlowingQuillmereMark { objectName: 'mark'; x: 68; y: 68 } }",
                         AppTheme::Light, QSize(200, 200));
        QVERIFY(scene.show());
        QQuickItem* mark = scene.item("mark");
        QVERIFY(mark->findChild<QuillmereMarkGlow*>());
        mark->setVisible(false);
        QTRY_VERIFY(!mark->findChild<QuillmereMarkGlow*>());
        QVERIFY(!mark->findChild<AuroraAnimation*>());
        mark->setVisible(true);
        QVERIFY(mark->findChild<QuillmereMarkGlow*>());
    }

    void pulse_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("pulse");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("scale");
        QTest::addRow("start (still frame)") << 12.0 << 0.5 << 0.31 << 18.5 << 0.99;
        QTest::addRow("trough") << 14.0 << 0.0 << 0.25 << 16.0 << 0.98;
        QTest::addRow("peak") << 18.0 << 1.0 << 0.37 << 21.0 << 1.0;
        QTest::addRow("a period later") << 22.0 << 0.0 << 0.25 << 16.0 << 0.98;
    }
    void pulse()
    {
        QFETCH(double, time);
        QFETCH(double, pulse);
        QFETCH(double, opacity);
        QFETCH(double, radius);
        QFETCH(double, scale);
        const double u = QuillmereMarkGlow::pulseAt(time);
        QVERIFY(std::abs(u - pulse) < 1e-9);
        QVERIFY(std::abs(QuillmereMarkGlow::glowOpacity(u) - opacity) < 1e-9);
        QVERIFY(std::abs(QuillmereMarkGlow::glowRadius(u) - radius) < 1e-9);
        QVERIFY(std::abs(QuillmereMarkGlow::scale(u) - scale) < 1e-9);
    }

    // The mark in the brand colour at the centre on its halo; clicks pass through it.
    void glowingMark()
    {
        SystemAppearance::instance().setReduceMotion(true);
        QuickScene scene("Item { anchors.fill: parent\n property int clicks: 0\n"
                         " MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }\n"
                         " GlowingQuillmereMark { objectName: 'mark'; x: 68; y: 68 } }",
                         AppTheme::Red, QSize(200, 200));
        QVERIFY(scene.show());
        const QImage image = scene.grab(QStringLiteral("mark"), QStringLiteral("still"));
        const Palette palette = Palette::make(AppTheme::Red, ColorScheme::Light);
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(100, 110)), palette.brand);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, QPoint(100, 110));
        QCOMPARE(scene.root()->property("clicks").toInt(), 1);
        QCOMPARE(scene.item("mark")->findChild<QuillmereMarkGlow*>()->pulse(), 0.5);
    }

    // The breathing layer is cut to where its widest glow reaches: the same drawing over the mark's
    // whole square has nothing outside the cut, and the same pixels inside it.
    void pulseLayerHoldsTheWholeGlow_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("step");
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            QTest::addRow("ratio %.1f, trough", ratio) << ratio << 0;
            QTest::addRow("ratio %.1f, peak", ratio) << ratio << int(QuillmereMarkGlow::pulseSteps);
        }
    }
    void pulseLayerHoldsTheWholeGlow()
    {
        QFETCH(qreal, ratio);
        QFETCH(int, step);
        const qreal side = QuillmereMarkGlow::haloSize;
        const QColor brand = Palette::make(AppTheme::Red, ColorScheme::Dark).brand;
        const QRect square(QPoint(0, 0), (QSizeF(side, side) * ratio).toSize());
        const QRect layer = QuillmereMarkGlow::pulseLayer(side, ratio);
        QVERIFY(square.contains(layer) && layer.width() * 3 < square.width() * 2);
        QImage whole = QuillmereMarkGlow::pulseImage(step, brand, side, ratio, square);
        QCOMPARE(QuillmereMarkGlow::pulseImage(step, brand, side, ratio, layer), whole.copy(layer));
        {
            QPainter painter(&whole);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(layer, Qt::transparent);
        }
        QCOMPARE(coverage(whole, whole.rect()).lit, 0);
    }

    // Left alone, the mark's glow breathes in steps, and the window is drawn again only when the step
    // changes: near the trough of the pulse, where it moves slowest, ticks of the clock draw nothing.
    void markRedrawsOnlyANewStep()
    {
        QuickScene scene("Item { anchors.fill: parent\n GlowingQuillmereMark { objectName: 'mark'; x: 68; y: 68 } }",
                         AppTheme::Dark, QSize(200, 200));
        auto* clock = scene.item("mark")->findChild<AuroraAnimation*>();
        auto* glow = scene.item("mark")->findChild<QuillmereMarkGlow*>();
        QVERIFY(clock && glow);
        FakeClock fake;
        clock->setClock(fake.clock());
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QTRY_VERIFY(clock->ticking());
        // The trough, t = 14.
        *fake.now += 2;
        clock->tick();
        QVERIFY(glow->pulse() < 1e-9);
        QSignalSpy frames(scene.window(), &QQuickWindow::frameSwapped);
        QTest::qWait(4 * AuroraAnimation::intervalMilliseconds);
        frames.clear();
        for (int i = 0; i < 3; ++i) {
            *fake.now += 0.1;
            clock->tick();
            QTest::qWait(2 * AuroraAnimation::intervalMilliseconds);
        }
        QVERIFY(glow->pulse() > 0);
        QCOMPARE(frames.size(), 0);
        // Half way up, the next frame shows the pulse's middle step.
        *fake.now += 1.7;
        clock->tick();
        QTRY_VERIFY(frames.size() > 0);
        auto* layer = qobject_cast<QuillmereMarkPulse*>(qm::test::findItem(scene.item("mark"), QStringLiteral("markPulse")));
        QVERIFY(layer);
        QCOMPARE(layer->step(), QuillmereMarkGlow::pulseSteps / 2);
    }

    void emptyState()
    {
        QuickScene scene("CollectionEmptyState { objectName: 'empty'; anchors.fill: parent; actionTitle: 'New project';"
                         " property int pressed: 0; onAction: pressed++ }",
                         AppTheme::Light, QSize(600, 400));
        QVERIFY(scene.show());
        QQuickItem* button = scene.item("emptyStateAction");
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QVERIFY(std::abs(centre.x() - 300) <= 0.5 && std::abs(centre.y() - 200) <= 0.5);
        scene.grab(QStringLiteral("emptystate"), QStringLiteral("enabled"));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
        QCOMPARE(scene.root()->property("pressed").toInt(), 1);
        scene.root()->setProperty("actionEnabled", false);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
        QCOMPARE(scene.root()->property("pressed").toInt(), 1);
    }
};

QTEST_MAIN(tst_Aurora)
#include "tst_Aurora.moc"
