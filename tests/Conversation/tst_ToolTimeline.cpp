// test-needs: secret-service
// test-needs: desktop
// The tool timeline and the saved tool details of a reply: the row labels, the rows of a saved
// exchange, and both in the real chat screen while the development service's model calls tools in a
// workspace (a call waiting for approval, then done), read back by a screen reader and, from the saved
// record, once the chat is opened again. Any QML warning fails.

#include "App/AppFixture.h"

#include "Quillmere/Conversation/SavedToolDetailsModel.h"
#include "Quillmere/Conversation/ToolTimelineModel.h"
#include "Quillmere/Conversation/TranscriptModel.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/ToolText.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QPointer>
#include <QSignalSpy>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;

namespace {

const QByteArray scene = R"qml(
import Quillmere.App
import Quillmere.Conversation

Item {
    id: root
    required property ApplicationModel appModel
    anchors.fill: parent

    ChatView {
        objectName: "chatView"
        anchors.fill: parent
        host: root.appModel.chatScreen
        composer: Component {
            Rectangle {
                implicitHeight: 56
                radius: 18
                color: ThemeScope.palette.userBubble
                border.color: ThemeScope.palette.border
            }
        }
    }
}
)qml";

using State = ToolActivity::State;

// Text a model could send to hide or reorder what the user reads: a terminal escape sequence, a C0
// and a C1 control and a right-to-left override.
const std::string hostile = "\x1b[2J\x1b]0;title\x07plain\x01\xc2\x85\u202Etxt.exe\u202C";
// What of it a JSON string may carry as it stands (no C0 controls): DEL, a C1 control sequence introducer
// with its parameters, a next-line control and the override.
const std::string hostileInJson = "\x7f\xc2\x9b" "31m\xc2\x85\u202Etxt.exe\u202C";

QStringList texts(const QAbstractItemModel& model, int row)
{
    return model.data(model.index(row, 0), SavedToolDetailsModel::TextsRole).toStringList();
}

QString title(const QAbstractItemModel& model, int row)
{
    return model.data(model.index(row, 0), SavedToolDetailsModel::TitleRole).toString();
}

QString cleaned(const std::string& text) { return QString::fromStdString(ToolText::escaped(text)); }

// Every item under `root` (itself included) named `name`, in visual order of the tree.
QList<QQuickItem*> allItems(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == name && item->isVisible())
            found << item;
        pending << item->childItems();
    }
    return found;
}

// The chat screen over the fixture's application model, with a workspace folder holding notes.txt
// (whose text carries the hostile characters) granted to the chat in `mode` for the tool model.
struct ToolChat {
    explicit ToolChat(LocalAccessMode mode)
    {
        fixture.build();
        signedIn = fixture.signIn();
        if (!signedIn)
            return;
        QDir(fixture.folder.path()).mkpath(QStringLiteral("workspace"));
        QFile notes(fixture.folder.filePath(QStringLiteral("workspace/notes.txt")));
        if (!notes.open(QIODevice::WriteOnly) || notes.write(QByteArray::fromStdString("Red " + hostile + " end\n")) < 0)
            return;
        notes.close();
        ChatSession& chat = fixture.model->chat();
        chat.selectModel("dev/echo");
        auto folder = Workspace::open(QUrl::fromLocalFile(fixture.folder.filePath(QStringLiteral("workspace"))), false);
        if (!folder)
            return;
        granted = chat.selectAccess(mode, *folder, *Uuid::parse(*fixture.service.account().id), true, false).ok();
    }

    // One round that reads notes.txt and lists a folder whose name hides characters, then the answer.
    void queueToolRounds()
    {
        qmdev::ChatRound calls;
        calls.toolCalls = {{"call_read", "read_file", "{\"path\":\"notes.txt\"}"},
                           {"call_list", "list_directory", "{\"path\":\"" + hostileInJson + "\"}"}};
        qmdev::ChatRound answer;
        answer.text = {"Read ", "it."};
        fixture.service.queueChatRounds({calls, answer});
    }

    AppFixture fixture;
    bool signedIn = false;
    bool granted = false;
};

