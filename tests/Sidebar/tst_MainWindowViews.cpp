// test-needs: secret-service
// test-needs: desktop
// The main window's root view bound to the application model against the development service: the
// signed-out screen and its sign-in, the sidebar with the saved chats by date section, its rows'
// commands, the error banner, the sidebar width, keyboard focus order, and what a screen reader reads
// of them over AT-SPI. With QM_SCREENSHOT_DIR set, every screen is written in Light, Dark and Red at the
// default and the minimum window size.

#include "App/AppFixture.h"

#include "Quillmere/App/Destination.h"
#include "Quillmere/App/ErrorBanner.h"
#include "Quillmere/App/SidebarWidth.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/SymbolGlyph.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Sidebar/SavedChatSectionsModel.h"
#include "Quillmere/Sidebar/SidebarText.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/ManualSchedulerClock.h"
#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/Contrast.h"
#include "common/app/ScreenTests.h"

#include <QAbstractAnimation>
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using qm::ui::AppTheme;

namespace {

const QByteArray rootScene = "import Quillmere.App\nRootView { anchors.fill: parent }";

constexpr QSize defaultSize(1280, 820);
constexpr QSize minimumSize(480, 600);

// While it lives, the thread's animations move on by one frame's time at each step() and at no other
// time, however long a step took: an animation is seen through its frames on a busy machine too, where
// the clock would run the whole of it between two frames.
class SteppedAnimations final : public QAnimationDriver {
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    SteppedAnimations(const SteppedAnimations&) = delete;
    SteppedAnimations& operator=(const SteppedAnimations&) = delete;

    qint64 elapsed() const override { return m_elapsed; }
    // Steps until `done` holds, at most `frames` times; whether it came to hold.
    bool stepUntil(const std::function<bool()>& done, int frames = 1000)
    {
        for (int frame = 0; frame < frames; ++frame) {
            // An animation begins from the event loop.
            QCoreApplication::processEvents();
            if (done())
                return true;
            m_elapsed += 16;
            advance();
        }
        return done();
    }

protected:
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

// The saved-chat list the service answers once, dated around `now`: two today, one yesterday, two in
// the previous week, one older; with `saved`, a seventh chat saved just now at the top.
qmdev::CannedResponse chatList(Instant now, const char* saved = nullptr)
{
    const auto at = [&](std::chrono::microseconds ago) {
        return date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(now - ago));
    };
    // "An hour ago" is yesterday in the first hour of a day: the chat meant for today is put halfway
    // between the local midnight and now when that is nearer.
    const date::time_zone* zone = date::current_zone();
    const auto midnight = zone->to_sys(date::floor<date::days>(zone->to_local(now)), date::choose::earliest);
    const std::chrono::microseconds earlierToday = std::min<std::chrono::microseconds>(1h, (now - midnight) / 2);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (saved)
        list.push_back({{"id", "00000007-0000-4000-8000-000000000000"}, {"title", saved}, {"updated_at", at(0h)}});
    const std::pair<const char*, std::chrono::microseconds> chats[] = {
        {"Hull lengths of the Thames barges", 0h},
        {"A very long title that goes on and on about the tides of the estuary and the ferries", earlierToday},
        {"Packing list", 24h},
        {"Sourdough hydration", 24h * 3},
        {"Tax forms", 24h * 5},
        {"Garden plan", 24h * 40}};
    int n = 0;
    for (const auto& [title, ago] : chats)
        list.push_back({{"id", "0000000" + std::to_string(++n) + "-0000-4000-8000-000000000000"},
                        {"title", title},
                        {"updated_at", at(ago)}});
    qmdev::CannedResponse response;
    response.status = 200;
    response.body = list.dump();
    return response;
}

QStringList tabOrder(QQuickItem* first, int count)
{
    QStringList names;
    QQuickItem* item = first;
    for (int i = 0; i < count && item; ++i) {
        QString name = item->objectName();
        if (name.isEmpty())
            name = item->property("text").toString();
        names << name;
        item = item->nextItemInFocusChain(true);
        if (item == first)
            break;
    }
    return names;
}

} // namespace

