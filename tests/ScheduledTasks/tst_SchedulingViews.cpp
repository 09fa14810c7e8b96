// test-needs: secret-service
// test-needs: desktop
// The scheduled-tasks screen and the task editor on screen, bound to a started scheduling model on
// the development service: which columns show at 899 and 900 points, the row and detail texts, the
// time picker's menus for 12- and 24-hour patterns, and what a screen reader reads over AT-SPI. With
// QM_SCREENSHOT_DIR set, every state is written in Light, Dark and Red.
#include "SchedulingRig.h"

#include "Quillmere/Design/SystemAppearance.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/ScheduledTasks/TaskListModel.h"
#include "Quillmere/Collections/AgentEditor.h"

#include "common/HeldStorageLock.h"
#include "common/PrivateBus.h"
#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;

namespace {

const QByteArray pageScene = "import Quillmere.ScheduledTasks\n"
                             "SchedulingPage { anchors.fill: parent }";
const QByteArray editorScene = "import Quillmere.ScheduledTasks\n"
                               "TaskEditor { anchors.fill: parent }";

const AppTheme::Value themes[] = {AppTheme::Light, AppTheme::Dark, AppTheme::Red};

bool shown(QuickScene& scene, const char* name)
{
    QQuickItem* item = findItem(scene.root(), QString::fromLatin1(name));
    return item && item->isVisible();
}

// Every theme's picture of the scene in its present state.
void grabAll(QuickScene& scene, const QString& control, const QString& state)
{
    for (AppTheme::Value theme : themes) {
        scene.setTheme(theme);
        scene.grab(control, state);
    }
    scene.setTheme(AppTheme::Light);
}

// Scrolls an editor page's form to its end, where the footer's buttons are.
void scrollToFooter(QuickScene& scene)
{
    QQuickItem* form = findItem(scene.root(), QStringLiteral("editorForm"));
    form->setProperty("contentY", std::max(0.0, form->property("contentHeight").toReal() - form->height()));
}

// The named items the keyboard focus reaches, in order, while Tab is pressed `presses` times: each
// focused item counts as the nearest of `names` among itself and its parents.
QStringList tabStops(QQuickWindow* window, const QStringList& names, int presses)
{
    QStringList stops;
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        for (QQuickItem* item = window->activeFocusItem(); item; item = item->parentItem()) {
            if (names.contains(item->objectName())) {
                if (stops.isEmpty() || stops.last() != item->objectName())
                    stops << item->objectName();
                break;
            }
        }
    }
    return stops;
}

// Whether `stops` holds `expected` in its order (other stops may come between).
bool inOrder(const QStringList& stops, const QStringList& expected)
{
    qsizetype at = 0;
    for (const QString& stop : stops) {
        if (at < expected.size() && stop == expected.at(at))
            ++at;
    }
    return at == expected.size();
}

} // namespace