struct ChatScreen {
    explicit ChatScreen(AppFixture& fixture)
        : view(scene, AppTheme::Light, QSize(900, 900), {{QStringLiteral("appModel"), QVariant::fromValue(fixture.model.get())}})
    {
    }
    QList<QQuickItem*> rows(const char* name) { return allItems(view.root(), QString::fromLatin1(name)); }
    QString rowTitle(QQuickItem* row) { return row->property("title").toString(); }
    void click(QQuickItem* item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Opens every row named `name` by clicking its title.
    void expandAll(const char* name)
    {
        for (QQuickItem* row : rows(name)) {
            click(findItem(row, QStringLiteral("toolRowToggle")));
            QTRY_VERIFY(row->property("expanded").toBool());
        }
    }
    QStringList shownTexts(QQuickItem* row)
    {
        QStringList shown;
        for (QQuickItem* text : allItems(row, QStringLiteral("toolRowText")))
            shown << text->property("text").toString();
        return shown;
    }
    void shoot(const QString& state)
    {
        // The pointer away from the rows, so no title shows its hover fill.
        QTest::mouseMove(view.window(), QPoint(view.window()->width() - 2, view.window()->height() / 2));
        for (auto theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            view.setTheme(theme);
            view.grab(QStringLiteral("tool-timeline"), state);
        }
        view.setTheme(AppTheme::Light);
    }

    QuickScene view;
};

} // namespace

