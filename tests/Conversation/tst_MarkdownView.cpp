#include "common/app/QuickScene.h"

#include "Quillmere/Conversation/CopyFeedback.h"
#include "Quillmere/Design/ThemeScope.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <utility>

using qm::test::QuickScene;

namespace {

const qm::ui::ThemePalette& paletteOf(QuickScene& scene) { return *qm::ui::ThemeScope::of(scene.window())->palette(); }

QByteArray markdownScene(const QByteArray& markdown, int width, const QByteArray& extra = {})
{
    return "import Quillmere.Conversation\n"
           "MarkdownView { objectName: 'view'; width: " + QByteArray::number(width) + "; text: \"" + markdown + "\"; " + extra + " }";
}

// Every item under `root` in the visual tree (delegates have no QObject parent to be found through).
QList<QQuickItem*> itemsUnder(QQuickItem* root, const char* className)
{
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending = root->childItems();
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->inherits(className))
            found << item;
        pending << item->childItems();
    }
    return found;
}

QQuickItem* itemNamed(QQuickItem* root, const QString& name)
{
    for (QQuickItem* item : itemsUnder(root, "QQuickItem")) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

// The text items of a view, top to bottom, then left to right.
QList<QQuickItem*> textEdits(QQuickItem* root)
{
    QList<QQuickItem*> edits;
    for (QQuickItem* item : itemsUnder(root, "QQuickTextEdit")) {
        if (item->isVisible())
            edits << item;
    }
    std::sort(edits.begin(), edits.end(), [root](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToItem(root, QPointF());
        const QPointF pb = b->mapToItem(root, QPointF());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return edits;
}

QString plainText(QQuickItem* edit)
{
    return edit->property("text").toString();
}

// The rectangle of character `position` of a text item, in window coordinates.
QRectF characterRect(QQuickItem* edit, int position)
{
    QRectF rect;
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
    QRectF next;
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, next), Q_ARG(int, position + 1));
    rect.setRight(next.x());
    return edit->mapRectToScene(rect);
}

// How many pixel rows inside `area` hold something other than `background`.
int inkHeight(const QImage& image, QRectF area, const QColor& background)
{
    int top = -1;
    int bottom = -1;
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            if (!qm::test::near(qm::test::pixel(image, QPointF(x, y)), background, 40)) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// The rightmost pixel column of the rows of `area` holding something other than `background`.
int inkRight(const QImage& image, QRectF area, const QColor& background)
{
    const int width = int(image.width() / image.devicePixelRatio());
    for (int x = width - 4; x >= 0; --x) {
        for (int y = int(area.top()); y < int(area.bottom()); ++y) {
            if (!qm::test::near(qm::test::pixel(image, QPointF(x, y)), background, 40))
                return x;
        }
    }
    return -1;
}

// An item's bounds in window coordinates, as drawn.
QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Counts pixels in `area` near `colour`.
int pixelsNear(const QImage& image, QRectF area, const QColor& colour, int tolerance = 12)
{
    int count = 0;
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x)
            count += qm::test::near(qm::test::pixel(image, QPointF(x, y)), colour, tolerance) ? 1 : 0;
    }
    return count;
}

// Receives the URLs QDesktopServices would open, for the schemes it is registered for.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestMarkdownView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qm::test::setUpQuickTests(); }
    void emptyTextTakesNoHeight();
    void codeSpansOnUserBubble();
    void headingSizes();
    void scaledTextIsDrawnAtItsExactSize_data();
    void scaledTextIsDrawnAtItsExactSize();
    void blocksLookAsDesigned();
    void modelTextIsNeverMarkup();
    void wideTableScrollsInsteadOfWrapping();
    void onlyWebLinksOpen();
    void codeBlockHeaderAndCopy();
    void stickyHeaderFollowsTheVisibleTop();
};

void TestMarkdownView::emptyTextTakesNoHeight()
{
    QuickScene scene(markdownScene("\\n  \\n\\t", 400));
    QCOMPARE(scene.root()->implicitHeight(), 0.0);
    QVERIFY(textEdits(scene.root()).isEmpty());
}

