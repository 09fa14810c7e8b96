// test-needs: desktop
// test-needs: secret-service
// The two windows that show a chat, the main window (from Main.qml) and the quick-chat panel, as the
// application builds them, on an X server of their own, worked by keys and pointer clicks sent through
// XTEST against the development service. Ctrl+. stops a streaming answer ("/long 200") from under
// every menu and popover a person can have open over either window, and the popover closes. Every
// question of the application opens with the keyboard on its safe default, its focus ring showing,
// and answers Return, Enter and Escape with its safe choice, nothing lost; Tab then Space or Return
// presses the answer the keyboard moved to, destructive or not, save full access, which Return never
// gives. A destructive answer looks the same in every question. The application menu holds "Close Window" with
// Ctrl+W above "Quit Quillmere", and choosing it closes the window. With QM_SCREENSHOT_DIR set it
// writes the questions and the menu in Light, Dark and Red.

#include "App/AppFixture.h"

#include "Quillmere/App/AppState.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/MainWindowController.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/ThemeScope.h"
#include "Quillmere/QmlEngineSetup.h"
#include "Quillmere/QuickChat/QuickChatController.h"
#include "Quillmere/ScheduledTasks/EditorNavigation.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"
#include "common/app/XDesk.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

namespace {

const QUrl mainSource(QStringLiteral("qrc:/qt/qml/Quillmere/App/Main.qml"));

// The middle of what shows of `item` (a long reply reaches beyond its list), on the screen.
QPoint middleShown(const QQuickItem* item)
{
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem* above = item->parentItem(); above; above = above->parentItem()) {
        if (above->clip())
            shown &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    }
    shown &= QRectF(QPointF(), item->window()->size());
    return item->window()->mapToGlobal(shown.center().toPoint());
}

// The key a row names: "Return", "Enter" (the keypad's), "Escape", "Tab", "Space".
Qt::Key keyNamed(const QString& name)
{
    static const QHash<QString, Qt::Key> keys{{QStringLiteral("Return"), Qt::Key_Return},
                                              {QStringLiteral("Enter"), Qt::Key_Enter},
                                              {QStringLiteral("Escape"), Qt::Key_Escape},
                                              {QStringLiteral("Tab"), Qt::Key_Tab},
                                              {QStringLiteral("Space"), Qt::Key_Space}};
    if (!keys.contains(name))
        qFatal("no such key in a row: %s", qPrintable(name));
    return keys.value(name);
}

// The application as main() puts it together: its state and model, the main window from Main.qml and
// the delegate with the quick chat, signed in against the development service.
struct Application {
    Application()
    {
        // Long enough for a person to open a menu and press a key while it streams.
        app.service.setTokenDelay(150ms);
        ui::setUpQmlEngine(engine);
        delegate.setQmlEngine(&engine);
        QObject::connect(&main, &ui::MainWindowController::windowCreated, &delegate, [this] {
            delegate.install(state.model(), [this] { main.open(); });
        });
    }
    ~Application()
    {
        if (state.model())
            (void)QTest::qWaitFor([&] { return !model().activatingLocalAccount() && !model().closingLocalWork(); }, 60000);
    }

    ui::ApplicationModel& model() { return *state.model(); }
    ui::QuickChatController& quick() { return *delegate.quickChat(); }

    // Signs in through the browser and waits until the signed-in pass has finished.
    bool signIn()
    {
        QSignalSpy steps(&model(), &ui::ApplicationModel::signedInPassStep);
        model().auth().setBrowserOpener([this](const QUrl& page) { return browser.open(page); });
        model().signIn();
        return QTest::qWaitFor([&] {
                   return std::any_of(steps.begin(), steps.end(), [](const QList<QVariant>& step) {
                       return step.at(0).toString() == QLatin1String("finished");
                   });
               }, 60000)
            && model().auth().isSignedIn()
            && QTest::qWaitFor([&] { return !model().activatingLocalAccount() && !model().closingLocalWork(); }, 60000);
    }

    AppFixture app;
    ui::AppState state{[this] { return ui::ApplicationModel::make(app.options()); }};
    QQmlEngine engine;
    ui::MainWindowController main{engine, state, mainSource};
    ui::ApplicationDelegate delegate;
    TestBrowser browser{[this](QString callback) { (void)model().auth().handleCallback(callback, "Test computer"); }};
};

// Whether `window` holds the keyboard with an item in it to take the keys.
bool hasKeyboard(QWindow* window)
{
    auto* quick = qobject_cast<QQuickWindow*>(window);
    return quick && QGuiApplication::focusWindow() == quick && quick->activeFocusItem();
}

// The window the open popover that has the keyboard was opened from, through the popovers between.
QWindow* openedFrom(QWindow* window)
{
    while (qobject_cast<ui::PopoverWindow*>(window))
        window = window->transientParent();
    return window;
}

// The shown item named `objectName` in `window` that lies lowest on the screen (the newest reply), or
// with `above` the one that many places higher.
QQuickItem* lowest(QQuickWindow* window, const QString& objectName, int above = 0)
{
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->objectName() == objectName && item->isVisible() && item->width() > 0)
            found << item;
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(window->contentItem());
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).y() > b->mapToScene(QPointF()).y();
    });
    return found.value(above);
}

// The shown item named `objectName` in `window`.
QQuickItem* shown(QQuickWindow* window, const QString& objectName)
{
    return lowest(window, objectName);
}

