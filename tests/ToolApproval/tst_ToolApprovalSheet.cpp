// test-needs: desktop
// The approval window for every kind of tool call, shown from a previewed approval: what it says
// (the title, the target as it runs, an address's host that is not plain ASCII, the disclosure, the
// parsed command, the edit's label and content, the arguments, the hidden-character line), what a
// screen reader reads of it over AT-SPI, and, with QM_SCREENSHOT_DIR set, each kind in Light, Dark
// and Red. Any QML warning fails.

#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/Typography.h"
#include "Quillmere/ToolApproval/ToolApprovalModel.h"

#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Wire/ToolOperation.h"
#include "QuillmereKit/Wire/ToolText.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;
using qm::ui::ToolApprovalModel;

namespace {

const QByteArray scene = R"qml(
import Quillmere.ToolApproval

Item {
    anchors.fill: parent
    ToolApprovalPresentation {
        objectName: "toolApproval"
    }
}
)qml";

ToolApproval approvalFor(const char* name, const QByteArray& arguments)
{
    ToolCall call("call_1", name, arguments.toStdString());
    auto operation = ToolOperation::parse(call);
    if (!operation)
        qFatal("%s: %s", name, operation.error().description().c_str());
    return ToolApproval{Uuid::random(), call, *operation, std::nullopt, Uuid::random(), {}};
}

struct SheetScene {
    SheetScene(QSize size = QSize(470, 600)) : view(scene, AppTheme::Light, size)
    {
        auto* presentation = findItem(view.root(), QStringLiteral("toolApproval"));
        model = presentation->property("model").value<ToolApprovalModel*>();
        sheet = presentation->property("sheet").value<QQuickWindow*>();
    }
    QQuickItem* item(const char* name) const { return findItem(sheet->contentItem(), QString::fromLatin1(name)); }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    // The text of one detail block (its label is above it).
    QString detail(const char* name) const
    {
        for (auto* child : item(name)->childItems())
            if (child->inherits("QQuickTextEdit"))
                return child->property("text").toString();
        return {};
    }

    QuickScene view;
    ToolApprovalModel* model = nullptr;
    QQuickWindow* sheet = nullptr;
};

// The text item of one detail block.
QQuickItem* detailEdit(QQuickItem* block)
{
    for (auto* child : block->childItems())
        if (child->inherits("QQuickTextEdit"))
            return child;
    return nullptr;
}

// What is wrong with `text` as laid out at `place` (a cursor position's rectangle), or nothing when it
// reads from the left edge in the order of its characters: each line starts at the left, and on each
// line every character stands right of the one before it (one that draws nothing, a format character
// or a mark over a letter, at least not left of it).
QString outOfRunOrder(const QString& text, const std::function<QRectF(qsizetype)>& place)
{
    bool lineStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const qsizetype next = i + (pair ? 2 : 1);
        const auto category = QChar::category(c);
        const bool drawsNothing = category == QChar::Other_Format || category == QChar::Mark_NonSpacing
            || category == QChar::Mark_Enclosing || c == U'\n';
        const QRectF here = place(i);
        const QRectF after = place(next);
        if (lineStart && !drawsNothing) {
            if (here.x() > 1)
                return QStringLiteral("the line's first character U+%1 at x %2").arg(uint(c), 4, 16, QLatin1Char('0')).arg(here.x());
            lineStart = false;
        }
        if (c == U'\n')
            lineStart = true;
        else if (qFuzzyCompare(here.y(), after.y()) && (after.x() < here.x() || (!drawsNothing && after.x() <= here.x())))
            return QStringLiteral("U+%1 at %2 drawn at x %3, the next at %4")
                .arg(uint(c), 4, 16, QLatin1Char('0')).arg(i).arg(here.x()).arg(after.x());
        i = next;
    }
    return {};
}

} // namespace

