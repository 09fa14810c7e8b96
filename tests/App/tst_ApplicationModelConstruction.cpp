// test-needs: secret-service
// Building the application model: nothing sent, nothing written to the keyring or the user defaults,
// the window preferences read as stored; a bad configuration leaves only the error. The window
// preferences, the derived values, the in-process notifications and the prompts.

#include "AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/AppState.h"
#include "Quillmere/App/Destination.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/Design/ThemeScope.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QFile>
#include <QMetaEnum>
#include <QQuickWindow>
#include <QSettings>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;

namespace {

// Checks an ApplicationModel built by AppFixture from the outside: its getters, the stored
// defaults, the keyring, the service's request count and the signals its observers receive. init()
// clears the standard defaults, which the cases share, before each case and data row, so a case
// that needs stored preferences writes them before building its model. Work that the model queues
// only shows after the event loop has turned, hence the waits between an action and some of its
// checks. The prompt cases need no model: they drive a DialogService directly, through the
// askAndKeep() coroutine and the answers laid out by keepThisChat().
QString defaultsFile() { return AppFixture::standardDefaults().filePath(); }

// Removes every stored preference, so each case starts from an absent file.
void clearStandardDefaults()
{
    auto& defaults = AppFixture::standardDefaults();
    // The keys are listed by hand, so a preference that gets a key of its own later has to be
    // added here as well.
    for (auto key : {ApplicationModel::sidebarWidthKey, ApplicationModel::appearanceKey,
                     ApplicationModel::textSizeKey, ApplicationModel::enterToSendKey})
        defaults.remove(key);
    // Some cases check that no file exists at all, which a file left behind with no keys in it
    // would fail.
    QFile::remove(defaultsFile());
    defaults.sync();
}

// The marker keeps a missing file apart from an empty one, which reads as no bytes. A comparison
// of before and after therefore also notices a file that was merely created.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Runs up to the question before it returns, so the prompt is already there for the caller to
// inspect. The alert is taken by value and lives in the coroutine, while the service and the
// answer are references: the optional has to outlive the wait.
QCoro::Task<int> askAndKeep(ui::DialogService& dialogs, ui::DialogAlert alert, std::optional<int>& answer)
{
    // The optional stays empty until the prompt has been answered and the coroutine resumed, which
    // is how the cases tell "chosen" from "delivered".
    answer = co_await dialogs.ask(std::move(alert));
    co_return *answer;
}

// The order of the answers matters, because an answer is reported as its index. With saving
// offered, Save chat is 0, Discard 1 and Cancel 2; without it, Cancel is 0 and Discard 1.
ui::DialogAlert keepThisChat(bool savingOffered)
{
    ui::DialogAlert alert;
    alert.message = "Keep this chat?";
    if (savingOffered)
        alert.answers = {{.title = "Save chat", .role = ui::DialogRole::Accept},
                         {.title = "Discard", .role = ui::DialogRole::Destructive},
                         {.title = "Cancel", .role = ui::DialogRole::Reject}};
    else
        alert.answers = {{.title = "Cancel", .role = ui::DialogRole::Reject}, {.title = "Discard", .role = ui::DialogRole::Destructive}};
    return alert;
}

} // namespace