// The alert of `window`'s tree named `objectName`, with the title `title` when one is given (two
// screens name their question alike).
ui::SheetWindow* sheetNamed(QQuickWindow* window, const QString& objectName, const QString& title = {})
{
    for (auto* sheet : window->findChildren<ui::SheetWindow*>(objectName)) {
        if (title.isEmpty() || sheet->title() == title)
            return sheet;
    }
    return nullptr;
}

// Saves `windows` as the screen shows them (a lone window as it draws itself), in each theme a person
// can choose, then goes back to Light.
void screenshot(QQuickWindow* themed, const QList<QQuickWindow*>& windows, const QString& name)
{
    const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    ui::ThemeScope* scope = ui::ThemeScope::of(themed);
    if (directory.isEmpty() || !scope)
        return;
    QDir().mkpath(directory);
    const std::pair<ui::AppTheme::Value, const char*> themes[] = {
        {ui::AppTheme::Light, "Light"}, {ui::AppTheme::Dark, "Dark"}, {ui::AppTheme::Red, "Red"}};
    for (const auto& [theme, themeName] : themes) {
        scope->setTheme(theme);
        QTest::qWait(100);
        // A popover is grabbed on its own: the screen shows it only once it has drawn.
        if (windows.size() == 1) {
            windows.constFirst()->grabWindow().save(
                QDir(directory).filePath(QStringLiteral("ChatWindowKeys-%1-%2.png").arg(themeName, name)));
            continue;
        }
        QRect area;
        for (QQuickWindow* window : windows)
            area = area.united(window->geometry());
        themed->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QDir(directory).filePath(QStringLiteral("ChatWindowKeys-%1-%2.png").arg(themeName, name)));
    }
    scope->setTheme(ui::AppTheme::Light);
}

} // namespace

class tst_ChatWindowKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { failOnAnyWarning(); }
    void cleanup();
    void cleanupTestCase();

    void stopKeyUnderEveryPopover_data();
    void stopKeyUnderEveryPopover();
    void everyQuestionAnswersKeysSafely_data();
    void everyQuestionAnswersKeysSafely();
    void closeWindowInTheMenu();

private:
    // Shows the window a row is about and waits until it has the keyboard.
    QQuickWindow* bringUp(const QString& which);
    // Types `text` into the window's message editor and sends it with Return; true once it streams
    // (or, for a short answer, has finished).
    bool send(const QString& which, const QString& text, bool waitForEnd);
    ChatSession& sessionOf(const QString& which);
    QString draftOf(const QString& which);
    // Clicks into the window's message editor; true once it has the keyboard.
    bool clickIntoEditor(QQuickWindow* window);
    // Chooses the access mode `itemId` from `window`'s local-access menu with the pointer.
    bool chooseAccess(QQuickWindow* window, const QString& itemId);

    AtspiClient m_atspi;
    std::unique_ptr<XDesk> m_desk;
    std::unique_ptr<Application> m_app;
    QTemporaryDir m_folder;
};

void tst_ChatWindowKeys::initTestCase()
{
    QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    m_desk = std::make_unique<XDesk>();
    QVERIFY2(m_desk->isOpen(), "no X display");
    m_app = std::make_unique<Application>();
    QVERIFY(m_app->state.model());
    m_app->main.open();
    QVERIFY(m_app->main.window());
    QVERIFY(QTest::qWaitForWindowExposed(m_app->main.window()));
    QVERIFY(m_app->signIn());
    QVERIFY(m_app->delegate.quickChat());
    QVERIFY(m_folder.isValid());
}

// What a failed case may have left open is closed, so the next case starts as the others do.
void tst_ChatWindowKeys::cleanup()
{
    if (!m_app)
        return;
    for (ui::DialogService* questions : {&m_app->model().dialogs(), &m_app->quick().questions()}) {
        if (questions->current())
            (void)questions->current()->chooseCancel();
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && (qobject_cast<ui::PopoverWindow*>(window) || qobject_cast<ui::SheetWindow*>(window)))
            window->close();
    }
    m_app->model().chat().stop();
    m_app->quick().session().stop();
    (void)QTest::qWaitFor([&] { return !m_app->model().chat().isBusy() && !m_app->quick().session().isBusy(); }, 30000);
}

void tst_ChatWindowKeys::cleanupTestCase()
{
    m_app.reset();
    m_desk.reset();
}

