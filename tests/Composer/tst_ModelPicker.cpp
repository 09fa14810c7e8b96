// test-needs: secret-service
// The model picker button and its popover window in the composer, against the development service's
// catalog: the button's texts, opening by click and arrow keys, the keyboard-driven list, choosing a
// model through the chat session, loading an empty catalog once, the error banner and "Retry", closing
// when a turn starts, Ctrl+Shift+M opening only the active window's picker; screenshots of it open.

#include "App/AppFixture.h"
#include "Composer/ComposerScene.h"
#include "Quillmere/App/AppNotifications.h"

#include "Quillmere/Composer/ModelPickerButtonModel.h"
#include "Quillmere/Composer/ModelPickerListModel.h"
#include "Quillmere/Design/PopoverWindow.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::ModelPickerButtonModel;
using qm::ui::ModelPickerListModel;
using qm::ui::PopoverWindow;

namespace {

// Id, name, availability and description vary; capabilities, context size, prices and output
// limits are the same for every entry, so differences between rows come from the four arguments.
nlohmann::ordered_json catalogModel(const std::string& id, const std::string& name, bool available,
                                    const std::string& description)
{
    return {{"id", id},
            {"display_name", name},
            {"available", available},
            {"description", description},
            {"capabilities", {{"tool_calling", true}, {"response_format", false}}},
            {"context_tokens", 131072},
            {"pricing", {{"input_usd_per_mtok", "0.5"}, {"output_usd_per_mtok", "1.5"}}},
            {"max_output_tokens", 4096},
            {"default_output_tokens", 1024}};
}

// The order matters to the arrow key test. Retired Model stands before Code Helper here, yet Down
// goes from Echo Large straight to Code Helper. The markup in Echo Large's description would show
// in the screenshots if a row interpreted it instead of printing it.
nlohmann::ordered_json pickerCatalog()
{
    return {{"models",
             {catalogModel("dev/echo-small", "Echo Small", true, "Answers fast, repeats you"),
              catalogModel("dev/echo-large", "Echo Large", true, "Careful and thorough <b>not bold</b>"),
              catalogModel("dev/retired", "Retired Model", false, "Kept for old chats"),
              catalogModel("dev/code", "Code Helper", true, "Writes and explains code")}}};
}

// Raw pointers into the scene's object tree, none of them owned: a Picker must not be used after
// its QuickScene is gone.
struct Picker {
    QQuickItem* button = nullptr;
    ModelPickerButtonModel* state = nullptr;
    PopoverWindow* popover = nullptr;

    explicit Picker(QuickScene& view)
    {
        button = findItem(view.root(), QStringLiteral("modelPickerButton"));
        // Ends the whole run, because each test dereferences these pointers without checking them
        // again.
        if (!button)
            qFatal("no model picker button");
        // value() gives null when the property holds another type, and findChild() gives null when
        // no object has that name and type, so one check below covers both.
        state = button->property("state").value<ModelPickerButtonModel*>();
        popover = button->findChild<PopoverWindow*>(QStringLiteral("modelPickerPopover"));
        if (!state || !popover)
            qFatal("no model picker state or popover");
    }

    QQuickItem* content() const { return popover->contentItem()->childItems().value(0); }
    // Looked up anew on each call and null while the popover has no rows card. Tests therefore
    // wait for it with QTRY_VERIFY after opening before they use the result.
    ModelPickerListModel* list() const
    {
        QQuickItem* root = popover->contentItem();
        QQuickItem* card = findItem(root, QStringLiteral("modelRows"));
        return card ? qobject_cast<ModelPickerListModel*>(card->property("model").value<QObject*>()) : nullptr;
    }
};

// Activation is only a request to the window system, so this waits until the focus has really
// arrived and returns false if it does not. Key events, focus checks and the shortcut test depend
// on it.
bool activate(QuickScene& view)
{
    view.window()->requestActivate();
    return QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view.window(); });
}

} // namespace