class tst_MainWindowViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }
    void init() { failOnAnyWarning(); }

    // The account button's texts and the rename rule.
    void sidebarText_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("title");
        QTest::addRow("no address") << "" << "Q" << "Quillmere account";
        QTest::addRow("lower-case") << "ada@example.org" << "A" << "ada@example.org";
        QTest::addRow("letter with a mark") << QStringLiteral("e\u0301mile@example.org") << QStringLiteral("E\u0301")
                                            << QStringLiteral("e\u0301mile@example.org");
    }
    void sidebarText()
    {
        QFETCH(QString, email);
        QFETCH(QString, initial);
        QFETCH(QString, title);
        QCOMPARE(ui::SidebarText::avatarInitial(email), initial);
        QCOMPARE(ui::SidebarText::accountTitle(email), title);
    }
    void balanceAndRename()
    {
        using ui::SidebarText;
        QCOMPARE(SidebarText::balanceLine(false, {}, {}), QStringLiteral("Loading balance\u2026"));
        QCOMPARE(SidebarText::balanceLine(false, {}, QStringLiteral("offline")), QStringLiteral("Balance unavailable"));
        QCOMPARE(SidebarText::balanceLine(true, QStringLiteral("1234.5678"), QStringLiteral("stale")),
                 QStringLiteral("$1,234.56 available"));
        QCOMPARE(SidebarText::balanceLine(true, QStringLiteral("lots"), {}), QStringLiteral("Unknown available"));
        QVERIFY(!SidebarText::canRename(QStringLiteral("   ")));
        QVERIFY(SidebarText::canRename(QString(200, u'x')));
        QVERIFY(!SidebarText::canRename(QString(201, u'x')));
        QVERIFY(!SidebarText::canRename(QStringLiteral("  ") + QString(199, u'x') + QStringLiteral("  ")));
        // Characters as readers count them: 200 accented letters of two code points each.
        QVERIFY(SidebarText::canRename(QStringLiteral("e\u0301").repeated(200)));
    }

    // The sidebar column's width: the saved width kept within bounds and the content column's room;
    // a drag saves at most 520 and never below 240.
    void sidebarWidth_data()
    {
        QTest::addColumn<double>("saved");
        QTest::addColumn<double>("split");
        QTest::addColumn<double>("shown");
        QTest::addRow("default") << 275.0 << 1280.0 << 275.0;
        QTest::addRow("too narrow") << 100.0 << 1280.0 << 240.0;
        QTest::addRow("too wide") << 700.0 << 1280.0 << 520.0;
        QTest::addRow("content keeps 320") << 520.0 << 700.0 << 379.0;
        QTest::addRow("not a number") << qQNaN() << 1280.0 << 240.0;
    }
    void sidebarWidth()
    {
        QFETCH(double, saved);
        QFETCH(double, split);
        QFETCH(double, shown);
        QCOMPARE(ui::SidebarWidth::shown(saved, split), shown);
        QCOMPARE(ui::SidebarWidth::saved(ui::SidebarWidth::dragged(300, 1280)), 300.0);
        QCOMPARE(ui::SidebarWidth::saved(ui::SidebarWidth::dragged(600, 1280)), 520.0);
        QCOMPARE(ui::SidebarWidth::saved(ui::SidebarWidth::dragged(100, 1280)), 240.0);
        QCOMPARE(ui::SidebarWidth::saved(239), -1.0);
    }

    // Signed out: the mark, the name and "Sign in"; the pending state with "Cancel" and "Retry"; the
    // sign-in state's error before the application's. "Sign in" pressed by a screen reader signs in,
    // and the sidebar takes the screen's place.
    void signedOut()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("signedOutView")));
        shoot(scene, QStringLiteral("signed-out"), QStringLiteral("idle"));

        // Pending: the browser was opened and nothing came back yet.
        model.auth().setBrowserOpener([](const QUrl&) { return true; });
        model.signIn();
        QTRY_VERIFY(model.auth().isSigningIn());
        QQuickItem* note = findItem(scene.root(), QStringLiteral("pendingNote"));
        QVERIFY(note && note->isVisible());
        QCOMPARE(findItem(scene.root(), QStringLiteral("signIn"))->property("text").toString(), QStringLiteral("Retry"));
        model.setErrorMessage("The sign-in page could not be opened.");
        QQuickItem* error = findItem(scene.root(), QStringLiteral("errorText"));
        QCOMPARE(error->property("text").toString(), QStringLiteral("The sign-in page could not be opened."));
        shoot(scene, QStringLiteral("signed-out"), QStringLiteral("pending-error"));
        // The note and the error sit on an opaque backing, not on the aurora's glyphs, where their
        // colours read at 4.5:1 or better in every theme.
        QQuickItem* backing = findItem(scene.root(), QStringLiteral("messageBacking"));
        QVERIFY(backing && backing->isVisible());
        const auto backs = [&](QQuickItem* text) {
            const QRectF backed = backing->mapRectToScene(QRectF(0, 0, backing->width(), backing->height()));
            return backed.contains(text->mapRectToScene(QRectF(0, 0, text->width(), text->height())));
        };
        // The layout settles at its next polish.
        QTRY_VERIFY(backs(note) && backs(error));
        QCOMPARE(backing->property("color").value<QColor>(), ui::Palette::make(AppTheme::Light, ui::ColorScheme::Light).surface);
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            const ui::Palette palette = ui::Palette::make(theme, ui::ColorScheme::Light);
            QVERIFY2(contrast(palette.secondary, palette.surface) >= 4.5, qPrintable(AppTheme::rawValue(theme)));
            QVERIFY2(contrast(palette.brand, palette.surface) >= 4.5, qPrintable(AppTheme::rawValue(theme)));
        }
        // A refused callback: the sign-in state's own sentence wins.
        awaitTask(model.auth().handleCallback(QStringLiteral("quillmere://auth/callback?code=x&state=wrong"), "Test"));
        QVERIFY(!model.auth().errorMessageText().isEmpty());
        QCOMPARE(error->property("text").toString(), model.auth().errorMessageText());

        const AtspiObject app = m_atspi.application();
        const AtspiObject cancel = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QVERIFY2(!cancel.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(cancel, QStringLiteral("Press")));
        QTRY_VERIFY(!model.auth().isSigningIn());
        QCOMPARE(model.auth().errorMessageText(), QString());
        QVERIFY(!model.errorMessage());
        QVERIFY(!error->isVisible());

        // No browser: the address to open by hand, selectable, and copied by its button.
        model.auth().setBrowserOpener([](const QUrl&) { return false; });
        QQuickItem* signInButton = findItem(scene.root(), QStringLiteral("signIn"));
        const QPointF signInAt = signInButton->mapToScene(QPointF(signInButton->width() / 2, signInButton->height() / 2));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, signInAt.toPoint());
        QTRY_VERIFY(model.auth().isSigningIn());
        QQuickItem* address = findItem(scene.root(), QStringLiteral("signInAddress"));
        QTRY_VERIFY(address && address->isVisible());
        QCOMPARE(address->property("text").toString(), model.signInAddress());
        QCOMPARE(QUrl(model.signInAddress()).path(), QStringLiteral("/desktop/authorize"));
        QVERIFY(address->property("selectByMouse").toBool());
        QCOMPARE(error->property("text").toString(), QStringLiteral("The sign-in page could not be opened."));
        shoot(scene, QStringLiteral("signed-out"), QStringLiteral("no-browser"));
        QQuickItem* copy = findItem(scene.root(), QStringLiteral("copySignInAddress"));
        QVERIFY(copy && copy->isVisible());
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), model.signInAddress());
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Copy address")).isNull());
        model.session()->cancelSignIn();
        QTRY_VERIFY(!address->isVisible());

        // "Sign in", as a screen reader finds and presses it.
        model.auth().setBrowserOpener([&](const QUrl& page) { return fixture.browser.open(page); });
        AtspiObject signIn;
        QTRY_VERIFY(!(signIn = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign in"))).isNull());
        QVERIFY(m_atspi.doAction(signIn, QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(scene.root(), QStringLiteral("chat-sidebar")), 30000);
        QVERIFY(!findItem(scene.root(), QStringLiteral("signedOutView")));
        fixture.settle();
    }

    // No browser takes the sign-in page: the person opens the address shown by hand, and its callback
    // signs in. The signed-in window keeps nothing of the page that could not be opened.
    void signInByHandLeavesNoError()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        model.auth().setBrowserOpener([](const QUrl&) { return false; });
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QQuickItem* signInButton = nullptr;
        QTRY_VERIFY((signInButton = findItem(scene.root(), QStringLiteral("signIn"))) && signInButton->isVisible());
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          signInButton->mapToScene(QPointF(signInButton->width() / 2, signInButton->height() / 2)).toPoint());
        QQuickItem* address = nullptr;
        QTRY_VERIFY((address = findItem(scene.root(), QStringLiteral("signInAddress"))) && address->isVisible());
        QCOMPARE(findItem(scene.root(), QStringLiteral("errorText"))->property("text").toString(),
                 QStringLiteral("The sign-in page could not be opened."));

        // The address as shown, opened in a browser; its callback reaches the application.
        const qsizetype before = fixture.passSteps->size();
        QVERIFY(fixture.browser.open(QUrl(address->property("text").toString())));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.finishedSince(before), 30000);
        QVERIFY(model.auth().isSignedIn());
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("chat-sidebar")));
        fixture.settle();
        QQuickItem* banner = findItem(scene.root(), QStringLiteral("errorBanner"));
        QVERIFY(banner);
        QVERIFY2(!banner->isVisible(), qPrintable(model.errorMessageText()));
        QVERIFY(!model.errorMessage());
        QCOMPARE(model.auth().errorMessageText(), QString());
        QCOMPARE(model.signInAddress(), QString());
        const AtspiObject app = m_atspi.application();
        const auto shownDismiss = m_atspi.findAll(app, [&](const AtspiObject& object) {
            return m_atspi.role(object) == ATSPI_ROLE_PUSH_BUTTON && m_atspi.name(object) == QLatin1String("Dismiss")
                && m_atspi.states(object).has(ATSPI_STATE_SHOWING);
        });
        QVERIFY2(shownDismiss.isEmpty(), qPrintable(m_atspi.outline(app)));
        shoot(scene, QStringLiteral("signed-in"), QStringLiteral("after-sign-in-by-hand"));
    }

    // Signed in, with saved chats in four sections: the sidebar as a screen reader and the keyboard
    // meet it, the rows' commands, and the screens at both sizes.
    void sidebar()
    {
        AppFixture fixture;
        const Instant now = instantNow();
        auto clock = std::make_shared<ManualSchedulerClock>(now, date::locate_zone("Etc/UTC"));
        fixture.schedulingEnvironment = SchedulingModel::Environment{clock, std::nullopt, {}};
        auto& model = fixture.build();
        QAbstractItemModelTester tester(model.savedChatsPart()->sections(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(fixture.signIn());
        fixture.settle();
        fixture.service.addCannedResponse("GET", "/api/chats", chatList(now));
        model.retryHistory();
        QTRY_COMPARE(model.savedChatsPart()->sections()->rowCount(), 6);

        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("chat 00000006-0000-4000-8000-000000000000")));
        shoot(scene, QStringLiteral("sidebar"), QStringLiteral("sections"));

        // Screen readers: the navigation rows, the section headings, each chat with its two actions,
        // its menu, and the account menu.
        const AtspiObject app = m_atspi.application();
        const QString tree = m_atspi.outline(app);
        for (const char* name : {"Hide sidebar", "New chat", "Projects", "Scheduled tasks", "Agents"})
            QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QString::fromLatin1(name)).isNull(), qPrintable(name + QStringLiteral("\n") + tree));
        for (const char* heading : {"Today", "Yesterday", "Previous 7 days", "Older"})
            QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_HEADING, QString::fromLatin1(heading)).isNull(), qPrintable(tree));
        const AtspiObject row = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Packing list"));
        QVERIFY2(!row.isNull(), qPrintable(tree));
        QVERIFY(m_atspi.actions(row).contains(QStringLiteral("Rename")));
        QVERIFY(m_atspi.actions(row).contains(QStringLiteral("Delete")));
        QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Actions for Packing list")).isNull(), qPrintable(tree));
        const AtspiObject account = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Account menu"));
        QVERIFY2(!account.isNull(), qPrintable(tree));

        // "Rename" from the screen reader opens the sheet with the chat's title; "Delete" asks first.
        QVERIFY(m_atspi.doAction(row, QStringLiteral("Rename")));
        auto* sidebar = findItem(scene.root(), QStringLiteral("chat-sidebar"));
        QTRY_COMPARE(sidebar->property("pendingRenameID").toString(), QStringLiteral("00000003-0000-4000-8000-000000000000"));
        QCOMPARE(sidebar->property("title").toString(), QStringLiteral("Packing list"));
        auto* renameSheet = sidebar->findChild<QQuickWindow*>(QStringLiteral("renameSheet"));
        QVERIFY(renameSheet);
        QTRY_VERIFY(renameSheet->isVisible());
        scene.grab(renameSheet, QStringLiteral("rename-sheet"), QStringLiteral("open"));
        const AtspiObject sheet = m_atspi.find(app, QStringLiteral("Rename chat"));
        QVERIFY2(!m_atspi.find(sheet, ATSPI_ROLE_TEXT, QStringLiteral("Chat title")).isNull(), qPrintable(m_atspi.outline(sheet)));
        const AtspiObject cancelRename = m_atspi.find(sheet, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QVERIFY2(!cancelRename.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(cancelRename, QStringLiteral("Press")));
        QTRY_COMPARE(sidebar->property("pendingRenameID").toString(), QString());
        QTRY_VERIFY(!renameSheet->isVisible());

        QVERIFY(m_atspi.doAction(row, QStringLiteral("Delete")));
        QTRY_COMPARE(sidebar->property("pendingDeleteID").toString(), QStringLiteral("00000003-0000-4000-8000-000000000000"));
        const AtspiObject keep = [&] {
            AtspiObject found;
            (void)QTest::qWaitFor([&] {
                return !(found = m_atspi.find(m_atspi.find(app, QStringLiteral("Delete chat?")), ATSPI_ROLE_PUSH_BUTTON,
                                              QStringLiteral("Cancel"))).isNull();
            });
            return found;
        }();
        // The question names the chat it deletes.
        const AtspiObject question = m_atspi.find(app, QStringLiteral("Delete chat?"));
        QVERIFY2(!m_atspi.find(question, QStringLiteral("\u201CPacking list\u201D will be deleted from your account.")).isNull(),
                 qPrintable(m_atspi.outline(question)));
        QVERIFY(m_atspi.doAction(keep, QStringLiteral("Press")));
        QTRY_COMPARE(sidebar->property("pendingDeleteID").toString(), QString());

        // The rows' one menu: none is made before a row asks; the secondary button on a row, then on
        // another, opens it beside that row's menu button, and its commands act on that row; the Menu
        // key on a title opens it too and Escape gives the focus to the row's menu button.
        auto* savedList = findItem(sidebar, QStringLiteral("savedChats"));
        QCOMPARE(popoverWindowsOf(savedList), 0);
        QQuickItem* chatMenu = findItem(sidebar, QStringLiteral("chatMenu"));
        QVERIFY(chatMenu);
        const auto menuWindows = [&] { return popoverWindowsOf(savedList) + popoverWindowsOf(chatMenu); };
        QCOMPARE(menuWindows(), 0);
        auto* chatMenuModel = chatMenu->property("model").value<ui::ControlMenuModel*>();
        const auto rowButtons = [&](const char* identifier) {
            QQuickItem* chatRow = findItem(sidebar, QStringLiteral("chat ") + QLatin1String(identifier));
            return std::pair{findItem(chatRow, QStringLiteral("titleButton")), findItem(chatRow, QStringLiteral("rowMenu"))};
        };
        const struct {
            const char* identifier;
            int command; // 0 "Rename…", 1 "Delete…"
            const char* pending;
        } asked[] = {{"00000002-0000-4000-8000-000000000000", 0, "pendingRenameID"},
                     {"00000003-0000-4000-8000-000000000000", 1, "pendingDeleteID"}};
        for (const auto& ask : asked) {
            const auto [title, button] = rowButtons(ask.identifier);
            QVERIFY(title && button);
            QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
            QTest::mouseClick(scene.window(), Qt::RightButton, {}, title->mapToScene(QPointF(10, title->height() / 2)).toPoint());
            QTRY_VERIFY(chatMenu->property("presented").toBool());
            QCOMPARE(chatMenu->property("owner").value<QQuickItem*>(), button);
            QVERIFY(button->property("presented").toBool());
            QCOMPARE(chatMenuModel->highlighted(), QStringLiteral("rename"));
            chatMenuModel->choose(ask.command);
            QVERIFY(!chatMenu->property("presented").toBool());
            QTRY_COMPARE(sidebar->property(ask.pending).toString(), QLatin1String(ask.identifier));
            // Its sheet comes up and goes, and the keyboard is back on the window, before the next menu
            // opens: on a busy machine the window's focus, coming back late, closed the new menu.
            QTRY_VERIFY(shownSheet() && shownSheet()->isExposed());
            sidebar->setProperty(ask.pending, QString());
            QTRY_VERIFY(!shownSheet());
            QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
        }
        QCOMPARE(menuWindows(), 1);
        {
            const auto [title, button] = rowButtons("00000003-0000-4000-8000-000000000000");
            QTRY_VERIFY(!renameSheet->isVisible());
            QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
            title->forceActiveFocus();
            QTest::keyClick(scene.window(), Qt::Key_Menu);
            QTRY_VERIFY(button->property("presented").toBool());
            auto* popover = chatMenu->findChild<ui::PopoverWindow*>();
            QTRY_COMPARE(QGuiApplication::focusWindow(), popover);
            QTest::keyClick(popover, Qt::Key_Escape);
            QTRY_VERIFY(!chatMenu->property("presented").toBool());
            QTRY_VERIFY(button->hasActiveFocus());
            QCOMPARE(menuWindows(), 1);
        }

        // Help texts: a saved chat's whole title, however the row cuts it; "New chat" with its shortcut.
        const QString longTitle = QStringLiteral("A very long title that goes on and on about the tides of the estuary and the ferries");
        const AtspiObject longRow = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, longTitle);
        QVERIFY2(!longRow.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.description(longRow), longTitle);
        QCOMPARE(m_atspi.description(m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("New chat"))),
                 QStringLiteral("New chat (Ctrl+N)"));
        // The pointer over the row shows the title as a tooltip in the kit's colours, below the row
        // and clear of it.
        auto* longButton = findItem(findItem(scene.root(), QStringLiteral("chat 00000002-0000-4000-8000-000000000000")),
                                    QStringLiteral("titleButton"));
        QVERIFY(longButton);
        const QRectF rowRect = longButton->mapRectToScene(QRectF(0, 0, longButton->width(), longButton->height()));
        qm::test::hover(scene.window(), rowRect.center().toPoint());
        QQuickItem* tip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tip = findItem(scene.window()->contentItem(), QStringLiteral("toolTipSurface"))) && tip->isVisible(), 5000);
        const QRectF tipRect = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
        QVERIFY2(tipRect.top() >= rowRect.bottom(), qPrintable(QStringLiteral("tooltip at %1, row ends at %2").arg(tipRect.top()).arg(rowRect.bottom())));
        QCOMPARE(tip->property("color").value<QColor>(), ui::Palette::make(AppTheme::Light, ui::ColorScheme::Light).surface);
        shoot(scene, QStringLiteral("sidebar"), QStringLiteral("row-tooltip"));
        qm::test::hover(scene.window(), QPoint(scene.window()->width() - 10, scene.window()->height() / 2));
        QTRY_VERIFY(!tip->isVisible());
        QCOMPARE(model.savedChatsPart()->sections()->rowCount(), 6);

        // Keyboard: the sidebar first, top to bottom, then the detail column.
        auto* toggle = findItem(scene.root(), QStringLiteral("sidebarToggle"));
        const QStringList order = tabOrder(toggle, 40);
        const auto at = [&](const QString& name) { return order.indexOf(name); };
        QVERIFY2(at(QStringLiteral("navigation New chat")) > 0, qPrintable(order.join(", ")));
        QVERIFY2(at(QStringLiteral("navigation Agents")) < order.indexOf(QStringLiteral("titleButton")), qPrintable(order.join(", ")));
        QVERIFY2(order.indexOf(QStringLiteral("titleButton")) < at(QStringLiteral("accountMenu")), qPrintable(order.join(", ")));

        // The sidebar slides out and back in, through the places between; under reduced motion it goes
        // and comes at once.
        auto* column = findItem(scene.root(), QStringLiteral("chat-sidebar"));
        for (const bool reduced : {false, true}) {
            ui::SystemAppearance::instance().setReduceMotion(reduced);
            QList<qreal> places;
            const auto watch = connect(column, &QQuickItem::xChanged, this, [&] { places << column->x(); });
            SteppedAnimations frames;
            model.navigation()->setSidebarVisible(false);
            QVERIFY(frames.stepUntil([&] { return !column->isVisible(); }));
            model.navigation()->setSidebarVisible(true);
            QVERIFY(frames.stepUntil([&] { return column->x() == 0.0; }));
            QVERIFY(column->isVisible());
            disconnect(watch);
            const bool between = std::any_of(places.begin(), places.end(), [&](qreal x) { return x < 0 && x > -column->width(); });
            QVERIFY2(between != reduced, qPrintable(QStringLiteral("%1 places").arg(places.size())));
        }

        // A row opens its chat: the open fails here (the service does not have these chats), and the
        // banner offers to try again.
        model.setDestination(ui::Destination::Chat);
        model.openChat(QStringLiteral("00000001-0000-4000-8000-000000000000"));
        QTRY_VERIFY_WITH_TIMEOUT(model.hasFailedChat(), 30000);
        QQuickItem* banner = findItem(scene.root(), QStringLiteral("errorBanner"));
        QTRY_VERIFY(banner && banner->isVisible());
        QCOMPARE(findItem(scene.root(), QStringLiteral("bannerButton"))->property("text").toString(), QStringLiteral("Retry"));
        QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Retry")).isNull(), qPrintable(m_atspi.outline(app)));
        shoot(scene, QStringLiteral("error-banner"), QStringLiteral("retry"));
        model.setFailedChat(std::nullopt);
        QCOMPARE(findItem(scene.root(), QStringLiteral("bannerButton"))->property("text").toString(), QStringLiteral("Dismiss"));
        QMetaObject::invokeMethod(findItem(scene.root(), QStringLiteral("bannerButton")), "clicked");
        QTRY_VERIFY(!banner->isVisible());
        QVERIFY(!model.errorMessage());

        // A chat saved into the list already built: a screen reader reads the headings and rows top
        // to bottom, as drawn, though the list built the new entry after all the others.
        fixture.service.addCannedResponse("GET", "/api/chats", chatList(now, "Ferry timetable"));
        model.retryHistory();
        QTRY_COMPARE(model.savedChatsPart()->sections()->rowCount(), 7);
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("chat 00000007-0000-4000-8000-000000000000")));
        const QStringList drawn = {QStringLiteral("Today"), QStringLiteral("Ferry timetable"),
                                   QStringLiteral("Hull lengths of the Thames barges"), longTitle,
                                   QStringLiteral("Yesterday"), QStringLiteral("Packing list"),
                                   QStringLiteral("Previous 7 days"), QStringLiteral("Sourdough hydration"),
                                   QStringLiteral("Tax forms"), QStringLiteral("Older"), QStringLiteral("Garden plan")};
        const auto readOrder = [&] {
            QStringList names;
            const AtspiObject list = m_atspi.find(app, ATSPI_ROLE_LIST, QStringLiteral("Saved chats"));
            for (const AtspiObject& entry : m_atspi.findAll(list, [&](const AtspiObject& object) {
                     const AtspiRole role = m_atspi.role(object);
                     // A row's section title is there but hidden unless the row starts its section.
                     return (role == ATSPI_ROLE_HEADING || role == ATSPI_ROLE_PUSH_BUTTON)
                         && m_atspi.states(object).has(ATSPI_STATE_VISIBLE);
                 }))
                names << m_atspi.name(entry);
            return names;
        };
        QTRY_VERIFY2(readOrder() == drawn, qPrintable(readOrder().join(QStringLiteral(" | "))));
        fixture.settle();
    }

    // The navigation rows: "New chat", then one row for every other section of the destinations'
    // table, each with a symbol that is drawn. A click on a row shows its section, the row chosen and
    // the header titled as the row.
    void navigationRows()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        fixture.settle();
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QQuickItem* newChat = nullptr;
        QTRY_VERIFY((newChat = findItem(scene.root(), QStringLiteral("navigation New chat"))));
        QList<QQuickItem*> rows;
        for (QQuickItem* item : newChat->parentItem()->childItems()) {
            if (item->objectName().startsWith(QStringLiteral("navigation ")))
                rows << item;
        }
        QCOMPARE(std::size_t(rows.size()), ui::destinationSections.size());
        QCOMPARE(rows.first(), newChat);

        QStringList shown;
        for (QQuickItem* row : rows) {
            const QString symbol = row->property("symbol").toString();
            QVERIFY2(ui::SymbolGlyph::isKnown(symbol), qPrintable(row->objectName() + QStringLiteral(": ") + symbol));
            if (row == newChat)
                continue;
            const QString title = row->property("text").toString();
            QTest::mouseClick(scene.window(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
            QTRY_VERIFY2(row->property("selected").toBool(), qPrintable(title));
            shown << ui::Destination::rawValue(model.destination());
            QTRY_COMPARE(findItem(scene.root(), QStringLiteral("headerTitle"))->property("text").toString(), title);
        }
        QStringList sections;
        for (const ui::DestinationSection& section : ui::destinationSections) {
            if (section.destination != ui::Destination::Chat)
                sections << QString::fromLatin1(section.rawValue);
        }
        shown.sort();
        sections.sort();
        QCOMPARE(shown, sections);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, newChat->mapToScene(QPointF(newChat->width() / 2, newChat->height() / 2)).toPoint());
        QTRY_COMPARE(model.destination(), ui::Destination::Chat);
        fixture.settle();
    }

    // While the account cannot be read, the header's "New" is off and says why, beside it and to a
    // screen reader.
    void newSaysWhyItCannotAct()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        // The sign-in's read and the one its listing's success brings both fail.
        fixture.service.addCannedResponse("GET", "/api/account", serverFailure("down"), 2);
        QVERIFY(fixture.signIn());
        fixture.settle();
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        model.setDestination(ui::Destination::Projects);
        QQuickItem* newItem = nullptr;
        QTRY_VERIFY((newItem = findItem(scene.root(), QStringLiteral("newItem"))) && newItem->isVisible());
        QVERIFY(!newItem->isEnabled());
        QQuickItem* reason = findItem(scene.root(), QStringLiteral("newItemReason"));
        QTRY_VERIFY(reason && reason->isVisible());
        QCOMPARE(reason->property("text").toString(), QStringLiteral("Waiting for your account"));
        const AtspiObject button = m_atspi.find(m_atspi.application(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("New project"));
        QVERIFY2(!button.isNull(), qPrintable(m_atspi.outline(m_atspi.application())));
        QVERIFY2(m_atspi.description(button).startsWith(QStringLiteral("Available once your account has loaded")),
                 qPrintable(m_atspi.description(button)));
        shoot(scene, QStringLiteral("projects"), QStringLiteral("no-account"));
        fixture.settle();
    }

    // The sidebar column follows the saved width within its bounds; dragging the divider saves a new
    // one; a narrow window leaves the sidebar out and the header offers it again.
    void widthAndAvailability()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        fixture.settle();
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QQuickItem* sidebar = nullptr;
        QTRY_VERIFY((sidebar = findItem(scene.root(), QStringLiteral("chat-sidebar"))));
        model.setSidebarWidth(100);
        QCOMPARE(sidebar->width(), 240.0);
        model.setSidebarWidth(700);
        QCOMPARE(sidebar->width(), 520.0);
        model.setSidebarWidth(275);
        QCOMPARE(sidebar->width(), 275.0);

        QQuickItem* divider = findItem(scene.root(), QStringLiteral("sidebarDivider"));
        const QPoint grip = divider->mapToScene(QPointF(0.5, 300)).toPoint();
        QTest::mousePress(scene.window(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(scene.window(), grip + QPoint(20, 0));
        QTest::mouseMove(scene.window(), QPoint(300, grip.y()));
        QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, QPoint(300, grip.y()));
        QCOMPARE(model.sidebarWidth(), 300.0);
        QCOMPARE(sidebar->width(), 300.0);

        // 600 points offer the sidebar; 599 do not, and the header then offers it.
        scene.window()->resize(600, 700);
        QTRY_COMPARE(scene.root()->width(), 600.0);
        QVERIFY(model.sidebarAvailable());
        QVERIFY(sidebar->isVisible());
        QCOMPARE(sidebar->width(), 279.0);
        scene.window()->resize(599, 700);
        QTRY_VERIFY(!model.sidebarAvailable());
        QVERIFY(!sidebar->isVisible());
        QVERIFY(findItem(scene.root(), QStringLiteral("toggleSidebar"))->isVisible());
        QCOMPARE(model.sidebarWidth(), 300.0);
        fixture.settle();
    }

    // The banner's message and button follow separate rules: the application's sentence before the
    // catalog's; "Retry" for a failed chat, else for a catalog error, else "Dismiss".
    void errorBannerRules()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        ui::ErrorBanner banner;
        banner.setModel(&model);
        QCOMPARE(banner.message(), QString());
        fixture.service.addCannedResponse("GET", "/api/catalog", serverFailure("The catalog is resting."));
        awaitTask(model.catalog().refresh());
        QCOMPARE(banner.message(), QStringLiteral("The catalog is resting."));
        QCOMPARE(banner.action(), QStringLiteral("Retry"));
        model.setErrorMessage("Something else went wrong.");
        QCOMPARE(banner.message(), QStringLiteral("Something else went wrong."));
        QCOMPARE(banner.action(), QStringLiteral("Retry"));
        // The retry serves the catalog; once it has loaded, the same message can be dismissed.
        QSignalSpy changed(&banner, &ui::ErrorBanner::changed);
        banner.act();
        QTRY_VERIFY(model.catalog().errorMessageText().isEmpty());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(banner.message(), QStringLiteral("Something else went wrong."));
        QCOMPARE(banner.action(), QStringLiteral("Dismiss"));
        banner.act();
        QCOMPARE(banner.message(), QString());
    }

    // Closing the window: at once with nothing to lose; with unsent text only after the question says
    // to discard it, a second request meanwhile ignored; "Cancel" keeps the window and the text.
    void closeGuard()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QTest::ignoreMessage(QtInfoMsg, "Main window closed; app remains running");
        QVERIFY(scene.window()->close());
        QVERIFY(scene.show());

        model.setDraft("half a thought");
        QVERIFY(!scene.window()->close());
        QTRY_VERIFY(model.dialogs().current());
        QVERIFY(!scene.window()->close());
        QVERIFY(scene.window()->isVisible());
        model.dialogs().current()->chooseTitled(QStringLiteral("Cancel"));
        QTest::qWait(0);
        QTRY_VERIFY(!model.dialogs().current());
        QVERIFY(scene.window()->isVisible());
        QCOMPARE(model.draft(), std::string("half a thought"));

        QVERIFY(!scene.window()->close());
        QTRY_VERIFY(model.dialogs().current());
        QTest::ignoreMessage(QtInfoMsg, "Main window closed; app remains running");
        model.dialogs().current()->chooseTitled(QStringLiteral("Discard"));
        QTRY_VERIFY(!scene.window()->isVisible());
        QCOMPARE(model.draft(), std::string());
        fixture.settle();
    }

    // The application's questions reach the person as a window over the main one: read over AT-SPI,
    // Escape answers with the cancel button, a pressed button with its own answer.
    void questionsAsAPersonMeetsThem()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QuickScene scene(rootScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        auto* presenter = scene.root()->findChild<QQuickWindow*>(QStringLiteral("dialogPresenter"));
        QVERIFY(presenter);
        QVERIFY(!presenter->isVisible());

        model.setDraft("half a thought");
        QVERIFY(!scene.window()->close());
        QTRY_VERIFY(model.dialogs().current());
        QTRY_VERIFY(presenter->isVisible());
        const AtspiObject app = m_atspi.application();
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_HEADING, QStringLiteral("Keep this chat?")).isNull());
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel")).isNull());
        const AtspiObject discard = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Discard"));
        QVERIFY(!discard.isNull());
        shootWindow(scene, presenter, QStringLiteral("keep-chat-question"));

        presenter->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), presenter);
        QTest::keyClick(presenter, Qt::Key_Escape);
        QTRY_VERIFY(!model.dialogs().current());
        QTRY_VERIFY(!presenter->isVisible());
        QCOMPARE(model.draft(), std::string("half a thought"));
        QVERIFY(scene.window()->isVisible());

        QVERIFY(!scene.window()->close());
        QTRY_VERIFY(presenter->isVisible());
        QTest::ignoreMessage(QtInfoMsg, "Main window closed; app remains running");
        AtspiObject button;
        QTRY_VERIFY(!(button = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Discard"))).isNull());
        QVERIFY(m_atspi.doAction(button, QStringLiteral("Press")));
        QTRY_VERIFY(!scene.window()->isVisible());
        QCOMPARE(model.draft(), std::string());
        fixture.settle();
    }

private:
    // Writes a window of the screen (a question, a menu) in the three themes.
    void shootWindow(QuickScene& scene, QQuickWindow* window, const QString& state)
    {
        if (qEnvironmentVariableIsEmpty("QM_SCREENSHOT_DIR"))
            return;
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            scene.setTheme(theme);
            scene.grab(window, QStringLiteral("question"), state);
        }
        scene.setTheme(AppTheme::Light);
    }

    // Writes the screen in the three themes at the default and the minimum size.
    void shoot(QuickScene& scene, const QString& screen, const QString& state)
    {
        if (qEnvironmentVariableIsEmpty("QM_SCREENSHOT_DIR"))
            return;
        const QSize size = scene.window()->size();
        for (const QSize shot : {defaultSize, minimumSize}) {
            scene.window()->resize(shot);
            QTRY_COMPARE(scene.root()->size(), QSizeF(shot));
            for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
                scene.setTheme(theme);
                scene.grab(screen, QStringLiteral("%1-%2x%3").arg(state).arg(shot.width()).arg(shot.height()));
            }
        }
        scene.setTheme(AppTheme::Light);
        scene.window()->resize(size);
        QTRY_COMPARE(scene.root()->size(), QSizeF(size));
    }

    AtspiClient m_atspi;
};

QTEST_MAIN(tst_MainWindowViews)
#include "tst_MainWindowViews.moc"