class tst_ApplicationModelConstruction : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the preferences of the one before it.
    void init() { clearStandardDefaults(); }

    void sendsAndWritesNothing()
    {
        AppFixture app;
        // Taken after the fixture is set up and before the model is built, so that only what the
        // model's construction does can make a difference.
        const QByteArray keyringBefore = folderDigest(keyringFolder());
        // Makes sure the fixture has not created the file itself; otherwise the same check after
        // building would say nothing about the model.
        QVERIFY(!QFile::exists(defaultsFile()));

        auto& model = app.build();
        // Whatever construction queued runs now, and still nothing happens.
        QTest::qWait(0);
        QCoreApplication::processEvents();

        QCOMPARE(app.service.requestCount(), std::size_t(0));
        QVERIFY(!QFile::exists(defaultsFile()));
        // The catalog keeps its own defaults, apart from the standard ones, so their file is
        // checked separately.
        QVERIFY(!QFile::exists(app.catalogDefaults->filePath()));
        QCOMPARE(folderDigest(keyringFolder()), keyringBefore);
        const std::string origin = model.configuration().origin().key();
        // An unchanged digest would also fit a token that was there from the start, so the entry
        // for this server is looked up by name: the token account name, a "|" and the origin.
        QVERIFY(!KeychainAccess::read(std::string(KeychainTokenStore::applicationService),
                                      std::string(ApplicationModel::tokenAccountName) + "|" + origin)
                     ->has_value());
        // No data folder is made before an account's data is opened.
        QVERIFY(QDir(app.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        // The model's own state as built.
        QCOMPARE(model.configuration().baseURLString(), app.service.baseUrl());
        QVERIFY(!model.auth().isSignedIn());
        QVERIFY(!model.hasLocalData());
        QCOMPARE(model.destination(), ui::Destination::Chat);
        QCOMPARE(model.signedInGeneration(), 0);
        QVERIFY(!model.chat().hasContent());
        QCOMPARE(model.chatTitle(), std::string("New chat"));
        QVERIFY(!model.canSave());
        QVERIFY(!model.hasUnsavedContent());
        // The model already knows the path of its data folder, although the check above found that
        // nothing has been created there.
        QCOMPARE(model.dataDirectory(), std::optional(app.dataDirectory()));
    }

    // The generation is read twice, after construction and after a restore, each time once the
    // loop has turned: a pass that either of them had queued would have run by then.
    void observersStartWithTheFirstChange()
    {
        AppFixture app;
        auto& model = app.build();
        QTest::qWait(0);
        QCOMPARE(model.signedInGeneration(), 0);
        // The launch-time restore without a stored credential changes nothing and so runs no pass.
        QVERIFY(awaitTask(model.auth().restore()));
        QTest::qWait(0);
        QCOMPARE(model.signedInGeneration(), 0);
        QCOMPARE(app.service.requestCount(), std::size_t(0));
    }

    void windowPreferencesAsStored_data()
    {
        QTest::addColumn<QString>("settings"); // INI lines of the standard defaults; empty: no file
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<QString>("textSize");
        QTest::addColumn<bool>("enterToSend");

        QTest::newRow("nothing stored") << "" << 275.0 << "System" << "Default" << true;
        // A stored zero counts as no width and gives the default of 275. Other widths are taken as
        // they are, with no upper limit, as the 90000 row shows.
        QTest::newRow("zero width") << "sidebarWidth=0" << 275.0 << "System" << "Default" << true;
        QTest::newRow("any width") << "sidebarWidth=180.5" << 180.5 << "System" << "Default" << true;
        QTest::newRow("huge width") << "sidebarWidth=90000" << 90000.0 << "System" << "Default" << true;
        QTest::newRow("enter as text") << "enterToSend=yes" << 275.0 << "System" << "Default" << true;
        QTest::newRow("enter off") << "enterToSend=false" << 275.0 << "System" << "Default" << false;
        // The getters hand back names they don't know instead of replacing them. What such a name
        // then does to the theme and the text scale is covered by appearanceThemesTheWindows() and
        // textSizeSteps().
        QTest::newRow("unknown names kept") << "appearance=Sepia\ntextSize=Huge" << 275.0 << "Sepia" << "Huge" << true;
        QTest::newRow("all set") << "sidebarWidth=300\nappearance=Red\ntextSize=Large\nenterToSend=false" << 300.0
                                 << "Red" << "Large" << false;
    }

    void windowPreferencesAsStored()
    {
        QFETCH(QString, settings);
        QFETCH(double, width);
        QFETCH(QString, appearance);
        QFETCH(QString, textSize);
        QFETCH(bool, enterToSend);
        // The row without settings leaves the file absent, which is not the same start as a file
        // with an empty group.
        if (!settings.isEmpty()) {
            // Opening a QFile for writing does not create missing folders.
            QDir().mkpath(QFileInfo(defaultsFile()).path());
            QFile file(defaultsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Keys outside any group belong to the [General] section of an INI file.
            file.write("[General]\n" + settings.toUtf8() + "\n");
            file.close();
            // The lines were written past the defaults object, so it is synchronized before a
            // model reads its preferences through it.
            AppFixture::standardDefaults().sync();
        }
        // Read after the sync, so that the comparison at the end covers the fixture and the model
        // alone.
        const QByteArray before = fileBytes(defaultsFile());

        AppFixture app;
        auto& model = app.build();
        QCOMPARE(model.sidebarWidth(), width);
        QCOMPARE(model.appearanceText(), appearance);
        QCOMPARE(model.textSizeText(), textSize);
        QCOMPARE(model.enterToSend(), enterToSend);
        // Reading must not write anything back: a stored width of 0 stays 0 in the file even
        // though the model answers 275. With nothing stored, both sides are the marker for a
        // missing file.
        QCOMPARE(fileBytes(defaultsFile()), before);
    }

    void badConfigurationLeavesOnlyTheError()
    {
        // The address is well formed but its scheme is not one the configuration accepts, so
        // AppState ends up with an error and no model.
        qputenv("QUILLMERE_BASE_URL", "ftp://example.test");
        ui::AppState failed;
        QVERIFY(!failed.model());
        QCOMPARE(failed.errorMessageText(), QString::fromStdString(ClientError(ClientError::Code::configuration).description()));
        // The check above ties the message to the error code, and this one pins the wording
        // itself, which would otherwise be free to change on both sides at once.
        QCOMPARE(failed.errorMessageText(), QStringLiteral("The Quillmere server address is invalid."));
        QVERIFY(!QFile::exists(defaultsFile()));

        qmdev::DevService service{patientOptions()};
        startAndWait(service);
        // The service's address can be put in the environment only once it has started, and
        // AppState has to be created after that to pick it up.
        qputenv("QUILLMERE_BASE_URL", QByteArray::fromStdString(service.baseUrl()));
        ui::AppState built;
        QVERIFY(built.model());
        QVERIFY(!built.errorMessage());
        // Asking twice gives the same pointer, so model() returns the one model and does not build
        // another on each call.
        QCOMPARE(built.model(), built.model());
        QCOMPARE(built.model()->configuration().baseURLString(), service.baseUrl());
        QCOMPARE(service.requestCount(), std::size_t(0));
        // The environment belongs to the whole process, so the variable is taken out again for the
        // cases that follow.
        qunsetenv("QUILLMERE_BASE_URL");
    }

    // Selecting a model stores its id. The key has to turn up in the catalog's defaults, which the
    // fixture supplies, and be absent from the standard ones, where the window preferences live.
    void catalogAloneUsesTheDefaultsArgument()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(awaitTask(model.catalog().refresh()));
        const auto& models = model.catalog().models();
        QVERIFY(!models.empty());
        QVERIFY(model.catalog().select(models.back().id));
        QVERIFY(app.catalogDefaults->string(CatalogStore::lastUsedModelKey).has_value());
        QVERIFY(!AppFixture::standardDefaults().contains(CatalogStore::lastUsedModelKey));
    }

    void preferencesAreWrittenOnEveryAssignment()
    {
        AppFixture app;
        auto& model = app.build();
        auto& defaults = AppFixture::standardDefaults();
        QSignalSpy width(&model, &ApplicationModel::sidebarWidthChanged);
        QSignalSpy appearance(&model, &ApplicationModel::appearanceChanged);
        QSignalSpy textSize(&model, &ApplicationModel::textSizeChanged);
        QSignalSpy enter(&model, &ApplicationModel::enterToSendChanged);

        // Equal values: stored, nobody told.
        model.setSidebarWidth(275);
        model.setAppearance("System");
        model.setTextSize("Default");
        model.setEnterToSend(true);
        // init() left nothing stored, so these values can only come from the assignments above: a
        // setter writes even when the value equals the one in force.
        QCOMPARE(defaults.number(ApplicationModel::sidebarWidthKey), std::optional(275.0));
        QCOMPARE(defaults.string(ApplicationModel::appearanceKey), std::optional<std::string>("System"));
        QCOMPARE(defaults.string(ApplicationModel::textSizeKey), std::optional<std::string>("Default"));
        QCOMPARE(defaults.boolean(ApplicationModel::enterToSendKey), std::optional(true));
        // Counts can't be negative, so a sum of zero means that none of the four signals was sent.
        QCOMPARE(width.size() + appearance.size() + textSize.size() + enter.size(), 0);

        // New values, unchecked: stored and told once each.
        model.setSidebarWidth(-3);
        model.setAppearance("Sepia");
        model.setTextSize("Huge");
        model.setEnterToSend(false);
        QCOMPARE(defaults.number(ApplicationModel::sidebarWidthKey), std::optional(-3.0));
        QCOMPARE(defaults.string(ApplicationModel::appearanceKey), std::optional<std::string>("Sepia"));
        QCOMPARE(defaults.string(ApplicationModel::textSizeKey), std::optional<std::string>("Huge"));
        QCOMPARE(defaults.boolean(ApplicationModel::enterToSendKey), std::optional(false));
        QCOMPARE(width.size(), 1);
        QCOMPARE(appearance.size(), 1);
        QCOMPARE(textSize.size(), 1);
        QCOMPARE(enter.size(), 1);

        // A second model reads them back.
        app.model.reset();
        // The first model is gone, so the earlier reference must not be used from here on.
        // Everything below goes through the new one.
        auto& again = app.build();
        // A negative width survives the round trip; unlike zero, it is not taken for a missing
        // value.
        QCOMPARE(again.sidebarWidth(), -3.0);
        QCOMPARE(again.appearanceText(), QStringLiteral("Sepia"));
        QCOMPARE(again.textSizeText(), QStringLiteral("Huge"));
        QVERIFY(!again.enterToSend());
    }

    void appearanceThemesTheWindows_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("scheme");
        QTest::newRow("light") << "Light" << int(ui::AppTheme::Light) << int(ui::ColorScheme::Light);
        QTest::newRow("dark") << "Dark" << int(ui::AppTheme::Dark) << int(ui::ColorScheme::Dark);
        QTest::newRow("red is dark") << "Red" << int(ui::AppTheme::Red) << int(ui::ColorScheme::Dark);
        // An unknown name gives the System theme. Both System rows expect the light scheme, so
        // they count on a desktop that is light during the test.
        QTest::newRow("unknown follows the desktop") << "Sepia" << int(ui::AppTheme::System) << int(ui::ColorScheme::Light);
        QTest::newRow("system") << "System" << int(ui::AppTheme::System) << int(ui::ColorScheme::Light);
    }

    void appearanceThemesTheWindows()
    {
        QFETCH(QString, appearance);
        QFETCH(int, theme);
        QFETCH(int, scheme);
        AppFixture app;
        auto& model = app.build();
        QQuickWindow window;
        QQuickWindow popover;
        // The transient parent is what links the popover to the window; the popover is never given
        // a theme directly.
        popover.setTransientParent(&window);
        // Start from another theme, so the assignment has something to change.
        ui::ThemeScope::of(&window)->setTheme(theme == ui::AppTheme::Dark ? ui::AppTheme::Light : ui::AppTheme::Dark);
        // In the "system" row the model already holds this value, so even the first assignment is
        // an equal one there and still has to reach the window.
        model.setAppearanceText(appearance);
        QCOMPARE(int(ui::ThemeScope::of(&window)->theme()), theme);
        QCOMPARE(int(ui::ThemeScope::of(&window)->colorScheme()), scheme);
        // The popover follows its window rather than taking a theme of its own.
        QCOMPARE(int(ui::ThemeScope::of(&popover)->theme()), theme);

        // Assigning the same value applies it again.
        ui::ThemeScope::of(&window)->setTheme(ui::AppTheme::Light);
        // Created after the first assignment, so it counts only what the repeated one sends.
        QSignalSpy changed(&model, &ApplicationModel::appearanceChanged);
        model.setAppearanceText(appearance);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(int(ui::ThemeScope::of(&window)->theme()), theme);
    }

    // The sizes run Small, Default, Large, and steps stop at either end. Counting them 0, 1 and 2,
    // Large with -5 would be -3 and ends at 0, Small. An unknown name counts as Default: Huge goes
    // up to Large, down to Small, and with a step of 0 becomes Default.
    void textSizeSteps_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("to");
        QTest::addColumn<double>("scale");
        QTest::newRow("up from default") << "Default" << 1 << "Large" << 1.15;
        QTest::newRow("up at large") << "Large" << 1 << "Large" << 1.15;
        QTest::newRow("far down from large") << "Large" << -5 << "Small" << 0.9;
        QTest::newRow("unknown up") << "Huge" << 1 << "Large" << 1.15;
        QTest::newRow("unknown down") << "Huge" << -1 << "Small" << 0.9;
        QTest::newRow("unknown still") << "Huge" << 0 << "Default" << 1.0;
        QTest::newRow("small down") << "Small" << -1 << "Small" << 0.9;
    }

    void textSizeSteps()
    {
        QFETCH(QString, from);
        QFETCH(int, step);
        QFETCH(QString, to);
        QFETCH(double, scale);
        AppFixture app;
        auto& model = app.build();
        model.setTextSizeText(from);
        // Setting the starting size stored it already. With the key removed, the last check passes
        // only if adjustTextSize() writes by itself, also in rows such as Large with +1, where the
        // size stays the same.
        AppFixture::standardDefaults().remove(ApplicationModel::textSizeKey);
        model.adjustTextSize(step);
        QCOMPARE(model.textSizeText(), to);
        QCOMPARE(model.transcriptScale(), scale);
        // Written even when the size stays.
        QCOMPARE(AppFixture::standardDefaults().string(ApplicationModel::textSizeKey), std::optional(to.toStdString()));
    }

    void unknownTextSizeScalesAsDefault()
    {
        AppFixture app;
        auto& model = app.build();
        model.setTextSizeText("small"); // names compare exactly
        // Had "small" been matched to Small, the scale would be 0.9.
        QCOMPARE(model.transcriptScale(), 1.0);
    }

    void draftOfSpacesIsNothingUnsaved()
    {
        AppFixture app;
        auto& model = app.build();
        QSignalSpy unsaved(&model, &ApplicationModel::hasUnsavedContentChanged);
        // Not only spaces count as blank here: the line break, the tab and the Unicode line
        // separator U+2028 do too.
        model.setDraftText(" \n\t\u2028 ");
        QVERIFY(!model.hasUnsavedContent());
        model.setDraftText(" x ");
        QVERIFY(model.hasUnsavedContent());
        // Observers hear of it once, from the event loop, however many changes came before.
        model.setDraftText(" y ");
        // The getter already answers true while the signal is still queued, so code that reads the
        // property directly can be ahead of its observers.
        QCOMPARE(unsaved.size(), 0);
        QTRY_COMPARE(unsaved.size(), 1);
    }

    void attachedFileIsUnsavedContent()
    {
        AppFixture app;
        auto& model = app.build();
        QSignalSpy unsaved(&model, &ApplicationModel::hasUnsavedContentChanged);
        AttachmentDraft draft;
        QVERIFY(draft.replace({*AttachmentSnapshot::make(Uuid::random(), "notes.txt", "text")}).ok());
        model.context().setAttachments(draft);
        // The draft text is still empty, so the attachment alone is what makes the content
        // unsaved.
        QVERIFY(model.draft().empty());
        QVERIFY(model.hasUnsavedContent());
        // Waits for the first signal before the attachments are cleared; both changes in one turn
        // of the event loop could reach the observers as one.
        QTRY_COMPARE(unsaved.size(), 1);
        model.context().setAttachments({});
        QTRY_COMPARE(unsaved.size(), 2);
        QVERIFY(!model.hasUnsavedContent());
    }

    // Written out as literals on purpose: destinationTable() derives its expected strings from the
    // value names, so a name and its raw value changed together would still pass there. The last
    // check shows that the lookup is case-sensitive.
    void destinationRawValues()
    {
        QCOMPARE(ui::Destination::rawValue(ui::Destination::Chat), QStringLiteral("chat"));
        QCOMPARE(ui::Destination::rawValue(ui::Destination::ScheduledTasks), QStringLiteral("scheduledTasks"));
        QCOMPARE(ui::Destination::rawValue(ui::Destination::Agents), QStringLiteral("agents"));
        QCOMPARE(ui::Destination::rawValue(ui::Destination::Projects), QStringLiteral("projects"));
        QCOMPARE(ui::Destination::fromRawValue(u"projects"), std::optional(ui::Destination::Projects));
        QCOMPARE(ui::Destination::fromRawValue(u"Projects"), std::nullopt);
    }

    // The sections' table: a row for every Destination value, its raw value the value's name with a
    // lower-case first letter, its view a file of the module.
    void destinationTable()
    {
        const QMetaEnum values = QMetaEnum::fromType<ui::Destination::Value>();
        // Equal counts catch a table row without a value behind it, which the loop over the values
        // would not come across.
        QCOMPARE(std::size_t(values.keyCount()), ui::destinationSections.size());
        for (int index = 0; index < values.keyCount(); ++index) {
            // Goes through value(index) because an enum's values need not be equal to their
            // positions.
            const auto destination = ui::Destination::Value(values.value(index));
            // For example, the key ScheduledTasks becomes "scheduledTasks".
            QString raw = QString::fromLatin1(values.key(index));
            raw[0] = raw[0].toLower();
            QCOMPARE(ui::Destination::rawValue(destination), raw);
            QCOMPARE(ui::Destination::fromRawValue(raw), std::optional(destination));
            // The path points into the compiled-in resources, so a view passes only if it is also
            // part of the QML module, not merely present in the source tree.
            const QString file = QStringLiteral(":/qt/qml/Quillmere/App/") + ui::Destination::viewFile(destination);
            QVERIFY2(QFile::exists(file), qPrintable(file));
        }
    }

    void notificationsByTheirRawNames()
    {
        // One instance serves the whole process, so the counts come from spies created here and
        // start at zero whatever was posted earlier.
        auto& notifications = ui::AppNotifications::instance();
        QSignalSpy showChat(&notifications, &ui::AppNotifications::showChat);
        QSignalSpy showTasks(&notifications, &ui::AppNotifications::showScheduledTasks);
        QSignalSpy settings(&notifications, &ui::AppNotifications::openSettings);
        QSignalSpy picker(&notifications, &ui::AppNotifications::openModelPicker);
        QSignalSpy close(&notifications, &ui::AppNotifications::closeEditor);
        QSignalSpy save(&notifications, &ui::AppNotifications::saveEditor);
        const std::vector<std::pair<const char*, QSignalSpy*>> cases{
            {"Quillmere.showChat", &showChat},   {"Quillmere.showScheduledTasks", &showTasks},
            {"Quillmere.openSettings", &settings}, {"quillMere.openModelPicker", &picker},
            {"Quillmere.closeEditor", &close},   {"Quillmere.saveEditor", &save}};
        for (const auto& [name, spy] : cases) {
            QVERIFY(notifications.post(QString::fromLatin1(name)));
            // The signal arrives during post() itself, without a turn of the event loop. A count
            // of exactly 1 also shows that none of the names posted earlier in the loop set off
            // this signal.
            QCOMPARE(spy->size(), 1);
        }
        // The model picker's name differs in the case of its first letter.
        QVERIFY(!notifications.post(QStringLiteral("Quillmere.openModelPicker")));
        QVERIFY(!notifications.post(QStringLiteral("quillmere.showChat")));
        // The refused names above reached nobody: both counts are still those from the loop.
        QCOMPARE(picker.size(), 1);
        QCOMPARE(showChat.size(), 1);
    }

    // The expected number is the index of the answer in keepThisChat(). Return picks Save chat (0)
    // when it is offered and otherwise falls back to Cancel (0), never to Discard. Escape picks
    // Cancel, which is index 2 with saving offered and 0 without.
    void promptsAnswerByRole_data()
    {
        QTest::addColumn<bool>("savingOffered");
        QTest::addColumn<QString>("key"); // "return", "escape" or a button title
        QTest::addColumn<int>("answer");
        QTest::newRow("save offered, Return saves") << true << "return" << 0;
        QTest::newRow("save offered, Escape cancels") << true << "escape" << 2;
        QTest::newRow("save offered, Discard") << true << "Discard" << 1;
        QTest::newRow("not offered, Return cancels") << false << "return" << 0;
        QTest::newRow("not offered, Escape cancels") << false << "escape" << 0;
        QTest::newRow("not offered, Discard") << false << "Discard" << 1;
    }

    void promptsAnswerByRole()
    {
        QFETCH(bool, savingOffered);
        QFETCH(QString, key);
        QFETCH(int, answer);
        ui::DialogService dialogs;
        std::optional<int> answered;
        auto asking = askAndKeep(dialogs, keepThisChat(savingOffered), answered);
        // No waiting is needed here, since askAndKeep() has already run as far as the question.
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->message(), QStringLiteral("Keep this chat?"));
        if (key == "return")
            QVERIFY(dialogs.current()->chooseDefault());
        else if (key == "escape")
            QVERIFY(dialogs.current()->chooseCancel());
        else
            QVERIFY(dialogs.current()->chooseTitled(key));
        // A second answer to the same prompt counts for nothing.
        QVERIFY(!dialogs.current()->choose(1));
        QVERIFY(!answered); // the asker resumes from the event loop
        // Also shows that the refused second choice did not replace the first one.
        QTRY_COMPARE(answered, std::optional(answer));
    }

    void promptsQueueInOrderAndEndWithTheService()
    {
        // Held by pointer so that the service can be destroyed while prompts are still open.
        auto dialogs = std::make_unique<ui::DialogService>();
        std::optional<int> first, second, third;
        auto a = askAndKeep(*dialogs, keepThisChat(true), first);
        auto b = askAndKeep(*dialogs, keepThisChat(false), second);
        auto c = askAndKeep(*dialogs, keepThisChat(true), third);
        // The first prompt is shown and does not count as queued; the other two wait behind it.
        QCOMPARE(dialogs->queued(), std::size_t(2));
        // The first button tells the prompts apart: the first and third begin with "Save chat",
        // the second with "Cancel".
        QCOMPARE(dialogs->current()->buttonTitles().first(), QStringLiteral("Save chat"));
        // This prompt has answers 0 to 2. A refused index leaves it open, so the choice on the
        // next line still counts.
        QVERIFY(!dialogs->current()->choose(3)); // out of range
        QVERIFY(dialogs->current()->chooseTitled("Discard"));
        // The next prompt shows once the answer has been handled.
        QTRY_COMPARE(dialogs->current()->buttonTitles().first(), QStringLiteral("Cancel"));
        QCOMPARE(first, std::optional(1));
        QCOMPARE(dialogs->queued(), std::size_t(1));
        // Nobody left to answer: the shown and the queued prompt end with their cancel buttons.
        dialogs.reset();
        // The two askers resume from the event loop after the service has gone, so their answers
        // are waited for.
        QTRY_VERIFY(second && third);
        // Each prompt ends with its own Cancel: index 0 for the second, which offers no saving,
        // and 2 for the third.
        QCOMPARE(second, std::optional(0));
        QCOMPARE(third, std::optional(2));
    }
};

// Supplies the application object whose event loop delivers the queued signals and resumes the
// coroutines, and which the QQuickWindow cases need as well.
QTEST_MAIN(tst_ApplicationModelConstruction)
#include "tst_ApplicationModelConstruction.moc"