class tst_SchedulingViews : public QObject {
    Q_OBJECT
    AtspiClient m_atspi;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }
    void init() { failOnAnyWarning(); }

    // Loading (the account's stores held at their lock), empty, list only, two panes with and
    // without a selection, and the detail alone, at 899 and 900 points.
    void pageLayouts()
    {
        {
            SchedulingRig loading(false);
            HeldStorageLock held(loading.accountFolder());
            auto attaching = loading.attachAccount();
            QVERIFY(HeldStorageLock::workerIsWaiting());
            QVERIFY(loading.model->isLoading());
            for (const int width : {899, 900}) {
                QuickScene scene(pageScene, AppTheme::Light, QSize(width, 700),
                                 {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(loading.model.get())},
                                  {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&loading.catalog)}});
                QVERIFY(scene.show());
                QVERIFY(shown(scene, "loadingState"));
                QVERIFY(!shown(scene, "emptyState"));
                grabAll(scene, QStringLiteral("SchedulingPage"), QString::number(width) + QStringLiteral("-loading"));
            }
            QVERIFY(loading.model->isLoading());
            held.release();
            awaitTask(std::move(attaching));
            QVERIFY(!loading.model->isLoading());
        }
        SchedulingRig rig;
        for (const int width : {899, 900}) {
            QuickScene scene(pageScene, AppTheme::Light, QSize(width, 700),
                             {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(rig.model.get())},
                              {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&rig.catalog)}});
            QVERIFY(scene.show());
            const QString size = QString::number(width);
            QVERIFY(shown(scene, "emptyState"));
            QVERIFY(!shown(scene, "searchField"));
            grabAll(scene, QStringLiteral("SchedulingPage"), size + QStringLiteral("-empty"));
        }
        rig.saveTask(validDraft());
        TaskDraft paused = validDraft();
        paused.id = Uuid::random();
        paused.name = "Weekly review";
        paused.enabled = false;
        rig.saveTask(paused);
        rig.model->setSelectedTaskID(std::nullopt);

        for (const int width : {899, 900}) {
            const bool wide = width >= 900;
            const QString size = QString::number(width);
            QuickScene scene(pageScene, AppTheme::Light, QSize(width, 700),
                             {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(rig.model.get())},
                              {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&rig.catalog)}});
            QVERIFY(scene.show());
            QVERIFY(shown(scene, "searchField") && shown(scene, "statusFilter") && shown(scene, "taskList"));
            QCOMPARE(shown(scene, "detailColumn"), wide);
            grabAll(scene, QStringLiteral("SchedulingPage"), size + (wide ? QStringLiteral("-two-panes") : QStringLiteral("-list")));

            rig.model->setSelectedTaskID(paused.id);
            QTRY_VERIFY(shown(scene, "detailPane"));
            QCOMPARE(shown(scene, "listColumn"), wide);
            QCOMPARE(shown(scene, "backButton"), !wide);
            QCOMPARE(findItem(scene.root(), QStringLiteral("pauseButton"))->property("text").toString(),
                     QStringLiteral("Resume"));
            grabAll(scene, QStringLiteral("SchedulingPage"), size + QStringLiteral("-selected"));

            // A screen reader finds the rows by their whole text and the actions by name.
            const AtspiObject app = m_atspi.application();
            const QString tree = m_atspi.outline(app);
            for (const char* action : {"Edit", "Run now", "Resume", "Delete"})
                QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QString::fromLatin1(action)).isNull(),
                         qPrintable(QString::fromLatin1(action) + QStringLiteral("\n") + tree));
            if (wide) {
                const QString rowName = QStringLiteral("Weekly review, Paused, ")
                    + ui::scheduleDescription(*CronExpression::parse("0 9 * * *"), QLocale())
                    + QStringLiteral(", No runs yet");
                QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, rowName).isNull(), qPrintable(tree));
            }
            rig.model->setSelectedTaskID(std::nullopt);
        }
    }

    // A long result shows three lines of its start in the run's card, all of it still read out.
    void runPreviewIsThreeLinesAtMost()
    {
        SchedulingRig rig;
        TaskDraft draft = validDraft();
        draft.prompt = QString(QStringLiteral("a long answer ")).repeated(20).toStdString();
        const ScheduledTask task = rig.saveTask(draft);
        QuickScene scene(pageScene, AppTheme::Light, QSize(900, 900),
                         {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(rig.model.get())},
                          {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&rig.catalog)}});
        QVERIFY(scene.show());
        rig.model->setSelectedTaskID(task.id);
        QVERIFY(awaitTask(rig.model->runNow(task.id)));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(scene.root(), QStringLiteral("runPreview"))
                                     && findItem(scene.root(), QStringLiteral("runPreview"))->isVisible(), 30000);
        QQuickItem* preview = findItem(scene.root(), QStringLiteral("runPreview"));
        QTRY_VERIFY(preview->property("lineCount").toInt() > 3);
        const qreal line = preview->implicitHeight() / preview->property("lineCount").toInt();
        QTRY_VERIFY2(preview->height() <= 3 * line + 0.5, qPrintable(QString::number(preview->height() / line)));
        QVERIFY(preview->clip());
        grabAll(scene, QStringLiteral("SchedulingPage"), QStringLiteral("run-preview"));
    }

    // Notifications blocked (no notification service on the bus) show under the switch; a service
    // started meanwhile clears the line once the person comes back to the editor's window.
    void blockedNotificationsAreReadAgainOnReturn()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        SchedulingRig rig(true, bus.connect());
        QVERIFY(rig.model->notificationsDenied());
        auto& editor = rig.open(newDraft());
        QuickScene scene(editorScene, AppTheme::Light, QSize(900, 1100),
                         {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(&editor)}});
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QQuickItem* settings = findItem(scene.root(), QStringLiteral("notificationSettings"));
        QTRY_VERIFY(settings->isVisible());

        QVERIFY(bus.startMock(QStringLiteral("notification_daemon"), QStringLiteral("org.freedesktop.Notifications")));
        QWindow elsewhere;
        elsewhere.setGeometry(1000, 900, 40, 40);
        elsewhere.show();
        elsewhere.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QVERIFY(settings->isVisible());
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QTRY_VERIFY_WITH_TIMEOUT(!settings->isVisible(), 30000);
    }

    // Every action of the screen by keyboard alone: Tab reaches the search, the status filter, the
    // rows and the detail's actions; Space selects a row and presses an action; Escape answers the
    // delete question with "Cancel".
    void pageKeyboard()
    {
        SchedulingRig rig;
        const ScheduledTask task = rig.saveTask(validDraft());
        rig.model->setSelectedTaskID(std::nullopt);
        QuickScene scene(pageScene, AppTheme::Light, QSize(900, 700),
                         {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(rig.model.get())},
                          {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&rig.catalog)}});
        QVERIFY(scene.show());
        findItem(scene.root(), QStringLiteral("searchField"))->forceActiveFocus(Qt::TabFocusReason);
        const QStringList listStops{"searchField", "statusFilter", "taskRow"};
        const QStringList before = tabStops(scene.window(), listStops, 8);
        QVERIFY2(inOrder(before, listStops), qPrintable(before.join(u',')));

        // Space on the row selects its task.
        while (scene.window()->activeFocusItem()->objectName() != QStringLiteral("taskRow"))
            QTest::keyClick(scene.window(), Qt::Key_Tab);
        QTest::keyClick(scene.window(), Qt::Key_Space);
        QTRY_VERIFY(rig.model->selectedTaskID() == task.id);
        QTRY_VERIFY(shown(scene, "detailPane"));

        const QStringList actions{"editButton", "runNowButton", "pauseButton", "deleteButton"};
        const QStringList after = tabStops(scene.window(), actions, 16);
        QVERIFY2(inOrder(after, actions), qPrintable(after.join(u',')));

        // Pause by keyboard.
        findItem(scene.root(), QStringLiteral("pauseButton"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(scene.window(), Qt::Key_Space);
        QTRY_VERIFY(!rig.model->tasks().front().enabled);

        // Delete asks; Escape keeps the task.
        findItem(scene.root(), QStringLiteral("deleteButton"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(scene.window(), Qt::Key_Space);
        QTRY_VERIFY(shownSheet() != nullptr);
        // Escape once the question has the keyboard, as a person would press it.
        QVERIFY(waitForKeyboard(shownSheet()));
        QTest::keyClick(shownSheet(), Qt::Key_Escape);
        QTRY_VERIFY(shownSheet() == nullptr);
        QCOMPARE(rig.model->tasks().size(), std::size_t(1));
    }

    // Every field and button of the task editor is reached by Tab in the form's order; Return saves a
    // valid draft and Escape leaves an untouched one.
    void editorKeyboard()
    {
        SchedulingRig rig;
        const ScheduledTask saved = rig.saveTask(validDraft());
        auto& editor = rig.open(TaskDraft(saved, ""));
        QuickScene scene(editorScene, AppTheme::Light, QSize(900, 1100),
                         {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(&editor)},
                          {QStringLiteral("timePattern"), QStringLiteral("h:mm a")}});
        QVERIFY(scene.show());
        QTRY_VERIFY(scene.window()->activeFocusItem()
                    && findItem(scene.root(), QStringLiteral("nameField"))->isAncestorOf(scene.window()->activeFocusItem()));
        const QStringList order{"promptField", "runWith", "modelPicker", "projectPicker", "cadencePicker",
                                "hourMenu", "minuteMenu", "periodLast", "enabledSwitch", "notifySwitch",
                                "runButton", "editorCancel", "editorSave", "editorBack", "nameField"};
        const QStringList stops = tabStops(scene.window(), order, 40);
        QVERIFY2(inOrder(stops, order), qPrintable(stops.join(u',')));

        // Escape on an untouched task closes at once.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QTRY_COMPARE(rig.closed, 1);

        // Return saves an edited one (and closes it once the store has written it).
        editor.setName(QStringLiteral("Renamed"));
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QQuickItem* name = findItem(scene.root(), QStringLiteral("nameField"));
        QVERIFY(QMetaObject::invokeMethod(name, "focusText"));
        QTRY_VERIFY(name->isAncestorOf(scene.window()->activeFocusItem()));
        QVERIFY(editor.canSave());
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(rig.closed, 2, 30000);
        QCOMPARE(rig.model->tasks().front().name, std::string("Renamed"));

        // The window's Ctrl+S and close reach the page through the application's messages: close on
        // an edited task asks first, Ctrl+S saves.
        scene.root()->setProperty("notifications", QVariant::fromValue<QObject*>(&ui::AppNotifications::instance()));
        editor.setName(QStringLiteral("Renamed again"));
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.closeEditor")));
        QVERIFY(rig.answer(QStringLiteral("Cancel")));
        QTRY_VERIFY(rig.dialogs.current() == nullptr);
        QCOMPARE(rig.closed, 2);
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.saveEditor")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.closed, 3, 30000);
        QCOMPARE(rig.model->tasks().front().name, std::string("Renamed again"));
    }

    // The editor: new, existing, invalid and the time picker on a 12- and a 24-hour clock.
    void editorStates_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("menus");
        QTest::newRow("12-hour") << "h:mm a" << QStringList{"hourMenu", "minuteMenu", "periodLast"};
        QTest::newRow("period first") << "a h:mm" << QStringList{"periodFirst", "hourMenu", "minuteMenu"};
        QTest::newRow("24-hour") << "HH:mm" << QStringList{"hourMenu", "minuteMenu"};
    }
    void editorStates()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, menus);
        SchedulingRig rig;
        auto& editor = rig.open(newDraft());
        QuickScene scene(editorScene, AppTheme::Light, QSize(900, 1100),
                         {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(&editor)},
                          {QStringLiteral("timePattern"), pattern},
                          {QStringLiteral("timeLocale"), QStringLiteral("en_US")}});
        QVERIFY(scene.show());
        QStringList visible;
        for (const char* name : {"periodFirst", "hourMenu", "minuteMenu", "periodLast"}) {
            QQuickItem* menu = findItem(scene.root(), QString::fromLatin1(name));
            if (menu && menu->isVisible())
                visible << QString::fromLatin1(name);
        }
        // In their order along the row.
        std::sort(visible.begin(), visible.end(), [&](const QString& a, const QString& b) {
            return findItem(scene.root(), a)->x() < findItem(scene.root(), b)->x();
        });
        QCOMPARE(visible, menus);
        QCOMPARE(findItem(scene.root(), QStringLiteral("hourMenu"))->property("title").toString(),
                 pattern == QStringLiteral("HH:mm") ? QStringLiteral("09") : QStringLiteral("9"));
        // The two switches end together, their labels start where the fields do.
        const auto left = [&](const char* name, const char* inner = nullptr) {
            QQuickItem* item = findItem(scene.root(), QString::fromLatin1(name));
            if (inner)
                item = findItem(item, QString::fromLatin1(inner));
            return item->mapToScene(QPointF(0, 0)).x();
        };
        QCOMPARE(left("enabledSwitch", "track"), left("notifySwitch", "track"));
        QCOMPARE(left("enabledSwitch"), left("nameField"));
        QCOMPARE(left("notifySwitch"), left("nameField"));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        grabAll(scene, QStringLiteral("TaskEditor"), QStringLiteral("new-") + tag);
        if (pattern == QStringLiteral("HH:mm")) {
            // Hourly: the minute in the kit's field, its value without a leading zero, its ends step it.
            editor.setCadence(0);
            editor.setMinute(7);
            QQuickItem* stepper = findItem(scene.root(), QStringLiteral("minuteStepper"));
            QTRY_VERIFY(stepper->isVisible());
            QVERIFY(findItem(stepper, QStringLiteral("focusRing")));
            QCOMPARE(stepper->property("displayText").toString(), QStringLiteral("7"));
            const QPointF plus = stepper->mapToScene(QPointF(stepper->width() - 10, stepper->height() / 2));
            QTest::mouseClick(scene.window(), Qt::LeftButton, {}, plus.toPoint());
            QTRY_COMPARE(editor.minute(), 8);
            grabAll(scene, QStringLiteral("TaskEditor"), QStringLiteral("hourly"));
        }
        if (pattern != QStringLiteral("h:mm a"))
            return;

        // One keystroke shows the first failing rule, read back with its field's name.
        editor.setName(QStringLiteral("D"));
        QTRY_VERIFY(!m_atspi.find(m_atspi.application(), QStringLiteral("Prompt: Enter a prompt.")).isNull());
        grabAll(scene, QStringLiteral("TaskEditor"), QStringLiteral("invalid"));

        // An existing task: its title, the save title and the run button.
        const ScheduledTask saved = rig.saveTask(validDraft());
        ui::TaskEditorController existing(*rig.model, rig.catalog, false, TaskDraft(saved, ""), [] {},
                                          ui::editorPrompts(rig.dialogs));
        QuickScene edit(editorScene, AppTheme::Light, QSize(900, 1100),
                        {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(&existing)},
                         {QStringLiteral("timePattern"), pattern}});
        QVERIFY(edit.show());
        QCOMPARE(findItem(edit.root(), QStringLiteral("editorTitle"))->property("text").toString(), QStringLiteral("Edit task"));
        QVERIFY(shown(edit, "runButton"));
        QCOMPARE(findItem(edit.root(), QStringLiteral("editorSave"))->property("text").toString(), QStringLiteral("Save"));
        grabAll(edit, QStringLiteral("TaskEditor"), QStringLiteral("existing"));
        scrollToFooter(edit);
        grabAll(edit, QStringLiteral("TaskEditor"), QStringLiteral("existing-footer"));

        // Saving, held open at the account folder's lock: the save button reads "Saving…", the form,
        // Back, "Cancel" and the run button take no input until the store's write goes through.
        HeldStorageLock held(rig.accountFolder());
        existing.setName(QStringLiteral("Evening summary"));
        auto saving = existing.save(false);
        QVERIFY(HeldStorageLock::workerIsWaiting());
        QVERIFY(existing.saving());
        QTRY_COMPARE(findItem(edit.root(), QStringLiteral("editorSave"))->property("text").toString(),
                     QStringLiteral("Saving\u2026"));
        for (const char* name : {"editorSave", "editorCancel", "editorBack", "nameField", "runButton"})
            QVERIFY2(!findItem(edit.root(), QString::fromLatin1(name))->isEnabled(), name);
        scrollToFooter(edit);
        grabAll(edit, QStringLiteral("TaskEditor"), QStringLiteral("saving"));
        QVERIFY(existing.saving());
        held.release();
        QVERIFY(awaitTask(std::move(saving)));
        QVERIFY(!existing.saving());
        QCOMPARE(rig.model->tasks().front().name, std::string("Evening summary"));
    }

    // While the catalog's refresh fails, the Model field shows that failure with "Retry" in place of
    // its validation message, in the task editor and in the agent editor alike; a retry that loads
    // brings the message back.
    void modelFieldCatalogFailure_data()
    {
        QTest::addColumn<bool>("agentEditor");
        QTest::newRow("task editor") << false;
        QTest::newRow("agent editor") << true;
    }
    void modelFieldCatalogFailure()
    {
        QFETCH(bool, agentEditor);
        SchedulingRig rig;
        QObject* editor = nullptr;
        std::unique_ptr<ui::AgentEditor> agent;
        QByteArray qml;
        if (agentEditor) {
            AgentDraft draft(std::nullopt, "dev/echo");
            draft.name = "Reviewer";
            draft.instructions = "Be brief.";
            draft.model = "dev/gone";
            agent = std::make_unique<ui::AgentEditor>(*rig.model, rig.catalog, draft, [](std::optional<Agent>) {},
                                                      ui::ConfirmEditorNavigation{});
            editor = agent.get();
            qml = "import Quillmere.Collections\nAgentEditorPage { anchors.fill: parent }";
        } else {
            TaskDraft draft = validDraft();
            draft.model = "dev/gone";
            editor = &rig.open(draft);
            qml = editorScene;
        }
        // Edited, so the field may show its message.
        editor->setProperty("name", QStringLiteral("Edited"));
        QuickScene scene(qml, AppTheme::Light, QSize(900, 1100), {{QStringLiteral("editor"), QVariant::fromValue(editor)}});
        QVERIFY(scene.show());
        const char* fieldName = agentEditor ? "agentModel" : "modelPicker";
        QQuickItem* field = findItem(scene.root(), QString::fromLatin1(fieldName));
        QVERIFY(field);
        // A stored model the catalog does not list: the disabled "Unavailable model" entry, and the
        // validation message under the field.
        QTRY_COMPARE(field->property("error").toString(), QStringLiteral("Choose an available model."));
        QCOMPARE(findItem(field, QStringLiteral("pickerMenu"))->property("title").toString(), QStringLiteral("Unavailable model"));
        QVERIFY(!findItem(field, QStringLiteral("catalogError"))->isVisible());

        qmdev::CannedResponse failure;
        failure.status = 503;
        failure.body = R"({"error":{"code":"unavailable","message":"The catalog is resting."}})";
        rig.fixture.service.addCannedResponse("GET", "/api/catalog", failure);
        awaitTask(rig.catalog.refresh());
        QVERIFY(rig.catalog.errorMessage().has_value());
        QTRY_VERIFY(findItem(field, QStringLiteral("catalogError"))->isVisible());
        QCOMPARE(findItem(field, QStringLiteral("catalogError"))->property("message").toString(),
                 rig.catalog.errorMessageText());
        QCOMPARE(field->property("error").toString(), QString());
        // The last catalog stays listed under the banner.
        QVERIFY(findItem(field, QStringLiteral("pickerMenu"))->property("items").toList().size() > 2);
        grabAll(scene, agentEditor ? QStringLiteral("AgentEditor") : QStringLiteral("TaskEditor"),
                QStringLiteral("catalog-failed"));

        // A screen reader meets the failure and its "Retry"; pressing it loads the catalog again.
        const AtspiObject app = m_atspi.application();
        QVERIFY2(!m_atspi.find(app, rig.catalog.errorMessageText()).isNull(), qPrintable(m_atspi.outline(app)));
        QQuickItem* retry = findItem(field, QStringLiteral("retryButton"));
        QVERIFY(retry && retry->isVisible());
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)).toPoint());
        QTRY_VERIFY(!rig.catalog.errorMessage().has_value());
        QTRY_VERIFY(!findItem(field, QStringLiteral("catalogError"))->isVisible());
        QCOMPARE(field->property("error").toString(), QStringLiteral("Choose an available model."));
    }
};

QTEST_MAIN(tst_SchedulingViews)
#include "tst_SchedulingViews.moc"