class TestToolTimeline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }
    void init() { failOnAnyWarning(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // The label of a row, in a locale that writes a decimal comma.
    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("elapsed"); // negative: still running
        QTest::addColumn<QString>("label");
        QTest::addRow("running") << "run_shell" << int(State::running) << -1.0 << QStringLiteral("run_shell \u00B7 running");
        QTest::addRow("awaiting approval") << "read_file" << int(State::awaitingApproval) << -1.0
                                           << QStringLiteral("read_file \u00B7 awaitingApproval");
        QTest::addRow("ended") << "read_file" << int(State::completed) << 1.23 << QStringLiteral("read_file \u00B7 completed \u00B7 1.2s");
        QTest::addRow("rounded up") << "search" << int(State::failed) << 0.96 << QStringLiteral("search \u00B7 failed \u00B7 1.0s");
        QTest::addRow("instant") << "edit_file" << int(State::uncertain) << 0.0 << QStringLiteral("edit_file \u00B7 uncertain \u00B7 0.0s");
        QTest::addRow("long") << "web_fetch" << int(State::stopped) << 754.04 << QStringLiteral("web_fetch \u00B7 stopped \u00B7 754.0s");
        QTest::addRow("hostile name") << QString::fromStdString(std::string("read\u202E_file") + "\x1b" + "[1m") << int(State::denied) << 2.0
                                      << QStringLiteral("read_file \u00B7 denied \u00B7 2.0s");
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(int, state);
        QFETCH(double, elapsed);
        QFETCH(QString, label);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const std::optional<double> seconds = elapsed < 0 ? std::nullopt : std::optional<double>(elapsed);
        QCOMPARE(ToolTimelineModel::label(name.toStdString(), State(state), seconds), label);
    }

    // The rows of a saved exchange, and how they follow an exchange that grows or is replaced.
    void savedDetails()
    {
        SavedToolDetailsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        using Role = ChatMessage::Role;
        const ChatMessage calls(Role::assistant, "",
                                std::vector<ToolCall>{{"a", "read_file", "{\"path\":\"a.txt\"}"},
                                                      {"b", "search", "{\"query\":\"" + hostile + "\"}"}});
        const ChatMessage firstResult(Role::tool, "{\"status\":\"ok\",\"text\":\"" + hostile + "\"}", std::nullopt, "a");
        const ChatMessage secondResult(Role::tool, "{\"status\":\"failed\"}", std::nullopt, "b");
        const ChatMessage plain(Role::assistant, "Thinking aloud.");
        const ChatMessage noCalls(Role::assistant, "Empty list.", std::vector<ToolCall>{});
        const ChatMessage callsWithText(Role::assistant, std::string("Let me look") + "\x1b" + "[0m.",
                                        std::vector<ToolCall>{{"c", "web\u202E" "fetch", "{\"url\":\"https://a.test\"}"}});

        model.setMessages({});
        QCOMPARE(model.rowCount(), 0);
        model.setMessages({plain, noCalls});
        QCOMPARE(model.rowCount(), 0);

        // An assistant message with two calls and two results: three rows, the calls first.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.setMessages({calls});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(title(model, 0), QStringLiteral("Tool calls"));
        QCOMPARE(texts(model, 0), (QStringList{QStringLiteral("read_file\n{\"path\":\"a.txt\"}"),
                                              QStringLiteral("search\n{\"query\":\"") + cleaned(hostile) + QStringLiteral("\"}")}));
        QVERIFY(!texts(model, 0).join(QString()).contains(QChar(0x1b)));
        QVERIFY(!texts(model, 0).join(QString()).contains(QChar(0x202E)));

        // The exchange grows while the turn runs: the first row stays as it is, the results are added.
        auto grown = std::make_shared<std::vector<ChatMessage>>(std::vector<ChatMessage>{calls, plain, firstResult, secondResult});
        model.setExchanges(ToolExchanges{grown});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removed.size(), 0);
        QCOMPARE(title(model, 1), QStringLiteral("Tool result"));
        QCOMPARE(texts(model, 1), QStringList{QStringLiteral("{\"status\":\"ok\",\"text\":\"") + cleaned(hostile) + QStringLiteral("\"}")});
        QCOMPARE(title(model, 2), QStringLiteral("Tool result"));

        // Calls with text: each call, then the text; a name is cleaned like its arguments.
        model.setMessages({callsWithText});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(texts(model, 0), (QStringList{QStringLiteral("webfetch\n{\"url\":\"https://a.test\"}"), QStringLiteral("Let me look.")}));

        // No exchange shows nothing, and nothing but an exchange is taken.
        QVERIFY(!model.setProperty("exchanges", QVariant(QStringLiteral("not an exchange"))));
        QCOMPARE(model.rowCount(), 1);
        model.setExchanges(ToolExchanges{});
        QCOMPARE(model.rowCount(), 0);
    }

    // A turn that calls tools, in the chat screen: the rows follow the calls live (the one waiting for
    // approval without a duration), end with their durations, open to the cleaned arguments and results,
    // are read by a screen reader as disclosures, and are emptied by the next turn.
    void liveTimeline()
    {
        ToolChat chat(LocalAccessMode::askEveryTime);
        QVERIFY(chat.signedIn);
        QVERIFY(chat.granted);
        ChatSession& session = chat.fixture.model->chat();

        // Every label the rows pass through, from a model of its own bound to the chat.
        ToolTimelineModel watched;
        QAbstractItemModelTester watchedTester(&watched, QAbstractItemModelTester::FailureReportingMode::QtTest);
        watched.setSession(&session);
        QStringList labelsSeen;
        const auto noteLabels = [&] {
            for (int row = 0; row < watched.rowCount(); ++row) {
                const QString label = watched.data(watched.index(row), ToolTimelineModel::LabelRole).toString();
                if (!labelsSeen.contains(label))
                    labelsSeen << label;
            }
        };
        connect(&watched, &QAbstractItemModel::dataChanged, this, noteLabels);
        connect(&watched, &QAbstractItemModel::rowsInserted, this, noteLabels);

        ChatScreen screen(chat.fixture);
        QVERIFY(screen.view.show());
        chat.queueToolRounds();
        std::optional<QCoro::Task<void>> turn;
        turn.emplace(session.send("Read my notes", TurnContext{}));

        // Waiting for the user: one row, no duration, in the reply being written.
        QTRY_VERIFY_WITH_TIMEOUT(session.tools().pendingApproval().has_value(), 30000);
        QTRY_COMPARE(screen.rows("toolTimelineRow").size(), 1);
        QCOMPARE(screen.rowTitle(screen.rows("toolTimelineRow").front()), QStringLiteral("read_file \u00B7 awaitingApproval"));
        auto* timeline = findItem(screen.view.root(), QStringLiteral("toolTimeline"));
        QVERIFY(timeline);
        auto* viewModel = timeline->property("timeline").value<ToolTimelineModel*>();
        QVERIFY(viewModel);
        QAbstractItemModelTester viewTester(viewModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Opened while it waits, it stays open as the call goes on.
        QQuickItem* first = screen.rows("toolTimelineRow").front();
        screen.click(findItem(first, QStringLiteral("toolRowToggle")));
        QTRY_VERIFY(first->property("expanded").toBool());
        QCOMPARE(screen.shownTexts(first), QStringList{QStringLiteral("{\"path\":\"notes.txt\"}")});

        const Uuid firstApproval = session.tools().pendingApproval()->id;
        session.tools().resolveApproval(true, firstApproval);
        // The listing, should it be asked about, is refused.
        QTRY_VERIFY_WITH_TIMEOUT(!session.isStreaming()
                                     || (session.tools().pendingApproval() && session.tools().pendingApproval()->id != firstApproval),
                                 30000);
        if (session.tools().pendingApproval())
            session.tools().resolveApproval(false, session.tools().pendingApproval()->id);
        QTRY_VERIFY_WITH_TIMEOUT(!session.isStreaming(), 30000);
        QCOMPARE(session.conversation().turns.back().replies.front().text, std::string("Read it."));

        const QList<QQuickItem*> rows = screen.rows("toolTimelineRow");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.front(), first);
        QVERIFY(first->property("expanded").toBool());
        const QRegularExpression ended(QStringLiteral("^(read_file|list_directory) \u00B7 (completed|failed|denied) \u00B7 \\d+\\.\\ds$"));
        for (QQuickItem* row : rows)
            QVERIFY2(ended.match(screen.rowTitle(row)).hasMatch(), qPrintable(screen.rowTitle(row)));
        QVERIFY(screen.rowTitle(rows[0]).startsWith(QStringLiteral("read_file \u00B7 completed")));
        QVERIFY(!screen.rowTitle(rows[1]).startsWith(QStringLiteral("list_directory \u00B7 completed")));
        // The labels went through the call's states, with a duration only once it had ended.
        const QString seen = labelsSeen.join(QLatin1Char('|'));
        for (const char* state : {"awaitingApproval", "reading", "completed"})
            QVERIFY2(seen.contains(QStringLiteral("read_file \u00B7 ") + QLatin1String(state)), qPrintable(seen));
        const QRegularExpression duration(QStringLiteral(" \u00B7 \\d+\\.\\ds$"));
        for (const QString& label : labelsSeen) {
            const bool ended = label.contains(QStringLiteral("completed")) || label.contains(QStringLiteral("failed"))
                               || label.contains(QStringLiteral("denied"));
            QVERIFY2(duration.match(label).hasMatch() == ended, qPrintable(seen));
        }

        // Opened: the arguments, then the result, with nothing hidden or reordered left in them.
        const auto& activities = session.tools().activities();
        QCOMPARE(activities.size(), std::size_t(2));
        QVERIFY(activities[0].result->find("\u202E") != std::string::npos); // the file's override reached the result
        QCOMPARE(screen.shownTexts(first), (QStringList{QStringLiteral("{\"path\":\"notes.txt\"}"), cleaned(*activities[0].result)}));
        screen.click(findItem(rows[1], QStringLiteral("toolRowToggle")));
        QTRY_VERIFY(rows[1]->property("expanded").toBool());
        const QStringList listTexts = screen.shownTexts(rows[1]);
        QCOMPARE(listTexts.size(), 2);
        QCOMPARE(listTexts[0], QStringLiteral("{\"path\":\"") + cleaned(hostileInJson) + QStringLiteral("\"}"));
        for (const QString& text : screen.shownTexts(first) + listTexts) {
            for (const int hidden : {0x1b, 0x01, 0x07, 0x7f, 0x85, 0x9b, 0x202E, 0x202C})
                QVERIFY2(!text.contains(QChar(hidden)), qPrintable(text));
        }
        screen.shoot(QStringLiteral("expanded"));

        // A screen reader finds each row as a disclosure named by its label and opens and closes it.
        const AtspiObject app = m_atspi.application();
        const QString secondLabel = screen.rowTitle(rows[1]);
        AtspiObject toggle;
        QTRY_VERIFY2(!(toggle = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, secondLabel)).isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY2(m_atspi.states(toggle).mismatch({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_EXPANDED}, {ATSPI_STATE_COLLAPSED}).isEmpty(),
                 qPrintable(m_atspi.states(toggle).toString()));
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_LIST, QStringLiteral("Tool activity")).isNull());
        QVERIFY(!m_atspi.find(app, cleaned(*activities[0].result)).isNull());
        QVERIFY(m_atspi.doAction(toggle, QStringLiteral("Press")));
        QTRY_VERIFY(!rows[1]->property("expanded").toBool());
        QTRY_VERIFY2(m_atspi.states(toggle).mismatch({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_COLLAPSED}, {ATSPI_STATE_EXPANDED}).isEmpty(),
                     qPrintable(m_atspi.states(toggle).toString()));

        // The next turn begins with an empty log: the rows go, and the finished reply shows its saved
        // exchange instead.
        qmdev::ChatRound plain;
        plain.text = {"Nothing to call."};
        chat.fixture.service.queueChatRounds({plain});
        QVERIFY(awaitTask(session.send("And now?", TurnContext{})));
        QCOMPARE(watched.rowCount(), 0);
        QTRY_COMPARE(screen.rows("toolTimelineRow").size(), 0);
        QTRY_COMPARE(screen.rows("savedToolRow").size(), 3);
    }

    // A saved chat opened again shows each reply's saved calls and results, cleaned, under "Tool calls"
    // and "Tool result", and no live rows.
    void savedDetailsOfALoadedChat()
    {
        ToolChat chat(LocalAccessMode::readOnlyWorkspace);
        QVERIFY(chat.signedIn);
        QVERIFY(chat.granted);
        ui::ApplicationModel& model = *chat.fixture.model;
        chat.queueToolRounds();
        QVERIFY(awaitTask(model.chat().send("Read my notes", TurnContext{})));
        auto saved = awaitTask(model.chat().save());
        QVERIFY(saved && saved->ok() && saved->value());
        const SavedChatSummary summary = *saved->value();
        // A new chat replaces the session: a timeline bound to the old one empties as it goes.
        ToolTimelineModel timeline;
        QAbstractItemModelTester tester(&timeline, QAbstractItemModelTester::FailureReportingMode::QtTest);
        timeline.setSession(&model.chat());
        QCOMPARE(timeline.rowCount(), 2);
        QPointer<ChatSession> old = &model.chat();
        model.newChat();
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().hasContent(), 30000);
        QTRY_VERIFY(!old);
        QCOMPARE(timeline.rowCount(), 0);
        QCOMPARE(timeline.session(), nullptr);
        awaitTask(model.open(summary));
        QCOMPARE(model.chat().savedID(), std::optional<Uuid>(summary.id));
        QVERIFY(model.chat().tools().activities().empty());

        ChatScreen screen(chat.fixture);
        QVERIFY(screen.view.show());
        QTRY_COMPARE(screen.rows("savedToolRow").size(), 3);
        QCOMPARE(screen.rows("toolTimelineRow").size(), 0);
        const QList<QQuickItem*> rows = screen.rows("savedToolRow");
        QCOMPARE(screen.rowTitle(rows[0]), QStringLiteral("Tool calls"));
        QCOMPARE(screen.rowTitle(rows[1]), QStringLiteral("Tool result"));
        QCOMPARE(screen.rowTitle(rows[2]), QStringLiteral("Tool result"));
        screen.expandAll("savedToolRow");
        QCOMPARE(screen.shownTexts(rows[0]), (QStringList{QStringLiteral("read_file\n{\"path\":\"notes.txt\"}"),
                                                         QStringLiteral("list_directory\n{\"path\":\"") + cleaned(hostileInJson) + QStringLiteral("\"}")}));
        const QString result = screen.shownTexts(rows[1]).join(QString());
        QVERIFY2(result.contains(QStringLiteral("txt.exe")) && !result.contains(QChar(0x202E)), qPrintable(result));
        screen.shoot(QStringLiteral("saved-expanded"));
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(TestToolTimeline)
#include "tst_ToolTimeline.moc"