QQuickWindow* tst_ChatWindowKeys::bringUp(const QString& which)
{
    if (which == QLatin1String("panel")) {
        ui::QuickChatController& quick = m_app->quick();
        if (!quick.panel() || !quick.panel()->isVisible())
            quick.toggle();
        if (!QTest::qWaitFor([&] { return quick.panel() && quick.panel()->isVisible(); }, 10000))
            return nullptr;
        quick.panel()->requestActivate();
        return waitForKeyboard(quick.panel()) ? quick.panel() : nullptr;
    }
    if (!m_app->main.window())
        m_app->main.open();
    QQuickWindow* window = m_app->main.window();
    if (!window || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    // The quick chat, always on top, would cover it.
    if (m_app->quick().panel())
        m_app->quick().hide();
    window->requestActivate();
    return waitForKeyboard(window) ? window : nullptr;
}

ChatSession& tst_ChatWindowKeys::sessionOf(const QString& which)
{
    return which == QLatin1String("panel") ? m_app->quick().session() : m_app->model().chat();
}

QString tst_ChatWindowKeys::draftOf(const QString& which)
{
    return which == QLatin1String("panel") ? m_app->quick().draft() : QString::fromStdString(m_app->model().draft());
}

bool tst_ChatWindowKeys::send(const QString& which, const QString& text, bool waitForEnd)
{
    QQuickWindow* window = bringUp(which);
    if (!window) {
        qWarning() << "no window with the keyboard:" << which;
        return false;
    }
    if (!clickIntoEditor(window)) {
        qWarning() << "the editor did not take the keyboard:" << QGuiApplication::focusObject();
        return false;
    }
    // The quick chat may start over meanwhile (a new session): the session is read anew each time.
    const auto session = [&]() -> ChatSession& { return sessionOf(which); };
    if (!QTest::qWaitFor([&] { return !session().isBusy(); }, 60000))
        return false;
    const std::size_t turns = session().conversation().turns.size();
    // A stopped turn puts its prompt back into the editor: cleared first.
    if (!m_desk->press(Qt::Key_A, Qt::ControlModifier) || !m_desk->press(Qt::Key_Backspace) || !m_desk->type(text)) {
        qWarning() << "the editor did not have the keys";
        return false;
    }
    const auto draft = [&] { return draftOf(which); };
    if (!QTest::qWaitFor([&] { return draft() == text; }, 10000)) {
        qWarning() << "the editor holds" << draft();
        return false;
    }
    if (!m_desk->press(Qt::Key_Return))
        return false;
    if (!QTest::qWaitFor([&] { return session().conversation().turns.size() > turns || session().isStreaming(); }, 30000)) {
        qWarning() << "not sent:" << turns << session().conversation().turns.size() << session().isBusy() << session().canSend()
                   << draft() << m_app->model().mainChat()->errorMessage() << QGuiApplication::focusObject();
        return false;
    }
    if (waitForEnd)
        return QTest::qWaitFor([&] { return !session().isBusy(); }, 60000);
    // Streaming, with some of the answer shown.
    return QTest::qWaitFor([&] {
        const auto messages = session().messages();
        return session().isStreaming() && !messages.empty() && messages.back().role == ChatMessage::Role::assistant
            && !messages.back().content.empty();
    }, 30000);
}

bool tst_ChatWindowKeys::clickIntoEditor(QQuickWindow* window)
{
    QQuickItem* editor = shown(window, QStringLiteral("messageEditor"));
    if (!editor || !QTest::qWaitFor([&] { return editor->isEnabled(); }, 30000))
        return false;
    // A panel that has just changed its height may still be on its way there: a click that missed
    // is made again, as a person would.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (m_desk->click(middleShown(editor)) && QTest::qWaitFor([&] {
                auto* focus = qobject_cast<QQuickItem*>(QGuiApplication::focusObject());
                return focus && focus->window() == window && focus->objectName() == QLatin1String("textArea")
                    && focus->hasActiveFocus();
            }, 3000))
            return true;
    }
    return false;
}

bool tst_ChatWindowKeys::chooseAccess(QQuickWindow* window, const QString& itemId)
{
    QQuickItem* trigger = shown(window, QStringLiteral("localAccessMenu"));
    if (!trigger)
        return false;
    if (!m_desk->click(middleShown(trigger)))
        return false;
    ui::PopoverWindow* menu = nullptr;
    QQuickItem* row = nullptr;
    if (!QTest::qWaitFor([&] {
            menu = qobject_cast<ui::PopoverWindow*>(QGuiApplication::focusWindow());
            row = menu && hasKeyboard(menu) ? lowest(menu, QStringLiteral("row-") + itemId) : nullptr;
            return row && row->isEnabled();
        }, 10000))
        return false;
    if (!m_desk->click(middleShown(row)))
        return false;
    return QTest::qWaitFor([&] { return !menu->isVisible(); }, 10000);
}

// ---- Ctrl+. under the popovers

void tst_ChatWindowKeys::stopKeyUnderEveryPopover_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("opener");  // the objectName of what the person clicks
    QTest::addColumn<int>("button");      // the pointer button
    QTest::addColumn<bool>("streaming");  // the popover can be open while an answer streams
    // The model picker closes while a turn runs: the key only closes it.
    QTest::addRow("panel: local-access menu") << "panel" << "localAccessMenu" << 1 << true;
    QTest::addRow("panel: an earlier reply's menu") << "panel" << "quickAssistantMessage" << 3 << true;
    QTest::addRow("panel: model picker") << "panel" << "modelPickerButton" << 1 << false;
    QTest::addRow("panel: project and agent menu") << "panel" << "contextPicker" << 1 << false;
    QTest::addRow("main: local-access menu") << "main" << "localAccessMenu" << 1 << true;
    QTest::addRow("main: a reply's menu") << "main" << "answer" << 3 << true;
    QTest::addRow("main: application menu") << "main" << "applicationMenu" << 1 << true;
    QTest::addRow("main: account menu") << "main" << "accountMenu" << 1 << true;
    QTest::addRow("main: model picker") << "main" << "modelPickerButton" << 1 << false;
}

