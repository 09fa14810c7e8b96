// test-needs: secret-service
// The application commands: their enabling rules as one table, and the commands bound to the
// application model against the development service (titles, the nine saved-chat commands, what
// each command does).

#include "AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/MainCommands.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/TurnContext.h"

#include <QSignalSpy>
#include <QTest>

using namespace qm;
using namespace qm::test;
using qm::ui::MainCommands;

namespace {

using State = MainCommands::State;
using Availability = MainCommands::Availability;

// Every flag prints as 0 or 1 in a fixed order, so two availabilities compare as strings and a
// failed comparison shows which command differs. A flag left out here would never be checked by
// the table, so a new Availability field needs a place in this text too.
QString describe(const Availability& a)
{
    return QStringLiteral("settings %1 newChat %2 saveChanges %3 save %4 toggleSidebar %5 savedChats %6 sections %7 "
                          "stop %8 documentation %9")
        .arg(a.settings).arg(a.newChat).arg(a.saveChanges).arg(a.save).arg(a.toggleSidebar).arg(a.savedChats)
        .arg(a.sections).arg(a.stopResponse).arg(a.documentation);
}

// The base state of the table rows: each row changes only the flags it is about, and the flags not
// set here keep the defaults of State.
State signedInIdle()
{
    State state;
    state.hasModel = true;
    state.signedIn = true;
    state.sidebarAvailable = true;
    return state;
}

// Makes distinct chats in list order. Ids count from 0 and titles from 1.
std::vector<SavedChatSummary> savedChats(int count)
{
    std::vector<SavedChatSummary> chats;
    for (int i = 0; i < count; ++i) {
        SavedChatSummary chat;
        // The index is padded with zeros to the twelve decimal digits of the last UUID group, so i
        // = 11 ends in 000000000011. The text is well formed for the small counts used here, which
        // the unchecked dereference relies on.
        chat.id = *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')).toStdString());
        chat.title = "Chat " + std::to_string(i + 1);
        chat.updatedAt = std::chrono::system_clock::now();
        chats.push_back(chat);
    }
    return chats;
}

} // namespace

// The table tests the rules as a plain function of State, with no application behind them; the
// last test checks that a live model feeds those rules and that the commands act on it.
class tst_MainCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enablingRules_data();
    void enablingRules();
    void boundToTheModel();
};

// Qt Test calls this first, then runs enablingRules once for each row.
void tst_MainCommands::enablingRules_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Availability>("expected");

    // Starts from what a signed-in, idle application allows, so a row's lambda names just its
    // differences. The flags save, saveChanges and stopResponse are not set here, and a row that
    // expects one of them turns it on.
    const auto expect = [](auto change) {
        Availability a;
        a.settings = true;
        a.newChat = true;
        a.toggleSidebar = true;
        a.savedChats = true;
        a.sections = true;
        a.documentation = true;
        change(a);
        return a;
    };
    const auto in = [](auto change) {
        State s = signedInIdle();
        change(s);
        return s;
    };

    QTest::newRow("no model: only what needs nothing") << State{} << Availability{};
    QTest::newRow("signed in, idle") << signedInIdle() << expect([](Availability&) {});
    QTest::newRow("signed in, can save") << in([](State& s) { s.canSave = true; })
                                         << expect([](Availability& a) { a.save = true; });
    // Saving depends on canSave and not on the account: it stays on here while new chat, the
    // sidebar and the sections go off.
    QTest::newRow("signed out") << in([](State& s) { s.signedIn = false; s.canSave = true; })
                                << expect([](Availability& a) {
                                       a.newChat = false;
                                       a.toggleSidebar = false;
                                       a.sections = false;
                                       a.save = true;
                                   });
    // Busy turns the saved chats off but does not by itself stop a new chat; the next row is busy
    // as well, and there it is saving that turns new chat off.
    QTest::newRow("streaming: stop on, chats off, new chat stays")
        << in([](State& s) { s.streaming = true; s.busy = true; })
        << expect([](Availability& a) { a.stopResponse = true; a.savedChats = false; });
    QTest::newRow("saving: no new chat") << in([](State& s) { s.saving = true; s.busy = true; })
                                         << expect([](Availability& a) { a.newChat = false; a.savedChats = false; });
    QTest::newRow("opening a chat: no new chat") << in([](State& s) { s.openingChat = true; })
                                                 << expect([](Availability& a) { a.newChat = false; });
    // canSave is not set in this row, yet save is expected on: an open editor is enough to enable
    // it.
    QTest::newRow("editor open: save changes, nothing that leaves it")
        << in([](State& s) { s.editorOpen = true; })
        << expect([](Availability& a) {
               a.saveChanges = true;
               a.save = true;
               a.newChat = false;
               a.savedChats = false;
               a.sections = false;
           });
    // canSave is set so that save can only be off because of the settings. saveChanges still
    // follows the open editor, so the two flags can differ.
    QTest::newRow("editor open under the settings: save changes off")
        << in([](State& s) { s.editorOpen = true; s.settingsPresented = true; s.canSave = true; })
        << expect([](Availability& a) {
               a.saveChanges = true;
               a.newChat = false;
               a.savedChats = false;
               a.sections = false;
           });
    QTest::newRow("window too narrow for the sidebar") << in([](State& s) { s.sidebarAvailable = false; })
                                                       << expect([](Availability& a) { a.toggleSidebar = false; });
}