void TestMarkdownView::codeSpansOnUserBubble()
{
    QuickScene scene(markdownScene("Plain `spanspan` text\\n\\n## Head `spanspan`\\n\\n- item `spanspan`\\n\\n> quote `spanspan`\\n\\n"
                                   "| h |\\n|---|\\n| `spanspan` |",
                                   420),
                     qm::ui::AppTheme::Light, QSize(420, 520));
    QVERIFY(scene.show());
    const QImage image = scene.grab(QStringLiteral("markdown"), QStringLiteral("code-spans"));
    const auto& palette = paletteOf(scene);
    const QList<QQuickItem*> edits = textEdits(scene.root());
    int checked = 0;
    for (QQuickItem* edit : edits) {
        const QString text = plainText(edit);
        const qsizetype at = text.indexOf(QStringLiteral("spanspan"));
        if (at < 0)
            continue;
        // The span's background fills its cell; the plain text before it stands on the window's surface.
        const QRectF span = characterRect(edit, int(at) + 3);
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(span.left() + 1, span.top() + 1)), palette.userBubble());
        if (at > 0) {
            const QRectF before = characterRect(edit, 0);
            QVERIFY(!qm::test::near(qm::test::pixel(image, QPointF(before.left() + 1, before.top() + 1)), palette.userBubble()));
        }
        // Code spans are 13 points in the monospaced font, whatever the text around them.
        QTextCursor cursor(qobject_cast<QQuickTextDocument*>(edit->property("textDocument").value<QObject*>())->textDocument());
        cursor.setPosition(int(at) + 2);
        QCOMPARE(cursor.charFormat().font().pixelSize(), 13);
        QCOMPARE(cursor.charFormat().fontWeight(), QFont::Normal);
        QVERIFY(qm::test::isMonospaced(cursor.charFormat().font()));
        ++checked;
    }
    QCOMPARE(checked, 5);
}

void TestMarkdownView::headingSizes()
{
    QuickScene scene(markdownScene("# H\\n## H\\n### H\\n#### H\\n##### H\\n###### H\\nH", 300), qm::ui::AppTheme::Light,
                     QSize(300, 400));
    QVERIFY(scene.show());
    const QImage image = scene.grab(QStringLiteral("markdown"), QStringLiteral("headings"));
    const QList<QQuickItem*> edits = textEdits(scene.root());
    QCOMPARE(edits.size(), 7);
    QList<int> sizes;
    QList<int> inks;
    for (QQuickItem* edit : edits) {
        sizes << edit->property("font").value<QFont>().pixelSize();
        QCOMPARE(edit->property("font").value<QFont>().weight(), edits.indexOf(edit) < 6 ? QFont::DemiBold : QFont::Normal);
        inks << inkHeight(image, edit->mapRectToScene(QRectF(0, 0, edit->width(), edit->height())), paletteOf(scene).surface());
    }
    QCOMPARE(sizes, (QList<int>{24, 20, 16, 16, 16, 16, 14}));
    // On screen: a level-1 heading stands taller than a level-2 one, which stands taller than levels
    // 3 to 6, which all look alike and taller than body text.
    QVERIFY2(inks[0] > inks[1] && inks[1] > inks[2] && inks[2] > inks[6], qPrintable(QDebug::toString(inks)));
    QCOMPARE(inks[3], inks[2]);
    QCOMPARE(inks[4], inks[2]);
    QCOMPARE(inks[5], inks[2]);

    // The scale multiplies text sizes and line spacing, not the block spacing.
    QuickScene scaled(markdownScene("# H\\n\\nBody", 300, "scale: 1.25"), qm::ui::AppTheme::Light, QSize(300, 200));
    const QList<QQuickItem*> scaledEdits = textEdits(scaled.root());
    const QRectF heading = sceneRect(scaledEdits[0]);
    QCOMPARE(sceneRect(scaledEdits[1]).top() - heading.bottom(), 16.0);
}