void tst_ChatWindowKeys::stopKeyUnderEveryPopover()
{
    QFETCH(QString, window);
    QFETCH(QString, opener);
    QFETCH(int, button);
    QFETCH(bool, streaming);
    const auto session = [&]() -> ChatSession& { return sessionOf(window); };
    if (streaming)
        QVERIFY(send(window, QStringLiteral("/long 200"), false));
    else if (window == QLatin1String("panel") && !m_app->quick().isExpanded())
        QVERIFY(send(window, QStringLiteral("hello"), true));
    QQuickWindow* chatWindow = bringUp(window);
    QVERIFY(chatWindow);

    // The popover, opened by the pointer, takes the keyboard.
    // The panel's reply: the one before the answer that streams, whose row the next word would
    // lay out anew.
    QQuickItem* target = lowest(chatWindow, opener, opener == QLatin1String("quickAssistantMessage") ? 1 : 0);
    QVERIFY2(target, qPrintable(opener));
    QTRY_VERIFY(target->isEnabled());
    QVERIFY(m_desk->click(middleShown(target), button == 3 ? Qt::RightButton : Qt::LeftButton));
    ui::PopoverWindow* popover = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((popover = qobject_cast<ui::PopoverWindow*>(QGuiApplication::focusWindow())) && popover->isVisible()
                                 && hasKeyboard(popover) && m_desk->inputFocus() == popover->winId(),
                             10000);
    QCOMPARE(openedFrom(popover), chatWindow);
    QCOMPARE(session().isStreaming(), streaming);

    const QString typed = draftOf(window);
    QVERIFY(m_desk->press(Qt::Key_Period, Qt::ControlModifier));
    // The answer stops long before its 200 words (30 seconds of them) are through.
    QTRY_VERIFY(!popover->isVisible());
    QTRY_VERIFY(!session().isStreaming());
    if (streaming) {
        const auto messages = session().messages();
        QVERIFY(!messages.empty());
        QVERIFY2(messages.back().content.find("word200") == std::string::npos, messages.back().content.c_str());
        const auto chats = m_app->app.service.requests("POST", "/api/chat");
        QVERIFY(!chats.empty());
        QTRY_VERIFY(m_app->app.service.requests("POST", "/api/chat").back().finished);
        QVERIFY(m_app->app.service.requests("POST", "/api/chat").back().closedByClient);
        // The stopped turn ends by putting its prompt back into the editor.
        QTRY_COMPARE(draftOf(window), QStringLiteral("/long 200"));
    } else {
        // The key typed nothing into the editor it reached.
        QCOMPARE(draftOf(window), typed);
    }
    // The window has the keyboard again, its popover closed for good.
    QTRY_VERIFY(hasKeyboard(chatWindow));
    QVERIFY(!popover->property("open").toBool());
}

// ---- The questions

