// The task editor over a real scheduling model (test-needs: secret-service), its account's encrypted
// stores, the development service's catalog and the application's prompt service answered as a user
// would: which message shows where, saving, save and run, and leaving with and without changes.
#include "SchedulingRig.h"

#include "Quillmere/ScheduledTasks/RunHistoryModel.h"
#include "Quillmere/ScheduledTasks/TaskDetailModel.h"
#include "Quillmere/ScheduledTasks/TaskEditorController.h"
#include "Quillmere/ScheduledTasks/TaskListModel.h"

#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"

#include <QAbstractItemModelTester>
#include <QDirIterator>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>

using namespace qm;
using namespace qm::ui;
using Field = EditorValidationError::Field;
using test::makeAgent;
using test::newDraft;
using test::validDraft;
using Rig = test::SchedulingRig;

class tst_TaskEditorController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first failing rule gives the only message, under its own field.
    void validationOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("runner"); // 0 model, 1 missing agent, 2 agent on an unavailable model, 3 agent
        QTest::addColumn<QString>("modelID");
        QTest::addColumn<QString>("cron");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");

        const QString good = QStringLiteral("0 9 * * *");
        const QString noDate = QStringLiteral("0 0 31 2 *");
        QTest::newRow("blank name over every other failure")
            << "  \n" << "" << 1 << "dev/offline" << noDate << int(Field::name) << "Enter a name.";
        QTest::newRow("long name") << QString(201, QLatin1Char('x')) << "" << 0 << "" << good << int(Field::name)
                                   << "Keep the name under 201 characters.";
        QTest::newRow("blank prompt over a missing agent")
            << "Task" << " \t" << 1 << "" << noDate << int(Field::prompt) << "Enter a prompt.";
        QTest::newRow("prompt over 128 KiB") << "Task" << QString(131'073, QLatin1Char('p')) << 0 << "dev/echo"
                                             << good << int(Field::prompt) << "Keep task prompts within 128 KiB.";
        QTest::newRow("missing agent over a bad schedule")
            << "Task" << "Go." << 1 << "" << noDate << int(Field::agent) << "Choose an agent.";
        QTest::newRow("agent on an unavailable model")
            << "Task" << "Go." << 2 << "" << good << int(Field::agent) << "This agent\u2019s model is unavailable.";
        QTest::newRow("unavailable model over a bad schedule")
            << "Task" << "Go." << 0 << "dev/offline" << noDate << int(Field::model) << "Choose an available model.";
        QTest::newRow("unknown model") << "Task" << "Go." << 0 << "gone/model" << good << int(Field::model)
                                       << "Choose an available model.";
        QTest::newRow("four fields") << "Task" << "Go." << 3 << "" << "0 9 * *" << int(Field::schedule)
                                     << "Enter five fields: minute, hour, day, month, weekday.";
        QTest::newRow("no upcoming date") << "Task" << "Go." << 0 << "dev/echo" << noDate << int(Field::schedule)
                                          << "This schedule has no upcoming date.";
        QTest::newRow("valid") << "Task" << "Go." << 3 << "" << good << -1 << "";
    }
    void validationOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, prompt);
        QFETCH(int, runner);
        QFETCH(QString, modelID);
        QFETCH(QString, cron);
        QFETCH(int, field);
        QFETCH(QString, message);

        Rig rig;
        const Agent writer = makeAgent("Writer");
        const Agent offline = makeAgent("Offline", "dev/offline");
        rig.addAgent(writer);
        rig.addAgent(offline);
        auto& editor = rig.open(newDraft());
        editor.setName(name);
        editor.setPrompt(prompt);
        editor.setUsesAgent(runner != 0);
        if (runner == 1)
            editor.setAgentID(QString::fromStdString(Uuid::random().toString()));
        if (runner == 2)
            editor.setAgentID(QString::fromStdString(offline.id.toString()));
        if (runner == 3)
            editor.setAgentID(QString::fromStdString(writer.id.toString()));
        editor.setModel(modelID);
        editor.setCadence(4);
        editor.setCustomCron(cron);

        const QString shown[] = {editor.nameError(), editor.promptError(), editor.agentError(), editor.modelError(),
                                 editor.scheduleError()};
        const Field fields[] = {Field::name, Field::prompt, Field::agent, Field::model, Field::schedule};
        for (std::size_t i = 0; i < std::size(fields); ++i)
            QCOMPARE(shown[i], int(fields[i]) == field ? message : QString());
        QCOMPARE(editor.canSave(), field < 0);
    }

    // A new, untouched draft shows nothing; one keystroke shows the first failing rule; an existing
    // task shows its failure at once.
    void fieldErrorVisibility()
    {
        Rig rig;
        const Agent writer = makeAgent("Writer");
        rig.addAgent(writer);

        auto& fresh = rig.open(newDraft());
        QVERIFY(fresh.validation());
        QVERIFY(fresh.nameError().isEmpty() && fresh.promptError().isEmpty());
        QVERIFY(!fresh.canSave());
        QCOMPARE(fresh.title(), QStringLiteral("New task"));
        QCOMPARE(fresh.saveTitle(), QStringLiteral("Create"));
        fresh.setName(QStringLiteral("M"));
        QCOMPARE(fresh.nameError(), QString());
        QCOMPARE(fresh.promptError(), QStringLiteral("Enter a prompt."));
        // Typing back to the initial draft hides it again.
        fresh.setName(QString());
        QCOMPARE(fresh.nameError(), QString());

        // An existing task whose agent was deleted opens with its message and the missing entry.
        TaskDraft draft = validDraft();
        draft.usesAgent = true;
        draft.agentID = writer.id;
        rig.saveTask(draft);
        test::awaitTask(rig.model->remove(writer));
        QVERIFY(rig.model->agents().empty());
        auto& existing = rig.open(TaskDraft(rig.model->tasks().front(), ""));
        QVERIFY(existing.isExisting());
        QCOMPARE(existing.title(), QStringLiteral("Edit task"));
        QCOMPARE(existing.agentError(), QStringLiteral("Choose an agent."));
        const QVariantMap missing = existing.agentOptions().at(1).toMap();
        QCOMPARE(missing.value("title").toString(), QStringLiteral("Missing agent"));
        QVERIFY(!missing.value("enabled").toBool());
        QVERIFY(!existing.canSave() && !existing.runEnabled());
        // Switching to a model shows the model side, with no model chosen.
        existing.setUsesAgent(false);
        QCOMPARE(existing.modelError(), QStringLiteral("Choose an available model."));
        QCOMPARE(existing.agentError(), QString());
    }

    // Save, Discard and Cancel against a valid draft, an invalid one and one being saved.
    void navigateAwayMatrix_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saves");

        for (const QString state : {"valid", "invalid", "saving"}) {
            for (const QString answer : {"Save", "Discard", "Cancel"}) {
                const bool saving = state == QStringLiteral("saving");
                const bool closes = !saving
                    && (answer == QStringLiteral("Discard") || (answer == QStringLiteral("Save") && state == QStringLiteral("valid")));
                // While saving nothing is asked; the save under way ends by closing the page.
                QTest::addRow("%s, %s", qPrintable(answer), qPrintable(state))
                    << answer << state << !saving << (closes || saving)
                    << ((answer == QStringLiteral("Save") && state == QStringLiteral("valid")) || saving);
            }
        }
    }
    void navigateAwayMatrix()
    {
        QFETCH(QString, answer);
        QFETCH(QString, state);
        QFETCH(bool, asks);
        QFETCH(bool, closes);
        QFETCH(bool, saves);

        Rig rig;
        auto& editor = rig.open(newDraft());
        editor.setName(QStringLiteral("Digest"));
        if (state != QStringLiteral("invalid"))
            editor.setPrompt(QStringLiteral("Write the digest."));
        editor.setModel(QStringLiteral("dev/echo"));

        std::optional<QCoro::Task<void>> saving;
        if (state == QStringLiteral("saving")) {
            saving.emplace(editor.save(false));
            QVERIFY(editor.saving());
        }
        auto leaving = editor.navigateAway();
        if (asks) {
            QVERIFY(rig.answer(answer));
            QCOMPARE(rig.asked, std::vector<QString>{QStringLiteral("Save your changes?")});
        }
        test::awaitTask(std::move(leaving));
        if (saving)
            test::awaitTask(std::move(*saving));
        QVERIFY(rig.asked.size() == (asks ? 1u : 0u));
        QCOMPARE(rig.closed, closes ? 1 : 0);
        QCOMPARE(rig.model->tasks().size(), saves ? 1u : 0u);
        QVERIFY(!editor.saving());
    }

    void leavingWithoutChangesClosesAtOnce()
    {
        Rig rig;
        auto& editor = rig.open(newDraft());
        test::awaitTask(editor.navigateAway());
        QCOMPARE(rig.closed, 1);
        QVERIFY(rig.asked.empty());
    }

    // A refused save keeps the page, the draft and the sentence; nothing closes.
    void failedSaveKeepsThePageOpen()
    {
        Rig rig(false);
        auto& editor = rig.open(validDraft());
        QVERIFY(editor.canSave());
        test::awaitTask(editor.save(false));
        QCOMPARE(editor.errorText(), QString::fromStdString(SchedulerError{SchedulerError::notStarted}.description()));
        QCOMPARE(rig.closed, 0);
        QVERIFY(!editor.saving());
        QCOMPARE(editor.name(), QStringLiteral("Morning summary"));
    }

    void saveSelectsTheTaskAndCloses()
    {
        Rig rig;
        auto& editor = rig.open(validDraft());
        test::awaitTask(editor.save(false));
        QCOMPARE(rig.closed, 1);
        QCOMPARE(rig.model->tasks().size(), 1u);
        QCOMPARE(rig.model->selectedTaskID(), std::optional(editor.draft().id));
        QVERIFY(editor.errorText().isEmpty());
    }

    // The run after a successful save fails: the task stays saved and selected, the page stays open
    // on it with the sentence, and leaving still asks.
    void saveAndRunWhoseRunFails()
    {
        Rig rig;
        const TaskDraft initial = validDraft();
        rig.saveTask(initial);
        auto& editor = rig.open(initial);
        QCOMPARE(editor.runTitle(), QStringLiteral("Run now"));
        editor.setPrompt(QStringLiteral("Summarise the weather."));
        QCOMPARE(editor.runTitle(), QStringLiteral("Save and run now"));
        QVERIFY(editor.runEnabled());
        // Between the save and the run a folder takes the place of the run history's record, so the
        // run cannot be recorded; the task's own record was written before.
        QObject::connect(rig.model.get(), &SchedulingModel::selectedTaskIDChanged, rig.model.get(), [&] {
            QDirIterator records(rig.root.path(), {QStringLiteral("scheduled-tasks.qmenc")}, QDir::Files,
                                 QDirIterator::Subdirectories);
            QVERIFY(records.hasNext());
            QDir folder = QFileInfo(records.next()).dir();
            const QString runs = QStringLiteral("task-runs.qmenc");
            folder.remove(runs);
            QVERIFY(folder.mkpath(runs + QStringLiteral("/blocked")));
        }, Qt::SingleShotConnection);
        test::awaitTask(editor.save(true));
        QVERIFY(!editor.errorText().isEmpty());
        QVERIFY(!editor.saving());
        QCOMPARE(rig.closed, 0);
        QCOMPARE(rig.model->selectedTaskID(), std::optional(initial.id));
        QCOMPARE(rig.model->tasks().front().prompt, std::string("Summarise the weather."));
        QVERIFY(editor.isExisting());
        auto leaving = editor.navigateAway();
        QVERIFY(rig.answer(QStringLiteral("Cancel")));
        test::awaitTask(std::move(leaving));
        QCOMPARE(rig.closed, 0);
    }

    // The run button follows zero retention and the task's own runs.
    void runButton()
    {
        Rig rig;
        const TaskDraft initial = validDraft();
        rig.saveTask(initial);
        QVERIFY(rig.open(initial).runEnabled());
        auto& refusing = rig.open(initial, true);
        QVERIFY(!refusing.runEnabled());
        QVERIFY(refusing.canSave());
        test::awaitTask(refusing.save(true)); // returns without effect
        QCOMPARE(rig.closed, 0);
        QCOMPARE(rig.model->runs().size(), 0u);

        auto& editor = rig.open(initial);
        test::awaitTask(editor.save(true));
        QCOMPARE(rig.closed, 1);
        QCOMPARE(rig.model->runs().size(), 1u);
        QCOMPARE(rig.model->runs().front().taskID, initial.id);
    }

    // A task made in the editor from an agent, run at once, its run in the history with the chat it
    // saved, paused and deleted, as the screen's models show it all along.
    void taskFromAnAgentEndToEnd()
    {
        Rig rig;
        const Agent agent = makeAgent("Writer");
        rig.addAgent(agent);
        TaskListModel list;
        QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setScheduling(rig.model.get());
        TaskDetailModel detail;
        detail.setScheduling(rig.model.get());
        detail.setCatalog(&rig.catalog);
        RunHistoryModel history;
        QAbstractItemModelTester historyTester(&history, QAbstractItemModelTester::FailureReportingMode::QtTest);
        history.setScheduling(rig.model.get());
        QObject::connect(&detail, &TaskDetailModel::changed, &history, [&] { history.setTaskID(detail.taskID()); });
        std::vector<Uuid> opened;
        rig.model->setOnOpenChat([&opened](Uuid chatID) -> QCoro::Task<void> {
            opened.push_back(chatID);
            co_return;
        });

        auto& editor = rig.open(newDraft());
        editor.setName(QStringLiteral("Writer digest"));
        editor.setPrompt(QStringLiteral("Say hello."));
        editor.setUsesAgent(true);
        editor.setAgentID(QString::fromStdString(agent.id.toString()));
        QVERIFY(editor.canSave());
        test::awaitTask(editor.save(false));
        QCOMPARE(rig.closed, 1);
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.data(list.index(0), TaskListModel::LastRunRole).toString(), QStringLiteral("No runs yet"));
        QVERIFY(detail.hasSelection());
        QCOMPARE(detail.runner(), QStringLiteral("Agent: Writer"));
        QCOMPARE(detail.pauseTitle(), QStringLiteral("Pause"));
        QCOMPARE(history.rowCount(), 0);

        detail.runNow();
        QTRY_VERIFY_WITH_TIMEOUT(history.rowCount() == 1
                                     && history.data(history.index(0), RunHistoryModel::StatusRole).toString()
                                         == QStringLiteral("Succeeded"),
                                 60000);
        const QString chatID = history.data(history.index(0), RunHistoryModel::ChatIDRole).toString();
        QVERIFY(!chatID.isEmpty());
        QVERIFY(rig.fixture.service.savedChat(chatID.toStdString()));
        QCOMPARE(list.data(list.index(0), TaskListModel::LastRunRole).toString(), QStringLiteral("Last run: Succeeded"));
        history.openChat(chatID);
        QTRY_COMPARE(opened.size(), 1u);
        QCOMPARE(QString::fromStdString(opened[0].toString()), chatID);

        detail.toggleEnabled();
        QTRY_COMPARE(detail.pauseTitle(), QStringLiteral("Resume"));
        QCOMPARE(detail.status(), QStringLiteral("Paused"));
        QCOMPARE(list.data(list.index(0), TaskListModel::StatusRole).toString(), QStringLiteral("Paused"));
        QVERIFY(detail.nextRun().isEmpty());

        detail.remove(detail.taskID());
        QTRY_COMPARE(list.rowCount(), 0);
        QVERIFY(!detail.hasSelection());
        QVERIFY(!rig.model->selectedTaskID());
        // The saved chat stays.
        QVERIFY(rig.fixture.service.savedChat(chatID.toStdString()));
    }

    // A failed delete leaves the task and shows the sentence in the banner.
    void failedDeleteShowsInTheBanner()
    {
        Rig rig;
        const ScheduledTask task = rig.saveTask(validDraft());
        TaskDetailModel detail;
        detail.setScheduling(rig.model.get());
        detail.select(QString::fromStdString(task.id.toString()));
        std::shared_ptr<Scheduler> scheduler = rig.model->scheduler();
        test::awaitTask(test::shutDown(scheduler));
        detail.remove(detail.taskID());
        QTRY_VERIFY(rig.model->errorMessage().has_value());
        QCOMPARE(rig.model->tasks().size(), 1u);
        QVERIFY(detail.hasSelection());
    }

    // Notification settings that cannot be opened (a desktop without known ones) are said in the
    // editor, under the button the person pressed, not in the screen's banner behind the editor.
    void notificationSettingsThatCannotOpen()
    {
        Rig rig;
        auto& editor = rig.open(newDraft());
        QVERIFY(editor.notificationSettingsError().isEmpty());
        editor.openNotificationSettings();
        QCOMPARE(editor.notificationSettingsError(), QString::fromUtf8(SchedulingModel::openSettingsFailed));
        QVERIFY(!rig.model->errorMessage());
    }

    // A keystroke in a text field wakes the bindings of that field and of what it changed, and no
    // others: the menus are not built again. A change of what a menu lists wakes that menu alone.
    void aKeystrokeWakesOnlyWhatItChanged()
    {
        Rig rig;
        rig.addAgent(makeAgent("Writer"));
        auto& editor = rig.open(validDraft());
        // Every notify signal of the editor, by name.
        std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject& meta = TaskEditorController::staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaMethod notify = meta.property(i).notifySignal();
            if (notify.isValid() && !spies.contains(notify.name()))
                spies.emplace(notify.name(), std::make_unique<QSignalSpy>(&editor, notify));
        }
        const auto woken = [&spies] {
            QByteArrayList names;
            for (const auto& [name, spy] : spies) {
                if (!spy->isEmpty())
                    names.append(name);
                spy->clear();
            }
            return names;
        };
        const auto type = [&](const QString& typed, auto read, auto write) {
            std::vector<QByteArrayList> perKey;
            for (const QChar key : typed) {
                (editor.*write)((editor.*read)() + key);
                perKey.push_back(woken());
            }
            return perKey;
        };

        // The first keystroke also turns "Run now" into "Save and run now".
        const auto name = type(QStringLiteral(" today"), &TaskEditorController::name, &TaskEditorController::setName);
        QCOMPARE(name.front(), (QByteArrayList{"nameChanged", "runTitleChanged"}));
        for (std::size_t key = 1; key < name.size(); ++key)
            QCOMPARE(name[key], QByteArrayList{"nameChanged"});
        for (const auto& key : type(QStringLiteral(" Keep it short."), &TaskEditorController::prompt,
                                    &TaskEditorController::setPrompt))
            QCOMPARE(key, QByteArrayList{"promptChanged"});
        editor.setCadence(4);
        woken();
        for (const auto& key : type(QStringLiteral("0 9 * * 1"), &TaskEditorController::customCron,
                                    &TaskEditorController::setCustomCron)) {
            QVERIFY(key.contains("customCronChanged"));
            for (const QByteArray menu : {"agentOptionsChanged", "projectOptionsChanged", "modelOptionsChanged"})
                QVERIFY2(!key.contains(menu), menu.constData());
        }

        // What a menu lists: the account's agents, a chosen model the catalog lacks.
        // (Saving the agent also disables saving the task for a moment.)
        rig.addAgent(makeAgent("Reader"));
        const QByteArrayList agents = woken();
        QVERIFY(agents.contains("agentOptionsChanged"));
        QVERIFY(!agents.contains("modelOptionsChanged") && !agents.contains("projectOptionsChanged"));
        editor.setModel(QStringLiteral("gone/model"));
        const QByteArrayList model = woken();
        QVERIFY(model.contains("modelOptionsChanged") && model.contains("modelChanged"));
        QVERIFY(!model.contains("agentOptionsChanged") && !model.contains("projectOptionsChanged"));
    }

    // The model menu keeps a stored model the catalog no longer lists, disabled.
    void modelOptions()
    {
        Rig rig;
        TaskDraft draft = validDraft();
        draft.model = "gone/model";
        auto& editor = rig.open(draft);
        const QVariantList options = editor.modelOptions();
        QCOMPARE(options.at(0).toMap().value("title").toString(), QStringLiteral("Choose a model"));
        QCOMPARE(options.at(1).toMap().value("title").toString(), QStringLiteral("Unavailable model"));
        QVERIFY(!options.at(1).toMap().value("enabled").toBool());
        editor.setModel(QStringLiteral("dev/offline"));
        // A listed but unavailable model is shown under its name, disabled, with no extra entry.
        const QVariantList listed = editor.modelOptions();
        QCOMPARE(listed.size(), qsizetype(rig.catalog.models().size() + 1));
        QVERIFY(std::none_of(listed.begin(), listed.end(), [](const QVariant& o) {
            return o.toMap().value("title").toString() == QStringLiteral("Unavailable model");
        }));
    }
};

QTEST_GUILESS_MAIN(tst_TaskEditorController)
#include "tst_TaskEditorController.moc"