void tst_MainCommands::enablingRules()
{
    QFETCH(State, state);
    QFETCH(Availability, expected);
    const Availability actual = MainCommands::availability(state);
    QCOMPARE(describe(actual), describe(expected));
}

void tst_MainCommands::boundToTheModel()
{
    // Declared before the commands, so it is destroyed after them.
    AppFixture app;
    auto& model = app.build();
    MainCommands commands;
    commands.setModel(&model);
    // Attached after setModel, so the signals found later come from signing in and not from
    // binding the model.
    QSignalSpy changes(&commands, &MainCommands::availabilityChanged);

    // Signed out: the commands that need an account are off.
    QVERIFY(commands.settingsEnabled());
    QVERIFY(!commands.newChatEnabled());
    QVERIFY(!commands.sectionsEnabled());
    QVERIFY(commands.hasDocumentation());
    QCOMPARE(commands.saveTitle(), QStringLiteral("Save chat"));

    QVERIFY(app.signIn());
    QVERIFY(commands.newChatEnabled());
    QVERIFY(commands.sectionsEnabled());
    QVERIFY(!changes.isEmpty());

    // Twelve saved chats: the first nine have commands, in the list's order.
    model.setSavedChats(savedChats(12));
    QCOMPARE(commands.savedChatCount(), 9);
    QStringList chatRows;
    for (const QVariant& item : commands.menuItems()) {
        const QVariantMap row = item.toMap();
        // The menu holds other rows as well; the id prefix picks out the saved chats.
        if (row.value("itemId").toString().startsWith("chat:"))
            chatRows << row.value("title").toString() + " " + row.value("shortcut").toString();
    }
    QCOMPARE(chatRows, QStringList({"Chat 1 Ctrl+1", "Chat 2 Ctrl+2", "Chat 3 Ctrl+3", "Chat 4 Ctrl+4", "Chat 5 Ctrl+5",
                                    "Chat 6 Ctrl+6", "Chat 7 Ctrl+7", "Chat 8 Ctrl+8", "Chat 9 Ctrl+9"}));

    // The text size moves one step and stops at the ends; normal size sets the default.
    commands.makeTextBigger();
    commands.makeTextBigger();
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::largeTextSize));
    // Going back to the default gives the steps down a known start.
    commands.makeTextNormalSize();
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::defaultTextSize));
    commands.makeTextSmaller();
    commands.makeTextSmaller();
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::smallTextSize));

    // The sidebar flips; sections are shown.
    const bool visible = model.sidebarVisible();
    commands.toggleSidebar();
    QCOMPARE(model.sidebarVisible(), !visible);
    commands.showAgents();
    QCOMPARE(model.destination(), ui::Destination::Agents);
    // The same kind of command reached by its string id instead of its own method.
    commands.trigger(QStringLiteral("scheduledTasks"));
    QCOMPARE(model.destination(), ui::Destination::ScheduledTasks);

    // Settings go out as the in-process message; a disabled command does nothing.
    QSignalSpy settings(&ui::AppNotifications::instance(), &ui::AppNotifications::openSettings);
    commands.trigger(QStringLiteral("settings"));
    QCOMPARE(settings.size(), 1);
    QVERIFY(!commands.stopResponseEnabled());
    commands.stopResponse();
    QVERIFY(!model.chat().isStreaming());

    // A streamed answer turns the stop on and the saved chats off, and back when it ends.
    qmdev::ChatRound held;
    held.text = {"Working"};
    // Holds the answer at its start, so the turn is still streaming while the commands are
    // checked. The round must be queued before the message is sent.
    held.holdBeforeEvent = 0;
    app.service.queueChatRounds({held});
    auto turn = model.chat().send("Hello", TurnContext{});
    // Checked with no wait after send, so streaming must already have begun, and been passed on to
    // the commands, when send returns.
    QVERIFY(commands.stopResponseEnabled());
    QVERIFY(!commands.savedChatsEnabled());
    QVERIFY(commands.newChatEnabled());
    commands.stopResponse();
    // Released only after the stop, so the turn ends as a stopped one and not by running to its
    // end.
    app.service.releaseHeldStreams();
    awaitTask(std::move(turn));
    // The model may stay busy a little after the task is done. The wait keeps the event loop
    // running, and the commands are checked once busy has cleared.
    QVERIFY(QTest::qWaitFor([&] { return !model.chat().isBusy(); }, 20000));
    QVERIFY(!commands.stopResponseEnabled());
    QVERIFY(commands.savedChatsEnabled());
}

QTEST_MAIN(tst_MainCommands)
#include "tst_MainCommands.moc"