void tst_ChatWindowKeys::everyQuestionAnswersKeysSafely_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("keys");
    // The answer chosen, by its title; empty: none, the question still waits.
    QTest::addColumn<QString>("answer");

    const QString newQuick = QStringLiteral("Start a new quick chat?");
    const QString quitQuick = QStringLiteral("Quit with unsaved quick chat changes?");
    for (const QString& quick : {newQuick, quitQuick}) {
        const QString act = quick == newQuick ? QStringLiteral("Discard") : QStringLiteral("Quit");
        QTest::addRow("%s Return", qPrintable(quick)) << quick << "Return" << "Cancel";
        QTest::addRow("%s Enter", qPrintable(quick)) << quick << "Enter" << "Cancel";
        QTest::addRow("%s Escape", qPrintable(quick)) << quick << "Escape" << "Cancel";
        // The keyboard starts on "Cancel"; Tab moves it on, and Tab again back.
        QTest::addRow("%s Tab Space", qPrintable(quick)) << quick << "Tab Space" << act;
        QTest::addRow("%s Tab Return", qPrintable(quick)) << quick << "Tab Return" << act;
        QTest::addRow("%s Tab Tab Return", qPrintable(quick)) << quick << "Tab Tab Return" << "Cancel";
    }

    // Saving offered: "Save chat" is the default, which loses nothing.
    const QString keep = QStringLiteral("Keep this chat?");
    QTest::addRow("%s Return", qPrintable(keep)) << keep << "Return" << "Save chat";
    QTest::addRow("%s Escape", qPrintable(keep)) << keep << "Escape" << "Cancel";
    QTest::addRow("%s Tab Return", qPrintable(keep)) << keep << "Tab Return" << "Discard";
    QTest::addRow("%s Tab Space", qPrintable(keep)) << keep << "Tab Space" << "Discard";
    const QString keepStreaming = QStringLiteral("Keep this chat? (streaming)");
    QTest::addRow("%s Return", qPrintable(keepStreaming)) << keepStreaming << "Return" << "Cancel";
    QTest::addRow("%s Enter", qPrintable(keepStreaming)) << keepStreaming << "Enter" << "Cancel";
    QTest::addRow("%s Escape", qPrintable(keepStreaming)) << keepStreaming << "Escape" << "Cancel";
    QTest::addRow("%s Tab Space", qPrintable(keepStreaming)) << keepStreaming << "Tab Space" << "Discard";

    const QString replace = QStringLiteral("Replace later messages?");
    QTest::addRow("%s Return", qPrintable(replace)) << replace << "Return" << "Cancel";
    QTest::addRow("%s Escape", qPrintable(replace)) << replace << "Escape" << "Cancel";
    QTest::addRow("%s Tab Space", qPrintable(replace)) << replace << "Tab Space" << "Send edit";
    QTest::addRow("%s Tab Return", qPrintable(replace)) << replace << "Tab Return" << "Send edit";

    // "Save" answers Return, and Return presses what Tab reached.
    const QString editor = QStringLiteral("Save your changes?");
    QTest::addRow("%s Return", qPrintable(editor)) << editor << "Return" << "Save";
    QTest::addRow("%s Escape", qPrintable(editor)) << editor << "Escape" << "Cancel";
    QTest::addRow("%s Tab Return", qPrintable(editor)) << editor << "Tab Return" << "Discard";
    QTest::addRow("%s Tab Tab Return", qPrintable(editor)) << editor << "Tab Tab Return" << "Cancel";

    // The screens' own questions: Return and Escape cancel, Return on the destructive answer the
    // person moved to gives it.
    for (const char* screen : {"Delete chat?", "Delete task?", "Delete agent?", "Delete project?"}) {
        QTest::addRow("%s Return", screen) << screen << "Return" << "Cancel";
        QTest::addRow("%s Escape", screen) << screen << "Escape" << "Cancel";
    }
    QTest::addRow("Delete chat? Enter") << "Delete chat?" << "Enter" << "Cancel";
    QTest::addRow("Delete chat? Tab Return") << "Delete chat?" << "Tab Return" << "Delete";
    QTest::addRow("Delete chat? Tab Space") << "Delete chat?" << "Tab Space" << "Delete";
    QTest::addRow("Delete task? Tab Space") << "Delete task?" << "Tab Space" << "Delete task";
    QTest::addRow("Delete task? Tab Return") << "Delete task?" << "Tab Return" << "Delete task";
    QTest::addRow("Delete agent? Tab Enter") << "Delete agent?" << "Tab Enter" << "Delete agent";
    const QString forget = QStringLiteral("Forget this account's local data?");
    QTest::addRow("%s Return", qPrintable(forget)) << forget << "Return" << "Cancel";
    QTest::addRow("%s Escape", qPrintable(forget)) << forget << "Escape" << "Cancel";
    QTest::addRow("%s Tab Return", qPrintable(forget)) << forget << "Tab Return" << "Forget local data";
    const QString import = QStringLiteral("Import legacy agents into this account?");
    QTest::addRow("%s Return", qPrintable(import)) << import << "Return" << "Cancel";
    QTest::addRow("%s Escape", qPrintable(import)) << import << "Escape" << "Cancel";

    // The local-access confirmation: the keyboard starts on "Enable tools", which Return gives.
    // "Cancel" reached by Tab answers Return; asked again, the keyboard starts afresh.
    const QString tools = QStringLiteral("Enable local tools?");
    QTest::addRow("%s Tab Return", qPrintable(tools)) << tools << "Tab Return" << "Cancel";
    QTest::addRow("%s Return", qPrintable(tools)) << tools << "Return" << "Enable tools";
    QTest::addRow("%s Escape", qPrintable(tools)) << tools << "Escape" << "Cancel";
    QTest::addRow("%s Tab Space", qPrintable(tools)) << tools << "Tab Space" << "Cancel";
    // Full access has no default: the keyboard starts on no answer, and Return never allows, not even
    // where the person moved the keyboard to "Allow Full access for this chat"; Space there does.
    const QString full = QStringLiteral("Allow Full access?");
    const QString allow = QStringLiteral("Allow Full access for this chat");
    QTest::addRow("%s Return", qPrintable(full)) << full << "Return" << "";
    QTest::addRow("%s Tab Tab Return", qPrintable(full)) << full << "Tab Tab Return" << "";
    QTest::addRow("%s Tab Tab Space", qPrintable(full)) << full << "Tab Tab Space" << allow;
}