void TestMarkdownView::scaledTextIsDrawnAtItsExactSize_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<qreal>("scale");
    // The size the text is designed at (scale 1) and the size it must be drawn at.
    QTest::addColumn<qreal>("baseSize");
    QTest::addColumn<qreal>("drawnSize");

    QTest::newRow("body at 1.25") << QByteArray("The quick brown fox jumps over the lazy dog") << 1.25 << 14.0 << 17.5;
    QTest::newRow("level-1 heading at 0.9") << QByteArray("# The quick brown fox jumps over") << 0.9 << 24.0 << 21.6;
    QTest::newRow("level-2 heading at 0.9") << QByteArray("## The quick brown fox jumps over") << 0.9 << 20.0 << 18.0;
    QTest::newRow("level-3 heading at 0.9") << QByteArray("### The quick brown fox jumps over the lazy dog") << 0.9 << 16.0 << 14.4;
    QTest::newRow("inline code at 1.25") << QByteArray("`the quick brown fox jumps over`") << 1.25 << 13.0 << 16.25;
    QTest::newRow("code block at 1.5") << QByteArray("```\\nthe quick brown fox jumps over the lazy dog\\n```") << 1.5 << 13.0 << 19.5;
}

// The text is laid out and drawn at exactly `drawnSize`, not at the nearest whole pixel size: its line
// is `drawnSize / baseSize` times as wide and tall as at scale 1, both as the text item reports its
// characters' places (what selection and the cursor use) and as its pixels are painted, and a drag
// over a drawn word selects that word.
void TestMarkdownView::scaledTextIsDrawnAtItsExactSize()
{
    QFETCH(QByteArray, markdown);
    QFETCH(qreal, scale);
    QFETCH(qreal, baseSize);
    QFETCH(qreal, drawnSize);
    const qreal ratio = drawnSize / baseSize;
    QCOMPARE(baseSize * scale, drawnSize);

    struct Drawn {
        QRectF line;
        int inkRight;
        QString selected;
    };
    const auto draw = [&](qreal at) {
        QuickScene scene(markdownScene(markdown, 720, "scale: " + QByteArray::number(at)), qm::ui::AppTheme::Light,
                         QSize(720, 160));
        if (!scene.show())
            return Drawn{};
        const QImage image = scene.grab(QStringLiteral("markdown"), QStringLiteral("scale-%1").arg(at));
        const QList<QQuickItem*> edits = textEdits(scene.root());
        if (edits.size() != 1)
            return Drawn{};
        QQuickItem* edit = edits[0];
        QRectF line;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, line), Q_ARG(int, 0));
        QRectF end;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                                  Q_ARG(int, edit->property("length").toInt()));
        line.setRight(end.x());
        line = edit->mapRectToScene(line);
        // Everything right of the text up to the window's edge is the block's background.
        const QColor background = qm::test::pixel(image, QPointF(image.width() / image.devicePixelRatio() - 3, line.center().y()));

        // Dragging across the drawn word "quick" selects exactly it: the pointer is mapped through the scale.
        const QString text = edit->property("text").toString();
        const int word = int(text.indexOf(QStringLiteral("quick")));
        const QRectF first = characterRect(edit, word);
        const QRectF last = characterRect(edit, word + 4);
        QTest::mousePress(scene.window(), Qt::LeftButton, {}, QPointF(first.left() + 1, first.center().y()).toPoint());
        QTest::mouseMove(scene.window(), QPointF(last.right() - 1, last.center().y()).toPoint());
        QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, QPointF(last.right() - 1, last.center().y()).toPoint());
        const QString selected = edit->property("selectedText").toString();
        return Drawn{line, inkRight(image, line, background), selected};
    };
    const Drawn base = draw(1);
    const Drawn scaled = draw(scale);
    QVERIFY(base.line.width() > 200 && scaled.line.width() > 0);
    QCOMPARE(base.selected, QStringLiteral("quick"));
    QCOMPARE(scaled.selected, QStringLiteral("quick"));

    QVERIFY2(qAbs(scaled.line.width() / base.line.width() - ratio) < 0.001,
             qPrintable(QStringLiteral("width %1 at scale 1, %2 scaled").arg(base.line.width()).arg(scaled.line.width())));
    QVERIFY2(qAbs(scaled.line.height() / base.line.height() - ratio) < 0.001,
             qPrintable(QStringLiteral("height %1 at scale 1, %2 scaled").arg(base.line.height()).arg(scaled.line.height())));
    // A whole pixel either way for the antialiased edge.
    const qreal expectedInk = base.line.left() + (base.inkRight - base.line.left()) * ratio;
    QVERIFY2(qAbs(scaled.inkRight - expectedInk) <= 1.0,
             qPrintable(QStringLiteral("ink ends at %1, expected %2").arg(scaled.inkRight).arg(expectedInk)));
}