// Each test builds its own fixture and catalog, so requests, selections and open popovers do not
// carry over from one test to the next.
class tst_ModelPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    void init() { failOnAnyWarning(); }

    // The button names the chat's model; opened by Down, its list starts on that model; arrows move,
    // Return chooses through the session, and the popover closes with the focus back on the button.
    void choosesAModel()
    {
        AppFixture fixture;
        fixture.service.setCatalog(pickerCatalog());
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        (void)awaitTask(model.catalog().refresh());
        // Catalog and chat session are set separately. Both get the same model, and the session's
        // value is confirmed before the scene is built on it.
        QVERIFY(model.catalog().select("dev/echo-small"));
        model.chat().selectModel("dev/echo-small");
        QCOMPARE(model.chat().modelIDText(), QStringLiteral("dev/echo-small"));

        QuickScene view(composerScene, ui::AppTheme::Light, QSize(900, 600), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        QVERIFY(activate(view));
        Picker picker(view);
        QCOMPARE(picker.button->property("title").toString(), QStringLiteral("Echo Small"));
        QCOMPARE(picker.state->help(), QStringLiteral("Echo Small \u00B7 Choose model (Ctrl+Shift+M)"));
        QCOMPARE(picker.state->accessibleLabel(), QStringLiteral("Model: Echo Small"));

        // A key sent to the window goes to the item with the active focus, so the button must have
        // it before Down can open the popover.
        picker.button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.window(), Qt::Key_Down);
        QTRY_VERIFY(picker.popover->isVisible());
        QTRY_VERIFY(picker.list());
        ModelPickerListModel* list = picker.list();
        // Checks the model's signals and indexes during the moves and filtering below, and reports
        // a violation as a test failure.
        QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list->highlightedID(), QStringLiteral("dev/echo-small"));
        // The popover is a window of its own. The following keys are sent to it, so it has to hold
        // the focus first.
        QTRY_COMPARE(QGuiApplication::focusWindow(), picker.popover);
        // The search field holds the keyboard; the arrows still move the list.
        QQuickItem* search = findItem(picker.popover->contentItem(), QStringLiteral("modelSearch"));
        QVERIFY(search);
        // The field's "input" property is the inner item that takes the text; that item, not the
        // field around it, must have the focus.
        QTRY_VERIFY(search->property("input").value<QQuickItem*>()->hasActiveFocus());
        QTest::keyClick(picker.popover, Qt::Key_Down);
        // The available models in list order are Echo Small, Echo Large and Code Helper, so three
        // presses of Down from Echo Small lead back to it.
        QCOMPARE(list->highlightedID(), QStringLiteral("dev/echo-large"));
        QTest::keyClick(picker.popover, Qt::Key_Down);
        QCOMPARE(list->highlightedID(), QStringLiteral("dev/code"));
        QTest::keyClick(picker.popover, Qt::Key_Down); // wraps past the unavailable model
        QCOMPARE(list->highlightedID(), QStringLiteral("dev/echo-small"));
        // Typing narrows the list.
        typeText(picker.popover, QStringLiteral("code"));
        // Only Code Helper has "code" in its name or description. The wait gives the typed text
        // time to pass from the field to the list.
        QTRY_COMPARE(list->count(), 1);
        // The highlight was on Echo Small, which the filter removed, so it moved to the remaining
        // match without an arrow key.
        QCOMPARE(list->highlightedID(), QStringLiteral("dev/code"));
        QTest::keyClick(picker.popover, Qt::Key_Return);
        QTRY_VERIFY(!picker.popover->isVisible());
        // Compared without waiting: once the popover is hidden, the choice must already be in the
        // session.
        QCOMPARE(model.chat().modelIDText(), QStringLiteral("dev/code"));
        QCOMPARE(picker.button->property("title").toString(), QStringLiteral("Code Helper"));
        // The next key goes to the composer's window and opens the popover only if the button has
        // the focus again.
        QTRY_VERIFY(picker.button->hasActiveFocus());

        // Up opens it again; Escape closes it and changes nothing.
        QTest::keyClick(view.window(), Qt::Key_Up);
        QTRY_VERIFY(picker.popover->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), picker.popover);
        QTest::keyClick(picker.popover, Qt::Key_Escape);
        QTRY_VERIFY(!picker.popover->isVisible());
        // Reopening and Escape must leave the model chosen by Return in place.
        QCOMPARE(model.chat().modelIDText(), QStringLiteral("dev/code"));

        // A model the catalog does not list: "Choose model", "Not selected".
        fixture.service.setCatalog({{"models", {catalogModel("other", "Other", true, "")}}});
        (void)awaitTask(model.catalog().refresh());
        // The chat still holds dev/code, but the new catalog has only "other", so there is no name
        // to look up. The help text puts the name before the action, which is why it then reads
        // "Choose model" twice; the accessible label has a fallback of its own.
        QCOMPARE(picker.state->selectedName(), QStringLiteral("Choose model"));
        QCOMPARE(picker.state->help(), QStringLiteral("Choose model \u00B7 Choose model (Ctrl+Shift+M)"));
        QCOMPARE(picker.state->accessibleLabel(), QStringLiteral("Model: Not selected"));
    }

    // An empty catalog loads once when the popover opens ("Loading models…" meanwhile); a loaded one is
    // not asked for again. A failed refresh shows the banner; "Retry" asks again.
    void loadsAndRetries()
    {
        // The catalog loads without an account here, so this test does not sign in.
        AppFixture fixture;
        fixture.service.setCatalog(pickerCatalog());
        auto& model = fixture.build();
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(900, 600), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        QVERIFY(activate(view));
        Picker picker(view);
        // The precondition for the automatic load: with models already present, opening would send
        // no request.
        QVERIFY(model.catalog().models().empty());
        qmdev::CannedResponse held;
        // Holding the reply back before its head keeps the loading state in place long enough to
        // be seen. Without it the load could finish before the checks run.
        held.holdBeforeHead = true;
        held.body = pickerCatalog().dump();
        fixture.service.addCannedResponse("GET", "/api/catalog", held);
        // Later counts are relative to this one, so requests made while the scene was being built
        // do not matter.
        const std::size_t before = fixture.service.requestCount("GET", "/api/catalog");
        picker.state->setPresented(true);
        QTRY_VERIFY(picker.popover->isVisible());
        QTRY_VERIFY(picker.state->loading());
        QQuickItem* loading = findItem(picker.popover->contentItem(), QStringLiteral("loading"));
        QVERIFY(loading && loading->isVisible());
        // Lets the held reply go and waits until loading has ended.
        QVERIFY(releaseUntil(fixture.service, [&] { return !picker.state->loading(); }));
        // All four entries count, the unavailable one included.
        QTRY_COMPARE(model.catalog().models().size(), std::size_t(4));
        QTRY_VERIFY(!loading->isVisible());
        QCOMPARE(fixture.service.requestCount("GET", "/api/catalog"), before + 1);
        picker.state->setPresented(false);
        QTRY_VERIFY(!picker.popover->isVisible());
        // The focus must be back in the composer's window before reopening; otherwise the later
        // wait for the popover's focus could be met by the old state.
        QTRY_COMPARE(QGuiApplication::focusWindow(), view.window());
        picker.state->setPresented(true);
        QTRY_VERIFY(picker.popover->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), picker.popover);
        // The catalog is loaded now, so the second opening leaves the count at one.
        QCOMPARE(fixture.service.requestCount("GET", "/api/catalog"), before + 1);

        // A failed refresh: the banner with the last catalog still listed; Retry asks again.
        fixture.service.addCannedResponse("GET", "/api/catalog", serverFailure("Catalog is down"));
        (void)awaitTask(model.catalog().refresh());
        QQuickItem* banner = findItem(picker.popover->contentItem(), QStringLiteral("errorBanner"));
        QVERIFY(banner);
        QTRY_VERIFY(banner->isVisible());
        // A failed refresh keeps the earlier models: the list still has its four rows below the
        // error.
        QVERIFY(picker.list() && picker.list()->count() == 4);
        view.grab(picker.popover, QStringLiteral("model-picker"), QStringLiteral("error"));
        QQuickItem* retry = findItem(picker.popover->contentItem(), QStringLiteral("retryButton"));
        QVERIFY(QMetaObject::invokeMethod(retry, "clicked"));
        // The canned failure answers one request. The retry gets the service's normal catalog, and
        // that success hides the banner.
        QTRY_VERIFY(!banner->isVisible());
        // One request from the first opening, one from the failed refresh and one from Retry make
        // three; the second opening added none.
        QCOMPARE(fixture.service.requestCount("GET", "/api/catalog"), before + 3);
    }

    // A turn that starts closes the popover and gives the button the focus; while it streams the button
    // is disabled and says why.
    void closesWhenTheChatTurnsBusy()
    {
        AppFixture fixture;
        fixture.service.setCatalog(pickerCatalog());
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        (void)awaitTask(model.catalog().refresh());
        model.chat().selectModel("dev/echo-small");
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(900, 600), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        QVERIFY(activate(view));
        Picker picker(view);
        // Opened before the turn starts, so that the start of the turn is what has to close it.
        picker.state->setPresented(true);
        QTRY_VERIFY(picker.popover->isVisible());
        qmdev::ChatRound round;
        round.text = {"Hello"};
        // Holds the stream back before its first event, which keeps the chat busy until
        // releaseUntil() is called. The round has to be queued before the message is sent.
        round.holdBeforeEvent = 0;
        fixture.service.queueChatRounds({round});
        // The task is kept so that its result can be checked at the end, after the held round has
        // been released.
        auto sending = model.context().send("Hi", model.chat(), model.projects());
        QTRY_VERIFY(model.chat().isStreaming());
        QTRY_VERIFY(!picker.popover->isVisible());
        // The state must be cleared along with the window; otherwise the popover would count as
        // presented after the turn.
        QVERIFY(!picker.state->presented());
        QVERIFY(!picker.button->isEnabled());
        QCOMPARE(picker.state->help(), QStringLiteral("Models cannot be changed during a response."));
        // The shortcut's entry point has to refuse during a response by itself, since it does not
        // go through the disabled button.
        picker.state->openFromShortcut();
        QVERIFY(!picker.state->presented());
        QVERIFY(releaseUntil(fixture.service, [&] { return !model.chat().isBusy(); }));
        // Takes the task over. A missing result counts as false, so both an unfinished and an
        // unsuccessful send fail the test.
        QVERIFY(awaitTask(std::move(sending)).value_or(false));
        QVERIFY(picker.button->isEnabled());
    }

    // Ctrl+Shift+M reaches every picker through the application's message; only the one in the active
    // window opens, and an open one stays open.
    void shortcutOpensOnlyTheActiveWindowsPicker()
    {
        AppFixture fixture;
        fixture.service.setCatalog(pickerCatalog());
        auto& model = fixture.build();
        (void)awaitTask(model.catalog().refresh());
        // Both windows show the same application model, so what differs between the two pickers is
        // which window is active.
        QuickScene first(composerScene, ui::AppTheme::Light, QSize(700, 400), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QuickScene second(composerScene, ui::AppTheme::Light, QSize(700, 400), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(first.show());
        QVERIFY(second.show());
        Picker one(first);
        Picker two(second);
        auto& notifications = ui::AppNotifications::instance();

        QVERIFY(activate(second));
        QVERIFY(notifications.post(QStringLiteral("quillMere.openModelPicker")));
        // Read straight after post(), without waiting: the message must be handled within the
        // call.
        QVERIFY(two.state->presented());
        QVERIFY(!one.state->presented());
        QTRY_VERIFY(two.popover->isVisible());
        QVERIFY(notifications.post(QStringLiteral("quillMere.openModelPicker")));
        // A second message must not act as a toggle. By now the popover may hold the focus instead
        // of the composer's window, and the picker still has to stay open.
        QVERIFY(two.state->presented());
        // Closed before the first window is activated, so that the later check on this picker
        // shows it did not react to the new message.
        two.state->setPresented(false);
        QTRY_VERIFY(!two.popover->isVisible());

        QVERIFY(activate(first));
        QVERIFY(notifications.post(QStringLiteral("quillMere.openModelPicker")));
        QVERIFY(one.state->presented());
        QVERIFY(!two.state->presented());
        // The other spelling reaches nobody.
        one.state->setPresented(false);
        // post() reports whether anyone received the message, and names are case-sensitive:
        // "quillMere" is heard, "Quillmere" is not.
        QVERIFY(!notifications.post(QStringLiteral("Quillmere.openModelPicker")));
        QVERIFY(!one.state->presented());
    }

    // The picker open over the composer, in each theme, at the default and the minimum window size.
    void screenshots()
    {
        AppFixture fixture;
        fixture.service.setCatalog(pickerCatalog());
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        (void)awaitTask(model.catalog().refresh());
        model.chat().selectModel("dev/echo-large");
        // Two sizes and three themes give six scenes with two images each: the composer's window
        // and the popover.
        for (const QSize size : {QSize(1280, 820), QSize(480, 600)}) {
            // Gives "1280x820" or "480x600" for the image names, so the two sizes do not share
            // one.
            const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            for (const auto theme : {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red}) {
                // A new scene for each pass, destroyed at its end; the signed-in model and its
                // catalog are reused.
                QuickScene view(composerScene, theme, size, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
                QVERIFY(view.show());
                QVERIFY(activate(view));
                Picker picker(view);
                picker.state->setPresented(true);
                QTRY_VERIFY(picker.popover->isVisible());
                // A visible popover may not have its rows yet, so the images wait for the list.
                QTRY_VERIFY(picker.list());
                view.grab(QStringLiteral("model-picker"), QStringLiteral("window-") + suffix);
                view.grab(picker.popover, QStringLiteral("model-picker"), QStringLiteral("open-") + suffix);
                // Closed before the scene goes out of scope, so the next pass starts with no
                // popover open.
                picker.state->setPresented(false);
                QTRY_VERIFY(!picker.popover->isVisible());
            }
        }
    }
};

QTEST_MAIN(tst_ModelPicker)
#include "tst_ModelPicker.moc"