void tst_ChatWindowKeys::everyQuestionAnswersKeysSafely()
{
    QFETCH(QString, question);
    QFETCH(QString, keys);
    QFETCH(QString, answer);
    ui::ApplicationModel& model = m_app->model();
    ui::QuickChatController& quick = m_app->quick();

    // Raises the question; `asked` is the window that asks it and `chosen` tells the answer given so far.
    QQuickWindow* asked = nullptr;
    std::function<QString()> chosen;
    // What must hold afterwards, the answer given.
    std::function<void()> afterwards;
    std::unique_ptr<QSignalSpy> answers;
    // The answers of the question as it shows them (a request's list empties once it is answered).
    std::vector<ui::DialogAnswer> shownAnswers;
    const auto byAlert = [&](ui::SheetWindow* alert) {
        asked = alert;
        answers = std::make_unique<QSignalSpy>(alert, SIGNAL(answered(int,int)));
        chosen = [&] {
            if (answers->isEmpty())
                return QString();
            const auto index = std::size_t(answers->constFirst().constFirst().toInt());
            return index < shownAnswers.size() ? shownAnswers[index].title : QStringLiteral("?");
        };
    };

    std::optional<bool> quitAnswer;
    const auto askQuit = [&]() -> QCoro::Task<void> { quitAnswer = co_await quick.confirmQuit(); };
    std::optional<QCoro::Task<void>> quitting;
    std::optional<ui::EditorNavigationAnswer> editorAnswer;
    const auto askEditor = [&]() -> QCoro::Task<void> {
        editorAnswer = co_await ui::confirmEditorNavigation(ui::editorPrompts(model.dialogs()));
    };
    std::optional<QCoro::Task<void>> leaving;

    if (question.startsWith(QLatin1String("Start a new quick chat")) || question.startsWith(QLatin1String("Quit with"))) {
        // A quick conversation with a draft under it: what the question puts at stake.
        if (quick.session().conversation().turns.empty())
            QVERIFY(send(QStringLiteral("panel"), QStringLiteral("hello"), true));
        QQuickWindow* panel = bringUp(QStringLiteral("panel"));
        QVERIFY(panel);
        QVERIFY(clickIntoEditor(panel));
        QVERIFY(m_desk->press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(m_desk->press(Qt::Key_Backspace));
        QVERIFY(m_desk->type(QStringLiteral("keep me")));
        QTRY_COMPARE(quick.draft(), QStringLiteral("keep me"));
        const QPointer<ChatSession> before(quick.sessionObject());
        const std::size_t turns = before->conversation().turns.size();
        if (question.startsWith(QLatin1String("Start")))
            QVERIFY(m_desk->click(middleShown(shown(panel, QStringLiteral("newChatButton")))));
        else
            quitting.emplace(askQuit());
        QTRY_VERIFY(quick.questions().current());
        byAlert(sheetNamed(panel, QStringLiteral("quickChatQuestion")));
        afterwards = [&, before, turns] {
            if (chosen() == QLatin1String("Discard")) {
                QTRY_VERIFY(quick.sessionObject() != before.data());
                QCOMPARE(quick.draft(), QString());
                return;
            }
            // The conversation and its draft survive.
            QVERIFY(before);
            QCOMPARE(quick.sessionObject(), before.data());
            QCOMPARE(quick.session().conversation().turns.size(), turns);
            QCOMPARE(quick.draft(), QStringLiteral("keep me"));
            if (quitting) {
                QTRY_VERIFY(quitAnswer.has_value());
                QCOMPARE(*quitAnswer, chosen() == QLatin1String("Quit"));
            }
            quick.setDraft(QString());
        };
    } else if (question.startsWith(QLatin1String("Keep this chat?"))) {
        const bool streaming = question.contains(QLatin1String("streaming"));
        if (streaming)
            QVERIFY(send(QStringLiteral("main"), QStringLiteral("/long 200"), false));
        else if (!model.chat().needsDiscardConfirmation() || model.chat().isBusy())
            QVERIFY(send(QStringLiteral("main"), QStringLiteral("keep this"), true));
        QQuickWindow* window = bringUp(QStringLiteral("main"));
        QVERIFY(window);
        const QPointer<ChatSession> before(&model.chat());
        const std::size_t turns = before->conversation().turns.size();
        const std::size_t saved = m_app->app.service.savedChatCount();
        QVERIFY(m_desk->press(Qt::Key_N, Qt::ControlModifier));
        QTRY_VERIFY(model.dialogs().current());
        byAlert(sheetNamed(window, QStringLiteral("dialogPresenter")));
        afterwards = [&, before, turns, saved, streaming] {
            const QString given = chosen();
            if (given == QLatin1String("Cancel")) {
                QVERIFY(before);
                QCOMPARE(&model.chat(), before.data());
                QCOMPARE(model.chat().conversation().turns.size(), turns);
            } else if (given == QLatin1String("Save chat")) {
                QTRY_COMPARE(m_app->app.service.savedChatCount(), saved + 1);
            } else {
                QTRY_VERIFY(&model.chat() != before.data());
            }
            if (streaming && given == QLatin1String("Cancel"))
                model.chat().stop();
            QTRY_VERIFY(!model.chat().isBusy());
        };
    } else if (question == QLatin1String("Replace later messages?")) {
        if (model.chat().conversation().turns.empty())
            QVERIFY(send(QStringLiteral("main"), QStringLiteral("first"), true));
        QQuickWindow* window = bringUp(QStringLiteral("main"));
        QVERIFY(window);
        const QString turn = QString::fromStdString(model.chat().conversation().turns.front().id.toString());
        auto replaced = std::make_shared<QSignalSpy>(model.mainChat(), &ui::MainChat::replaceLaterMessagesAnswered);
        model.mainChat()->confirmReplacingLaterMessages(turn);
        QTRY_VERIFY(model.dialogs().current());
        byAlert(sheetNamed(window, QStringLiteral("dialogPresenter")));
        afterwards = [&, replaced, turn] {
            QTRY_COMPARE(replaced->size(), 1);
            QCOMPARE(replaced->constFirst().at(0).toString(), turn);
            QCOMPARE(replaced->constFirst().at(1).toBool(), chosen() == QLatin1String("Send edit"));
        };
    } else if (question == QLatin1String("Save your changes?")) {
        QQuickWindow* window = bringUp(QStringLiteral("main"));
        QVERIFY(window);
        leaving.emplace(askEditor());
        QTRY_VERIFY(model.dialogs().current());
        byAlert(sheetNamed(window, QStringLiteral("dialogPresenter")));
        afterwards = [&] {
            QTRY_VERIFY(editorAnswer.has_value());
            const QString given = chosen();
            QCOMPARE(*editorAnswer, given == QLatin1String("Save")      ? ui::EditorNavigationAnswer::save
                                    : given == QLatin1String("Discard") ? ui::EditorNavigationAnswer::discard
                                                                        : ui::EditorNavigationAnswer::cancel);
        };
    } else if (question == QLatin1String("Enable local tools?") || question == QLatin1String("Allow Full access?")) {
        QQuickWindow* window = bringUp(QStringLiteral("main"));
        QVERIFY(window);
        // A model that takes tools, and the folder chosen for this chat before (the chooser is the
        // file choosers' tests').
        model.chat().selectModel("dev/echo");
        QM_VERIFY_OK(model.context().selectWorkspace(QUrl::fromLocalFile(m_folder.path())));
        const bool full = question.startsWith(QLatin1String("Allow"));
        const LocalAccessMode mode = full ? LocalAccessMode::fullAccess : LocalAccessMode::readOnlyWorkspace;
        QVERIFY(chooseAccess(window, full ? QStringLiteral("fullAccess") : QStringLiteral("readOnlyWorkspace")));
        ui::SheetWindow* sheet = nullptr;
        QTRY_VERIFY((sheet = qobject_cast<ui::SheetWindow*>(shownSheet())));
        QCOMPARE(sheet->title(), question);
        asked = sheet;
        const auto granted = [&, mode] {
            const auto& grant = model.chat().tools().grant();
            return grant && grant->mode() == mode;
        };
        chosen = [sheet, granted, full]() -> QString {
            if (granted())
                return full ? QStringLiteral("Allow Full access for this chat") : QStringLiteral("Enable tools");
            return sheet->isVisible() ? QString() : QStringLiteral("Cancel");
        };
        afterwards = [&, window, granted] {
            // Back to no access for the next row.
            if (granted()) {
                QVERIFY(chooseAccess(window, QStringLiteral("off")));
                QTRY_VERIFY(!model.chat().tools().grant());
            }
        };
    } else {
        // The screens' own questions, opened where their screen shows them.
        QQuickWindow* window = bringUp(QStringLiteral("main"));
        QVERIFY(window);
        QString name = QStringLiteral("deleteDialog");
        if (question == QLatin1String("Delete task?"))
            model.setDestination(ui::Destination::ScheduledTasks);
        else if (question == QLatin1String("Delete agent?"))
            model.setDestination(ui::Destination::Agents), name = QStringLiteral("deleteAgentDialog");
        else if (question == QLatin1String("Delete project?"))
            model.setDestination(ui::Destination::Projects), name = QStringLiteral("deleteProjectDialog");
        else if (question.startsWith(QLatin1String("Forget")))
            model.setDestination(ui::Destination::Projects), name = QStringLiteral("forgetDialog");
        else if (question.startsWith(QLatin1String("Import")))
            model.setDestination(ui::Destination::Projects), name = QStringLiteral("importDialog");
        else
            model.setDestination(ui::Destination::Chat);
        ui::SheetWindow* alert = nullptr;
        QTRY_VERIFY((alert = sheetNamed(window, name, question.startsWith(QLatin1String("Import")) ? QString() : question)));
        if (question.startsWith(QLatin1String("Import"))) {
            // The projects screen asks about the legacy agents.
            QQuickItem* screen = nullptr;
            std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
                if (item->property("importing").isValid())
                    screen = item;
                for (QQuickItem* child : item->childItems())
                    visit(child);
            };
            visit(window->contentItem());
            QVERIFY(screen);
            screen->setProperty("importing", QStringLiteral("agents"));
        }
        byAlert(alert);
        alert->setProperty("open", true);
        afterwards = [&] { model.setDestination(ui::Destination::Chat); };
    }

    QVERIFY(asked);
    QTRY_VERIFY(asked->isVisible());
    QVERIFY(waitForKeyboard(asked));
    QTRY_COMPARE(m_desk->inputFocus(), asked->winId());
    // In front of the window it asks about, on a bare X server too (no window manager stacks them here).
    const int under = m_desk->stackingIndex(asked->transientParent()->winId());
    QVERIFY(under >= 0 && m_desk->stackingIndex(asked->winId()) > under);
    QCOMPARE(asked->title(), question.section(QLatin1String(" ("), 0, 0));
    // The question's answers, each one button: a destructive one drawn alike in every question. The
    // keyboard starts on the default answer with its focus ring showing, or on none without a default.
    QQuickItem* answerRow = nullptr;
    std::function<void(QQuickItem*)> findRow = [&](QQuickItem* item) {
        if (item->property("cancelIndex").isValid() && item->property("answers").isValid())
            answerRow = item;
        for (QQuickItem* child : item->childItems())
            findRow(child);
    };
    findRow(asked->contentItem());
    QVERIFY(answerRow);
    for (const QVariant& answer : answerRow->property("answers").toList())
        shownAnswers.push_back(answer.value<ui::DialogAnswer>());
    QList<QQuickItem*> answerButtons;
    std::function<void(QQuickItem*)> findButtons = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("dialogAnswer"))
            answerButtons << item;
        for (QQuickItem* child : item->childItems())
            findButtons(child);
    };
    findButtons(asked->contentItem());
    QCOMPARE(answerButtons.size(), qsizetype(shownAnswers.size()));
    const QStringList destructive{QStringLiteral("Discard"), QStringLiteral("Quit"), QStringLiteral("Send edit"), QStringLiteral("Delete"),
                                  QStringLiteral("Delete task"), QStringLiteral("Delete agent"),
                                  QStringLiteral("Delete local configuration"), QStringLiteral("Forget local data")};
    for (QQuickItem* button : std::as_const(answerButtons)) {
        const QString title = button->property("text").toString();
        QVERIFY2(button->isVisible(), qPrintable(title));
        QCOMPARE(button->property("destructive").toBool(), destructive.contains(title));
        if (destructive.contains(title))
            QCOMPARE(button->property("kind").toInt(), 1); // secondary: its title in the brand colour
    }
    const int byReturn = answerRow->property("defaultIndex").toInt();
    QQuickItem* startsOn = asked->activeFocusItem();
    QVERIFY(startsOn);
    if (byReturn >= 0) {
        QCOMPARE(startsOn->property("text").toString(), shownAnswers[std::size_t(byReturn)].title);
        QQuickItem* ring = findItem(startsOn, QStringLiteral("focusRing"));
        QVERIFY(ring);
        QVERIFY(QQmlProperty::read(ring, QStringLiteral("border.color")).value<QColor>().alpha() > 0);
    } else {
        QVERIFY(!answerButtons.contains(startsOn));
    }
    if (keys == QLatin1String("Return") && !question.startsWith(QLatin1String("Quit")))
        screenshot(qobject_cast<QQuickWindow*>(asked->transientParent()), {qobject_cast<QQuickWindow*>(asked->transientParent()), asked},
                   QString(question).remove(QRegularExpression(QStringLiteral("[^A-Za-z ]"))).trimmed().replace(QLatin1Char(' '), QLatin1Char('-')));

    // Each Tab as a person presses it, seeing the keyboard move before the next key.
    for (const QString& key : keys.split(u' ')) {
        QQuickItem* on = asked->activeFocusItem();
        QVERIFY(m_desk->press(keyNamed(key)));
        if (key == QLatin1String("Tab"))
            QTRY_VERIFY(asked->activeFocusItem() != on);
    }
    if (answer.isEmpty()) {
        // The key did nothing: Shift+Tab, pressed after it, still moves the keyboard within the
        // question, which then answers Escape with its cancel button.
        QQuickItem* on = asked->activeFocusItem();
        QVERIFY(m_desk->press(Qt::Key_Tab, Qt::ShiftModifier));
        QTRY_VERIFY(asked->activeFocusItem() != on);
        QVERIFY(asked->isVisible());
        QCOMPARE(chosen(), QString());
        QVERIFY(m_desk->press(Qt::Key_Escape));
        QTRY_COMPARE(chosen(), QStringLiteral("Cancel"));
    } else {
        QTRY_COMPARE(chosen(), answer);
    }
    QTRY_VERIFY(!asked->isVisible());
    afterwards();
    if (quitting)
        QTRY_VERIFY(quitAnswer.has_value());
    if (leaving)
        QTRY_VERIFY(editorAnswer.has_value());
}