void TestMarkdownView::blocksLookAsDesigned()
{
    QuickScene scene(markdownScene("7. seven\\n1. eight\\n\\n- dash\\n* star\\n\\n> quoted\\n> twice\\n\\n---\\n\\nafter", 360),
                     qm::ui::AppTheme::Light, QSize(360, 360));
    QVERIFY(scene.show());
    const QImage image = scene.grab(QStringLiteral("markdown"), QStringLiteral("blocks"));
    const auto& palette = paletteOf(scene);

    // Markers: numbers from the first item on, a bullet for every item of an unordered list.
    QStringList markers;
    for (QQuickItem* item : itemsUnder(scene.root(), "QQuickText")) {
        if (item->isVisible())
            markers << item->property("text").toString();
    }
    markers.sort();
    QCOMPARE(markers, (QStringList{QStringLiteral("7."), QStringLiteral("8."), QStringLiteral("\u2022"), QStringLiteral("\u2022")}));

    // The quote: a bar in the border colour beside text in the secondary colour.
    QQuickItem* quote = nullptr;
    for (QQuickItem* edit : textEdits(scene.root())) {
        if (plainText(edit) == QStringLiteral("quoted\ntwice"))
            quote = edit;
    }
    QVERIFY(quote);
    QCOMPARE(quote->property("color").value<QColor>(), palette.secondary());
    const QRectF quoteRect = quote->mapRectToScene(QRectF(0, 0, quote->width(), quote->height()));
    const QColor bar = qm::test::over(palette.border(), palette.surface());
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(quoteRect.left() - 12 - 2, quoteRect.top() + 2)), bar);
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(quoteRect.left() - 12 - 2, quoteRect.bottom() - 2)), bar);
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(quoteRect.left() - 12 - 2, quoteRect.bottom() + 4)), palette.surface());
}

void TestMarkdownView::modelTextIsNeverMarkup()
{
    QuickScene scene(markdownScene("<b>bold</b> <img src='https://example.com/x.png'> &lt;i&gt; ![alt text](https://example.com/y.png)", 500));
    const QList<QQuickItem*> edits = textEdits(scene.root());
    QCOMPARE(edits.size(), 1);
    QCOMPARE(plainText(edits[0]), QStringLiteral("<b>bold</b> <img src='https://example.com/x.png'> <i> alt text"));
    QTextCursor cursor(qobject_cast<QQuickTextDocument*>(edits[0]->property("textDocument").value<QObject*>())->textDocument());
    cursor.setPosition(5);
    QCOMPARE(cursor.charFormat().fontWeight(), QFont::Normal);
    QVERIFY(!cursor.charFormat().isImageFormat());
}

void TestMarkdownView::wideTableScrollsInsteadOfWrapping()
{
    QuickScene scene(markdownScene("| first column title | second column title | third column title |\\n|---|---|---|\\n| a | b |", 300),
                     qm::ui::AppTheme::Light, QSize(300, 200));
    QVERIFY(scene.show());
    const QImage image = scene.grab(QStringLiteral("markdown"), QStringLiteral("wide-table"));
    const auto& palette = paletteOf(scene);
    const QList<QQuickItem*> areas = itemsUnder(scene.root(), "QQuickFlickable");
    QCOMPARE(areas.size(), 1);
    QQuickItem* area = areas.first();
    QCOMPARE(area->width(), 300.0);
    QVERIFY2(area->property("contentWidth").toReal() > 400, qPrintable(QString::number(area->property("contentWidth").toReal())));
    // Every cell is one line: nothing wraps onto the narrower width.
    for (QQuickItem* edit : textEdits(scene.root()))
        QCOMPARE(edit->property("lineCount").toInt(), 1);
    // The header's fill reaches the right edge of the column; the rest is out of view until scrolled to.
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(297, 6)), palette.userBubble());
    QQuickItem* third = textEdits(scene.root()).at(2);
    QVERIFY(third->mapRectToScene(QRectF(0, 0, third->width(), 1)).left() > 300);
    area->setProperty("contentX", area->property("contentWidth").toReal() - area->width());
    const QImage scrolled = scene.grab(QStringLiteral("markdown"), QStringLiteral("wide-table-scrolled"));
    QVERIFY(third->mapRectToScene(QRectF(0, 0, third->width(), 1)).right() <= 300);
    QVERIFY(pixelsNear(scrolled, QRectF(200, 0, 100, 40), palette.ink(), 60) > 10);
    // Rows with fewer cells than the header end in empty cells: all rows have three columns.
    QCOMPARE(textEdits(scene.root()).size(), 6);
}