class TestToolApprovalSheet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }

    void init() { failOnAnyWarning(); }

    // Every chat hosts the window, and nothing of its content exists until a call asks for approval.
    void contentMadeWhenFirstAsked()
    {
        SheetScene s;
        QVERIFY(s.view.show());
        QVERIFY(!s.item("approvalTitle"));
        s.model->preview(approvalFor("web_search", "{\"query\":\"quills\"}"));
        QTRY_VERIFY(s.sheet->isVisible());
        QCOMPARE(s.text("approvalTitle"), QStringLiteral("Allow web_search?"));
    }

    void eachKindOfCall_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("host");     // the line under an address whose host is not plain ASCII
        QTest::addColumn<QString>("command");  // the parsed command or query above the arguments
        QTest::addColumn<QString>("editLabel");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("fetchSentence");
        QTest::addColumn<int>("hidden");

        QTest::addRow("read_file") << "read_file" << QByteArray("{\"path\":\"notes/inv\\u202egpj.exe\"}")
                                   << u"notes/inv⟨U+202E⟩gpj.exe"_qs << "" << "" << "" << "" << false << 1;
        QTest::addRow("list_directory") << "list_directory" << QByteArray("{\"path\":\"src\",\"limit\":20}") << "src"
                                        << "" << "" << "" << "" << false << 0;
        QTest::addRow("search") << "search" << QByteArray("{\"path\":\".\",\"query\":\"TODO\\u200b\"}") << "."
                                << "" << u"TODO⟨U+200B⟩"_qs << "" << "" << false << 1;
        QTest::addRow("edit_file create")
            << "edit_file" << QByteArray("{\"path\":\"notes.md\",\"content\":\"# Plan\\n\\u001b[8mhidden\\u001b[0m\\nDone.\\n\",\"create\":true}")
            << "notes.md" << "" << "" << "Create notes.md with this content:" << u"# Plan\n⟨U+001B⟩[8mhidden⟨U+001B⟩[0m\nDone.\n"_qs
            << false << 2;
        QTest::addRow("edit_file replace")
            << "edit_file"
            << QByteArray("{\"path\":\"a.txt\",\"expected_hash\":\"0000000000000000000000000000000000000000000000000000000000000000\",\"content\":\"new text\",\"create\":false}")
            << "a.txt" << "" << "" << "Replace a.txt with this content (expected hash checked):" << "new text" << false << 0;
        QTest::addRow("run_shell") << "run_shell" << QByteArray("{\"command\":\"ls -la\\r\\nrm -rf ~/\\u2066x\\u2069\",\"cwd\":\"/home/me/work\"}")
                                   << "/home/me/work" << "" << u"ls -la⟨U+000D⟩\nrm -rf ~/⟨U+2066⟩x⟨U+2069⟩"_qs << "" << "" << false << 3;
        QTest::addRow("web_search") << "web_search" << QByteArray("{\"query\":\"tide tables Thames\"}") << "tide tables Thames"
                                    << "" << "" << "" << "" << false << 0;
        QTest::addRow("web_fetch") << "web_fetch" << QByteArray("{\"url\":\"https://example.com/page?q=1\"}")
                                   << "https://example.com/page?q=1" << "" << "" << "" << "" << true << 0;
        QTest::addRow("web_fetch look-alike host")
            << "web_fetch" << QByteArray("{\"url\":\"https://\u0430\u0440\u0440\u04CF\u0435.com/\"}") << u"https://аррӏе.com/"_qs
            << u"Not a plain ASCII host: аррӏе.com is fetched as xn--80ak6aa92e.com"_qs << "" << "" << "" << true << 0;
    }
    void eachKindOfCall()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, target);
        QFETCH(QString, host);
        QFETCH(QString, command);
        QFETCH(QString, editLabel);
        QFETCH(QString, content);
        QFETCH(bool, fetchSentence);
        QFETCH(int, hidden);

        SheetScene s;
        QVERIFY(s.view.show());
        const auto approval = approvalFor(qPrintable(tool), arguments);
        s.model->preview(approval);
        QTRY_VERIFY(s.sheet->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(s.sheet));
        QCOMPARE(s.text("approvalTitle"), QStringLiteral("Allow %1?").arg(tool));
        QCOMPARE(s.text("approvalTarget"), target);
        QCOMPARE(s.item("approvalHost")->isVisible(), !host.isEmpty());
        QCOMPARE(s.text("approvalHost"), host);
        QCOMPARE(s.text("approvalDisclosure"), QString::fromStdString(approval.disclosure()));
        QCOMPARE(s.text("approvalDisclosure").startsWith(u"This chat has used local read tools."), fetchSentence);
        QCOMPARE(s.item("approvalCommand")->isVisible(), !command.isEmpty());
        QCOMPARE(s.detail("approvalCommand"), command);
        QCOMPARE(s.item("approvalEditLabel")->isVisible(), !editLabel.isEmpty());
        QCOMPARE(s.detail("approvalEditLabel"), editLabel);
        QCOMPARE(s.detail("approvalContent"), content);
        QVERIFY(s.detail("approvalArguments").startsWith(QLatin1Char('{')));
        QCOMPARE(s.item("approvalHidden")->isVisible(), hidden > 0);
        QCOMPARE(s.model->hiddenCount(), hidden);
        // Where the detail box sits: under the disclosure, above the buttons, never over 260 tall.
        QVERIFY(s.item("approvalDetails")->height() <= 260 - 20);
        // 540 inside the sheet's one-pixel frame.
        QCOMPARE(s.sheet->width(), 540 + 2);

        QVERIFY(!s.item("allowOnceButton")->isEnabled());
        const QString state = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        s.view.grab(s.sheet, QStringLiteral("tool-approval"), state + QStringLiteral("-arming"));
        QTRY_VERIFY(s.item("allowOnceButton")->isEnabled());
        s.view.grab(s.sheet, QStringLiteral("tool-approval"), state);
    }

    // Every line of the window shows its characters in the order they run, from the left edge, whatever
    // their script: laid out by the window's own text items, each character stands right of the one
    // before it on its line. And each line reads back, markers decoded, to exactly what runs.
    void linesShowTheOrderTheyRun_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addRow("run_shell redirection")
            << "run_shell" << QByteArray("{\"command\":\"echo א > ב\\ncat ב | wc\",\"cwd\":\"/home/me/שלום\"}");
        QTest::addRow("read_file right-to-left folder") << "read_file" << QByteArray("{\"path\":\"שלום/קובץ.txt\"}");
        QTest::addRow("edit_file Arabic and Hebrew")
            << "edit_file" << QByteArray("{\"path\":\"ملف ٣٤.md\",\"content\":\"# عنوان\\nשלום עולם > out\\n\",\"create\":true}");
        QTest::addRow("search right-to-left query") << "search" << QByteArray("{\"path\":\"src\",\"query\":\"שלום, עולם\"}");
        QTest::addRow("read_file division slash") << "read_file" << QByteArray("{\"path\":\"src∕main.c\"}");
    }
    void linesShowTheOrderTheyRun()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);

        SheetScene s;
        QVERIFY(s.view.show());
        const auto approval = approvalFor(qPrintable(tool), arguments);
        s.model->preview(approval);
        QTRY_VERIFY(s.sheet->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(s.sheet));

        // What each line runs, by the text item that shows it.
        const auto& operation = approval.operation;
        std::vector<std::pair<QQuickItem*, std::string>> lines = {
            {s.item("approvalTarget"), operation.target()},
            {detailEdit(s.item("approvalArguments")), approval.call.function.arguments},
        };
        if (const auto* shell = operation.as<ToolOperation::RunShell>())
            lines.emplace_back(detailEdit(s.item("approvalCommand")), shell->command);
        if (const auto* search = operation.as<ToolOperation::Search>())
            lines.emplace_back(detailEdit(s.item("approvalCommand")), search->query);
        if (const auto* edit = operation.as<ToolOperation::EditFile>()) {
            lines.emplace_back(detailEdit(s.item("approvalEditLabel")), "Create " + edit->path + " with this content:");
            lines.emplace_back(detailEdit(s.item("approvalContent")), edit->content);
        }
        for (const auto& [item, runs] : lines) {
            QQuickItem* edit = item;
            QVERIFY(edit);
            const QString shown = edit->property("text").toString();
            QCOMPARE(QString::fromStdString(ToolText::unmarked(shown.toStdString())), QString::fromStdString(runs));
            const auto place = [edit](qsizetype i) {
                QRectF rect;
                QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, int(i)));
                return rect;
            };
            const QString fault = outOfRunOrder(shown, place);
            QVERIFY2(fault.isEmpty(), qPrintable(fault + u" in "_qs + shown));
        }
        // The title is one plain text: laid out as its item lays it out.
        auto* title = s.item("approvalTitle");
        QTextLayout layout(title->property("text").toString(), title->property("font").value<QFont>());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(title->width());
        layout.endLayout();
        const QString fault = outOfRunOrder(layout.text(), [&](qsizetype i) { return QRectF(line.cursorToX(int(i)), 0, 0, 1); });
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        QTRY_VERIFY(s.item("allowOnceButton")->isEnabled());
        s.view.grab(s.sheet, QStringLiteral("tool-approval"),
                    QStringLiteral("run-order-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    // A long text scrolls inside the box; the window keeps its size.
    void longTextsScroll()
    {
        SheetScene s;
        QVERIFY(s.view.show());
        std::string path = "d";
        while (path.size() < 9997)
            path += "/d";
        path += "/xy";
        const QByteArray arguments = QByteArray("{\"path\":\"") + QByteArray::fromStdString(path) + "\"}";
        s.model->preview(approvalFor("read_file", arguments));
        QTRY_VERIFY(s.sheet->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(s.sheet));
        QVERIFY2(s.sheet->height() < 700, qPrintable(QString::number(s.sheet->height())));
        QVERIFY(s.item("approvalDetails")->property("contentHeight").toReal() > s.item("approvalDetails")->height());
        s.view.grab(s.sheet, QStringLiteral("tool-approval"), QStringLiteral("long-path"));
    }

    // A screen reader hears the title, the target and the disclosure, finds every button by its
    // name, and starts on "Deny".
    void screenReader()
    {
        SheetScene s(QSize(900, 700));
        QVERIFY(s.view.show());
        s.model->preview(approvalFor("read_file", "{\"path\":\"notes/a\\u202e.txt\"}"));
        QTRY_VERIFY(s.sheet->isVisible());
        QTRY_VERIFY(QGuiApplication::focusWindow() == s.sheet);
        QCOMPARE(s.sheet->activeFocusItem(), s.item("denyButton"));

        const AtspiObject app = m_atspi.application();
        AtspiObject window;
        QVERIFY(QTest::qWaitFor([&] { return !(window = m_atspi.find(app, QStringLiteral("Allow read_file?"))).isNull(); }, 10000));
        const QString tree = m_atspi.outline(window);
        QVERIFY2(!m_atspi.find(window, ATSPI_ROLE_HEADING, QStringLiteral("Allow read_file?")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(window, QStringLiteral("File: notes/a⟨U+202E⟩.txt")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(window, QString::fromStdString(s.model->disclosure().toStdString())).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(window, QStringLiteral("Contains 1 hidden control character")).isNull(), qPrintable(tree));
        for (const char* name : {"Deny", "Stop turn", "Allow once"})
            QVERIFY2(!m_atspi.find(window, ATSPI_ROLE_PUSH_BUTTON, QString::fromLatin1(name)).isNull(), qPrintable(name + tree));
        const AtspiObject deny = m_atspi.find(window, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Deny"));
        QTRY_VERIFY2(m_atspi.states(deny).has(ATSPI_STATE_FOCUSED), qPrintable(m_atspi.states(deny).toString()));
        const AtspiObject allow = m_atspi.find(window, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Allow once"));
        QTRY_VERIFY2(m_atspi.states(allow).has(ATSPI_STATE_ENABLED), qPrintable(m_atspi.states(allow).toString()));
    }

    // What the window shows as it stands draws ink in its fonts, drawn as it draws them: every code
    // point of the blocks where blank and invisible characters live but U+0020, tab and line feed is
    // either marked or leaves a mark on the page.
    void whatStaysUnmarkedDrawsInk()
    {
        struct Range {
            char32_t first, last;
        };
        const Range blocks[] = {{0x0000, 0x036F},   {0x0600, 0x08FF},   {0x1100, 0x11FF},   {0x1680, 0x169F},
                                {0x1780, 0x18AF},   {0x2000, 0x2BFF},   {0x3000, 0x318F},   {0xFE00, 0xFE0F},
                                {0xFE70, 0xFFFF},   {0x1BCA0, 0x1BCAF}, {0x1D100, 0x1D1FF}, {0xE0000, 0xE01EF}};
        const QFont fonts[] = {ui::Typography::instance().body(), ui::Typography::monospacedFont(11)};
        // Scripts no installed font shapes draw as boxes, which is ink: Qt's note about each is no fault.
        static QtMessageHandler forward = nullptr;
        forward = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.trimmed().startsWith(u"OpenType support missing for "))
                forward(type, context, message);
        });
        const auto restore = qScopeGuard([] { qInstallMessageHandler(forward); });

        QImage page(48, 48, QImage::Format_Grayscale8);
        QStringList blank;
        for (const Range& block : blocks) {
            for (char32_t c = block.first; c <= block.last; ++c) {
                if (c == U' ' || c == U'\t' || c == U'\n')
                    continue;
                const QString text = QStringView(QChar::fromUcs4(c)).toString();
                const std::string bytes = text.toStdString();
                if (ToolText::marked(bytes).text != bytes)
                    continue;
                for (const QFont& font : fonts) {
                    page.fill(Qt::white);
                    QPainter painter(&page);
                    painter.setFont(font);
                    painter.setPen(Qt::black);
                    painter.drawText(QPointF(12, 32), text);
                    painter.end();
                    bool ink = false;
                    for (int y = 0; y < page.height() && !ink; ++y) {
                        const uchar* line = page.constScanLine(y);
                        ink = std::any_of(line, line + page.width(), [](uchar v) { return v != 0xFF; });
                    }
                    if (!ink) {
                        blank << QStringLiteral("U+%1 in %2").arg(uint(c), 4, 16, QLatin1Char('0')).arg(font.family());
                        break;
                    }
                }
            }
        }
        QVERIFY2(blank.isEmpty(), qPrintable(blank.join(u", ")));
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(TestToolApprovalSheet)
#include "tst_ToolApprovalSheet.moc"