// ---- "Close Window"

void tst_ChatWindowKeys::closeWindowInTheMenu()
{
    QQuickWindow* window = bringUp(QStringLiteral("main"));
    QVERIFY(window);
    QQuickItem* button = lowest(window, QStringLiteral("applicationMenu"));
    QVERIFY(button);
    auto* rows = button->property("model").value<ui::ControlMenuModel*>();
    QVERIFY(rows);
    QStringList titles;
    for (int i = 0; i < rows->rowCount(); ++i)
        titles << rows->data(rows->index(i), ui::ControlMenuModel::TitleRole).toString();
    const qsizetype close = titles.indexOf(QStringLiteral("Close Window"));
    QVERIFY2(close >= 0, qPrintable(titles.join(QStringLiteral(", "))));
    // Last of the file commands, just above "Quit Quillmere", with its key.
    QCOMPARE(titles.value(close + 1), QStringLiteral("Quit Quillmere"));
    QCOMPARE(titles.value(close - 1), QStringLiteral("Stop response"));
    const QModelIndex row = rows->index(int(close));
    QCOMPARE(rows->data(row, ui::ControlMenuModel::ShortcutRole).toString(), QStringLiteral("Ctrl+W"));
    QCOMPARE(rows->data(row, ui::ControlMenuModel::SectionRole).toString(), QStringLiteral("File"));
    QCOMPARE(rows->data(rows->index(int(close + 1)), ui::ControlMenuModel::SectionRole).toString(), QStringLiteral("File"));
    QVERIFY(rows->data(row, ui::ControlMenuModel::EnabledRole).toBool());

    // Opened by the pointer, read as a screen reader reads it, and chosen by the pointer.
    QVERIFY(m_desk->click(middleShown(button)));
    ui::PopoverWindow* menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<ui::PopoverWindow*>(QGuiApplication::focusWindow())) && hasKeyboard(menu));
    screenshot(window, {menu}, QStringLiteral("application-menu"));
    const AtspiObject app = m_atspi.application();
    AtspiObject item;
    QTRY_VERIFY(!(item = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Close Window"))).isNull());
    QVERIFY(m_atspi.states(item).has(ATSPI_STATE_ENABLED));
    // Its key is read as its description.
    QCOMPARE(m_atspi.description(item), QStringLiteral("Ctrl+W"));
    QQuickItem* entry = nullptr;
    QTRY_VERIFY((entry = lowest(menu, QStringLiteral("row-closeWindow"))));
    QPointer<QQuickWindow> closing(window);
    QVERIFY(m_desk->click(middleShown(entry)));
    // The chat of the earlier cases is not saved: the window asks first, as for Ctrl+W.
    QTRY_VERIFY(closing.isNull() || m_app->model().dialogs().current());
    if (auto* asked = m_app->model().dialogs().current()) {
        QCOMPARE(asked->message(), QStringLiteral("Keep this chat?"));
        QVERIFY(asked->chooseTitled(QStringLiteral("Discard")));
    }
    // The window goes as Ctrl+W takes it; the application stays, and opening brings a new window.
    QTRY_VERIFY(closing.isNull());
    QVERIFY(!m_app->main.window());
    QVERIFY(m_app->state.model());
    m_app->main.open();
    QVERIFY(m_app->main.window());
    QVERIFY(QTest::qWaitForWindowExposed(m_app->main.window()));
}

QTEST_MAIN(tst_ChatWindowKeys)
#include "tst_ChatWindowKeys.moc"