void TestMarkdownView::onlyWebLinksOpen()
{
    UrlRecorder recorder;
    for (const char* scheme : {"https", "http", "javascript", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    const auto unset = qScopeGuard([] {
        for (const char* scheme : {"https", "http", "javascript", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    });

    QuickScene scene(markdownScene("[script](javascript:alert(1)) [local](file:///etc/passwd) [web](https://example.com/page)", 500),
                     qm::ui::AppTheme::Light, QSize(500, 80));
    QVERIFY(scene.show());
    const QImage image = scene.grab(QStringLiteral("markdown"), QStringLiteral("links"));
    const auto& palette = paletteOf(scene);
    QQuickItem* edit = textEdits(scene.root()).at(0);
    const QString text = plainText(edit);
    QCOMPARE(text, QStringLiteral("script local web"));

    for (const QString& word : {QStringLiteral("script"), QStringLiteral("local"), QStringLiteral("web")}) {
        const QRectF rect = characterRect(edit, int(text.indexOf(word)) + 1);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, rect.center().toPoint());
    }
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/page"))});
    // Only the web link is drawn in the brand colour; the others are plain text.
    const auto brandPixels = [&](const QString& word) {
        const QRectF first = characterRect(edit, int(text.indexOf(word)));
        const QRectF last = characterRect(edit, int(text.indexOf(word) + word.size() - 1));
        return pixelsNear(image, first.united(last), palette.brand(), 40);
    };
    QVERIFY(brandPixels(QStringLiteral("web")) > 5);
    QCOMPARE(brandPixels(QStringLiteral("script")), 0);
    QCOMPARE(brandPixels(QStringLiteral("local")), 0);
}

void TestMarkdownView::codeBlockHeaderAndCopy()
{
    const QByteArray longLine(200, 'x');
    QuickScene scene(markdownScene("```\\nfirst line\\n" + longLine + "\\n```\\n\\n```rust\\nfn main() {}\\n```", 320),
                     qm::ui::AppTheme::Light, QSize(320, 260));
    QVERIFY(scene.show());
    scene.grab(QStringLiteral("code-block"), QStringLiteral("default"));
    QList<QQuickItem*> headers;
    for (QQuickItem* item : itemsUnder(scene.root(), "QQuickItem")) {
        if (item->objectName() == QLatin1String("codeHeader"))
            headers << item;
    }
    std::sort(headers.begin(), headers.end(), [](QQuickItem* a, QQuickItem* b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
    QCOMPARE(headers.size(), 2);
    QStringList labels;
    for (QQuickItem* header : headers) {
        QCOMPARE(header->height(), 32.0);
        for (QQuickItem* child : header->childItems()) {
            if (child->inherits("QQuickText"))
                labels << child->property("text").toString();
        }
    }
    labels.sort();
    QCOMPARE(labels, (QStringList{QStringLiteral("Code"), QStringLiteral("rust")}));

    // The long line scrolls sideways; the header stays.
    QQuickItem* code = textEdits(scene.root()).at(0);
    QCOMPARE(code->property("lineCount").toInt(), 2);
    QVERIFY(code->width() > 320);
    QQuickItem* area = code->parentItem();
    while (area && !area->inherits("QQuickFlickable"))
        area = area->parentItem();
    QVERIFY(area);
    area->setProperty("contentX", 300);
    QCOMPARE(headers[0]->mapToScene(QPointF()).x(), scene.root()->mapToScene(QPointF()).x());

    // Copying puts the code on the clipboard as typed, replacing what was there, and says so for a while.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QQuickItem* copy = itemNamed(headers[0], QStringLiteral("copyButton"));
    QVERIFY(copy);
    auto* feedback = headers[0]->parentItem()->findChild<CopyFeedback*>();
    QVERIFY(feedback);
    feedback->setDuration(200);
    QCOMPARE(copy->property("text").toString(), QStringLiteral("Copy"));
    QMetaObject::invokeMethod(copy, "clicked");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first line\n") + QString::fromLatin1(longLine));
    QCOMPARE(copy->property("text").toString(), QStringLiteral("Copied"));
    scene.grab(QStringLiteral("code-block"), QStringLiteral("copied"));
    const QString first = feedback->copiedId();
    QMetaObject::invokeMethod(copy, "clicked");
    QVERIFY(!feedback->copiedId().isEmpty() && feedback->copiedId() != first);
    QTRY_COMPARE(copy->property("text").toString(), QStringLiteral("Copy"));
    QCOMPARE(CopyFeedback().duration(), 2000);

    // The scale leaves the header and the 4 points between lines as they are (the code's size is checked
    // with the other scaled text).
    const auto lineStep = [](qreal scale) {
        QuickScene scene(markdownScene("```\\ncode\\nmore\\n```", 320, "scale: " + QByteArray::number(scale)));
        QQuickItem* edit = textEdits(scene.root()).at(0);
        const qreal step = characterRect(edit, 5).top() - characterRect(edit, 0).top();
        return std::pair{step, itemNamed(scene.root(), QStringLiteral("codeHeader"))->height()};
    };
    const auto [step, header] = lineStep(1);
    const auto [scaledStep, scaledHeader] = lineStep(1.5);
    QCOMPARE(scaledHeader, header);
    // Text layout keeps lengths in 64ths of a pixel.
    QVERIFY2(qAbs(scaledStep - ((step - 4) * 1.5 + 4)) < 0.05, qPrintable(QString::number(scaledStep)));
}

void TestMarkdownView::stickyHeaderFollowsTheVisibleTop()
{
    QByteArray code = "```py\\n";
    for (int line = 0; line < 30; ++line)
        code += "line " + QByteArray::number(line) + "\\n";
    code += "```\\n\\nafter the code";
    QuickScene scene("import Quillmere.Conversation\n"
                     "Flickable { id: transcript; objectName: 'transcript'; width: 360; height: 200;"
                     " contentWidth: width; contentHeight: view.height;"
                     " MarkdownView { id: view; width: 360; transcript: transcript; text: \"" + code + "\" } }",
                     qm::ui::AppTheme::Light, QSize(360, 200));
    QVERIFY(scene.show());
    auto* transcript = scene.root();
    QQuickItem* header = itemNamed(transcript, QStringLiteral("codeHeader"));
    QVERIFY(header);
    QQuickItem* block = header->parentItem();
    const auto& palette = paletteOf(scene);
    QCOMPARE(header->y(), 0.0);

    // The block's top 50 above the visible top: the header moves down by 50 and sits at the top edge.
    transcript->setProperty("contentY", 50);
    QCOMPARE(header->y(), 50.0);
    QCOMPARE(header->mapToScene(QPointF()).y(), 0.0);
    QImage image = scene.grab(QStringLiteral("code-block"), QStringLiteral("sticky"));
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(200, 3)), palette.code());
    QVERIFY(pixelsNear(image, QRectF(12, 0, 30, 32), palette.secondary(), 40) > 3); // the label "py"

    // Once less than 32 of the block remain visible, the header's bottom stays at the block's bottom.
    const qreal blockBottom = block->mapToItem(transcript->property("contentItem").value<QQuickItem*>(), QPointF(0, block->height())).y();
    transcript->setProperty("contentY", blockBottom - 20);
    QCOMPARE(header->y() + header->height(), block->height());
    QCOMPARE(header->mapToScene(QPointF(0, header->height())).y(), 20.0);
    image = scene.grab(QStringLiteral("code-block"), QStringLiteral("sticky-end"));
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(200, 10)), palette.code());
    QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(200, 60)), palette.surface());

    // Scrolled back, the header returns to the block's top.
    transcript->setProperty("contentY", 0);
    QCOMPARE(header->y(), 0.0);
}

QTEST_MAIN(TestMarkdownView)
#include "tst_MarkdownView.moc"
