// test-needs: secret-service
// The agent and project editors as the editor pane drives them, against the development service's
// catalog and the signed-in account's real encrypted stores: the order of their checks (the first
// failure wins), when a field shows its message (new and untouched, edited, stored), leaving with
// Save, Discard or Cancel for a valid copy, an invalid one and during a save, and a failed save that
// keeps the page open with its failure line.

#include "App/AppFixture.h"

#include "Quillmere/Collections/AgentEditor.h"
#include "Quillmere/Collections/ProjectEditor.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/AgentStore.h"

using namespace qm;
using namespace qm::test;
using qm::ui::AgentEditor;
using qm::ui::EditorLeaveChoice;
using qm::ui::ProjectEditor;

namespace {

// What an editor told its pane, and a scripted answer to "Save your changes?".
struct Pane {
    // Counts every question asked, so a test can tell a close that asked nothing (0) from one that
    // asked once (1).
    int prompts = 0;
    // Read when the question is asked, so a test may change it between two leaves of the same
    // editor.
    EditorLeaveChoice answer = EditorLeaveChoice::cancel;
    // One entry per close: the saved agent, or nullopt when the editor closed without saving. An
    // empty vector means the page is still open.
    std::vector<std::optional<Agent>> agentCloses;
    std::vector<std::optional<Project>> projectCloses;

    // The returned callable captures this Pane by address, so the Pane must stay in place and
    // outlive every editor it was given to.
    ui::ConfirmEditorNavigation confirm()
    {
        return [this]() -> QCoro::Task<EditorLeaveChoice> {
            ++prompts;
            co_return answer;
        };
    }
};

// Builds an agent that passes the editor's checks as long as its model is available. Nothing is
// written to a store here; a test that needs it stored saves it itself.
Agent storedAgent(std::string model = "dev/echo-small")
{
    Agent agent;
    // A random id per call keeps agents with the same name and text apart, which the list of a
    // hundred in agentFailedSaveStaysOpen relies on.
    agent.id = Uuid::random();
    agent.name = "Writer";
    agent.instructions = "Write.";
    agent.model = std::move(model);
    return agent;
}

// A signed-in application and the means to open editors on it. Call start() first: until then
// model is null, and both editor factories use it.
struct SignedIn {
    AppFixture app;
    ui::ApplicationModel* model = nullptr;

    bool start()
    {
        model = &app.build();
        if (!app.signIn())
            return false;
        // The model check goes by the catalog, which arrives after sign-in. An editor opened on an
        // empty catalog would report every model as unavailable, so start() waits up to a minute
        // and returns false if nothing comes.
        return QTest::qWaitFor([&] { return !model->catalog().models().empty(); }, 60000);
    }

    // The editor gets the live scheduling model and catalog, and its close callback writes into
    // pane by reference. Both the session and the pane must therefore outlive it.
    std::unique_ptr<AgentEditor> agentEditor(Pane& pane, AgentDraft initial)
    {
        return std::make_unique<AgentEditor>(model->scheduling(), model->catalog(), std::move(initial),
                                             [&pane](std::optional<Agent> agent) { pane.agentCloses.push_back(agent); },
                                             pane.confirm());
    }

    // A project editor reaches the application only through the three functions set here, each of
    // which calls the live model when invoked.
    std::unique_ptr<ProjectEditor> projectEditor(Pane& pane, Project initial)
    {
        ProjectEditor::Application application;
        // Searches the current project list at each call instead of a snapshot, so a project saved
        // before its editor opens is found by its id and the page is titled "Edit project".
        application.isStored = [this](const Uuid& id) {
            const auto& projects = model->projects();
            return std::any_of(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
        };
        application.agentPresets = [this] { return model->agentPresets(); };
        application.saveProject = [this](Project project) { return model->saveProject(std::move(project)); };
        return std::make_unique<ProjectEditor>(std::move(application), std::move(initial),
                                               [&pane](std::optional<Project> project) { pane.projectCloses.push_back(project); },
                                               pane.confirm());
    }
};

// The id is random and in no store, and the name is empty, so an editor treats this project as
// new.
Project freshProject()
{
    Project project;
    project.id = Uuid::random();
    return project;
}

// The messages an editor shows, "field: message" for each field that has one.
QStringList shownErrors(const ui::ItemEditor& editor)
{
    QStringList shown;
    // All four fields are asked of project editors too, so a stray model or temperature message
    // there would fail projectChecks.
    const std::pair<const char*, ui::ItemEditor::Field> fields[] = {
        {"name", ui::ItemEditor::Field::name},   {"instructions", ui::ItemEditor::Field::instructions},
        {"model", ui::ItemEditor::Field::model}, {"temperature", ui::ItemEditor::Field::temperature}};
    for (const auto& [title, field] : fields) {
        const QString message = editor.fieldError(field);
        // An empty string is how an editor says that a field has no message.
        if (!message.isEmpty())
            shown << QStringLiteral("%1: %2").arg(QLatin1String(title), message);
    }
    return shown;
}

} // namespace

// The tests declare the session, then the pane, then the editors. Destruction runs the other way,
// so an editor is gone before the pane and models it refers to; keep that order in new tests.
class tst_ItemEditors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One edited draft per row: the message of the first failing check, under its field alone.
    void agentChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("temperature");
        QTest::addColumn<QString>("shown");
        // One byte over the limit: 801 one-byte letters against 800.
        const QString name801 = QString(801, QLatin1Char('n'));
        // 16 KiB is 16 × 1024 = 16,384 bytes, so this is one byte too many.
        const QString longInstructions = QString(16'385, QLatin1Char('i'));
        // Name, instructions and model all fail here, and only the name's message may show.
        QTest::addRow("blank everything") << " " << "" << "" << "" << "name: Enter a name.";
        QTest::addRow("spaces only name") << "   " << "Do." << "dev/echo" << "" << "name: Enter a name.";
        QTest::addRow("blank instructions") << "A" << " \n " << "dev/echo" << "" << "instructions: Enter instructions.";
        QTest::addRow("no model") << "A" << "Do." << "" << "" << "model: Choose an available model.";
        QTest::addRow("unlisted model") << "A" << "Do." << "dev/gone" << "" << "model: Choose an available model.";
        // The catalog lists this model but marks it unavailable. It gets the same message as a
        // model that is not listed and as no model at all.
        QTest::addRow("unavailable model") << "A" << "Do." << "dev/offline" << "" << "model: Choose an available model.";
        // Both fields fail, and the later one on the page wins: blank instructions are checked
        // before the length of the name. The next row fills the instructions in, and the length
        // message appears.
        QTest::addRow("long name after blank instructions") << name801 << "" << "dev/echo" << "" << "instructions: Enter instructions.";
        QTest::addRow("long name") << name801 << "Do." << "dev/echo" << "" << "name: Keep the name within 800 bytes.";
        QTest::addRow("long instructions") << "A" << longInstructions << "dev/echo" << "" << "instructions: Keep instructions within 16 KiB.";
        QTest::addRow("temperature too high") << "A" << "Do." << "dev/echo" << "2.5" << "temperature: Enter a temperature from 0 to 2, or leave blank.";
        QTest::addRow("temperature letters") << "A" << "Do." << "dev/echo" << "warm" << "temperature: Enter a temperature from 0 to 2, or leave blank.";
        // 9 is out of range as well, but the model is checked before the temperature, so the
        // temperature stays silent.
        QTest::addRow("temperature behind a model failure") << "A" << "Do." << "" << "9" << "model: Choose an available model.";
        // Spaces around the number are accepted, so " 1.5 " counts as 1.5 and lies within 0 to 2.
        QTest::addRow("spaced temperature") << "A" << "Do." << "dev/echo" << " 1.5 " << "";
        QTest::addRow("blank temperature") << "A" << "Do." << "dev/echo" << "" << "";
    }
    void agentChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, instructions);
        QFETCH(QString, model);
        QFETCH(QString, temperature);
        QFETCH(QString, shown);
        SignedIn session;
        QVERIFY(session.start());
        Pane pane;
        // Every row sets a name that differs from this draft's empty one, so the copy counts as
        // changed and its first failure is shown.
        auto editor = session.agentEditor(pane, AgentDraft(std::nullopt, "dev/echo"));
        editor->setName(name);
        editor->setInstructions(instructions);
        editor->setModel(model);
        editor->setTemperature(temperature);
        // Joining makes the whole set of messages one string: a second message would add a line
        // and fail, and a row without failures compares with the empty string.
        QCOMPARE(shownErrors(*editor).join(QLatin1Char('\n')), shown);
        QCOMPARE(editor->canSave(), shown.isEmpty());
        // The group holding the temperature opens by itself when that is what fails.
        QCOMPARE(editor->advanced(), shown.startsWith(QLatin1String("temperature")));
    }

    // New and untouched: nothing shown, "Create" off; edited: the first failure; edited back: nothing;
    // a stored agent whose model has gone: its failure from the start.
    void agentMessagesShowOnceChanged()
    {
        SignedIn session;
        QVERIFY(session.start());
        Pane pane;
        auto fresh = session.agentEditor(pane, AgentDraft(std::nullopt, "dev/echo"));
        QCOMPARE(fresh->title(), QStringLiteral("New agent"));
        QCOMPARE(fresh->saveTitle(), QStringLiteral("Create"));
        QVERIFY(!fresh->canSave());
        QCOMPARE(shownErrors(*fresh), QStringList());
        fresh->setName(QStringLiteral("Writer"));
        // The message belongs to the first failing check, not to the field that was edited: the
        // name is now fine, so the untouched instructions are named.
        QCOMPARE(shownErrors(*fresh), QStringList({"instructions: Enter instructions."}));
        // An empty name equals the initial draft again, so the editor is back to unchanged
        // although it was edited twice.
        fresh->setName(QString());
        QCOMPARE(shownErrors(*fresh), QStringList());

        const Agent gone = storedAgent("dev/offline");
        // The store accepts an agent whose model is unavailable; it is the editor that refuses to
        // save it.
        QVERIFY(awaitTask(session.model->scheduling().save(gone))->ok());
        // With an agent given, the draft takes the agent's own model, and the second argument
        // matters only for a new one. So the empty string here does not clear "dev/offline".
        auto stored = session.agentEditor(pane, AgentDraft(gone, ""));
        QCOMPARE(stored->title(), QStringLiteral("Edit agent"));
        QCOMPARE(stored->saveTitle(), QStringLiteral("Save"));
        QCOMPARE(shownErrors(*stored), QStringList({"model: Choose an available model."}));
        QVERIFY(!stored->canSave());
        // Its model shows as a disabled entry of the menu.
        const QVariantList options = stored->modelOptions();
        const auto offline = std::find_if(options.begin(), options.end(), [](const QVariant& o) {
            return o.toMap().value("value").toString() == QLatin1String("dev/offline");
        });
        QVERIFY(offline != options.end());
        QVERIFY(!offline->toMap().value("enabled").toBool());
        QCOMPARE(offline->toMap().value("subtitle").toString(), QStringLiteral("Currently unavailable"));

        // A duplicate (fresh id) counts as new: nothing shown until changed.
        AgentDraft duplicate(storedAgent("dev/gone"), "");
        // Changed before the editor is built, so the new name is part of the initial copy and does
        // not count as an edit.
        duplicate.name += " copy";
        auto copy = session.agentEditor(pane, duplicate);
        QCOMPARE(copy->title(), QStringLiteral("New agent"));
        QCOMPARE(shownErrors(*copy), QStringList());
        // Unlike "dev/offline", this model is not in the catalog at all, so the menu has no name
        // for it and shows a general title. The entry is expected in second place.
        QCOMPARE(copy->modelOptions().at(1).toMap().value("title").toString(), QStringLiteral("Unavailable model"));
    }

    // Leaving: unchanged closes at once; changed asks, and the answer decides; nothing while saving.
    void agentLeaving_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("answer");
        // How often the editor closes after the answer: 0 means that the page stays open.
        QTest::addColumn<int>("closes");
        QTest::addColumn<bool>("stored");
        QTest::addRow("valid, Save") << true << int(EditorLeaveChoice::save) << 1 << true;
        QTest::addRow("valid, Discard") << true << int(EditorLeaveChoice::discard) << 1 << false;
        QTest::addRow("valid, Cancel") << true << int(EditorLeaveChoice::cancel) << 0 << false;
        // Save on a copy that fails its checks neither stores nor closes, so the outcome matches
        // Cancel.
        QTest::addRow("invalid, Save") << false << int(EditorLeaveChoice::save) << 0 << false;
        QTest::addRow("invalid, Discard") << false << int(EditorLeaveChoice::discard) << 1 << false;
        QTest::addRow("invalid, Cancel") << false << int(EditorLeaveChoice::cancel) << 0 << false;
    }
    void agentLeaving()
    {
        QFETCH(bool, valid);
        QFETCH(int, answer);
        QFETCH(int, closes);
        QFETCH(bool, stored);
        SignedIn session;
        QVERIFY(session.start());
        Pane pane;
        pane.answer = EditorLeaveChoice(answer);
        auto editor = session.agentEditor(pane, AgentDraft(std::nullopt, "dev/echo"));
        // The untouched editor leaves first: no question, and a close without an agent. The pane
        // only records the close, so the same editor can be used again below.
        QVERIFY(awaitTask(editor->navigateAway()));
        QCOMPARE(pane.prompts, 0);
        QCOMPARE(pane.agentCloses.size(), std::size_t(1));
        QVERIFY(!pane.agentCloses.back());
        // Drops the first close, so that the count below is that of the second leave alone.
        pane.agentCloses.clear();

        // The name alone makes the copy changed but leaves it invalid, since its instructions are
        // still blank.
        editor->setName(QStringLiteral("Writer"));
        if (valid)
            editor->setInstructions(QStringLiteral("Write."));
        QVERIFY(awaitTask(editor->navigateAway()));
        QCOMPARE(pane.prompts, 1);
        QCOMPARE(int(pane.agentCloses.size()), closes);
        // With no close the vector is empty and back() must not be called.
        if (closes == 1)
            QCOMPARE(pane.agentCloses.back().has_value(), stored);
        const auto& agents = session.model->scheduling().agents();
        // The draft has its id from the start and saves under it, so the same search shows both
        // that Save stored the agent and that the other answers did not.
        QCOMPARE(std::any_of(agents.begin(), agents.end(), [&](const Agent& a) { return a.id == editor->draft().id; }), stored);
        QVERIFY(!editor->saving());
        // Holds for the invalid copy answered with Save too: failing a check is shown under the
        // field, not as the failure line of a save.
        QCOMPARE(editor->error(), QString());
    }

    void agentLeavingWhileSaving()
    {
        SignedIn session;
        QVERIFY(session.start());
        Pane pane;
        // Discard would close the page at once if the question were asked, so a leave wrongly let
        // through during the save would be seen below.
        pane.answer = EditorLeaveChoice::discard;
        auto editor = session.agentEditor(pane, AgentDraft(storedAgent(), ""));
        editor->setName(QStringLiteral("Other"));
        // Deliberately not awaited. The task runs until its first suspension before save()
        // returns, so saving() is already true on the next line, and the task is kept to be
        // finished later.
        auto save = editor->save();
        QVERIFY(editor->saving());
        QVERIFY(!editor->canSave());
        QVERIFY(awaitTask(editor->navigateAway()));
        QCOMPARE(pane.prompts, 0);
        QVERIFY(pane.agentCloses.empty());
        // Running the kept task to its end delivers the one close, which carries the edited name
        // and not the one the editor opened with.
        QVERIFY(*awaitTask(std::move(save)));
        QCOMPARE(pane.agentCloses.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(pane.agentCloses.back()->name), QStringLiteral("Other"));
        QVERIFY(!editor->saving());
    }

    // The store refuses a 101st agent: the page stays with the store's sentence, and the next save
    // clears it before it starts.
    void agentFailedSaveStaysOpen()
    {
        SignedIn session;
        QVERIFY(session.start());
        std::vector<Agent> hundred;
        for (int i = 0; i < int(AgentStore::maxAgents); ++i)
            hundred.push_back(storedAgent());
        // Writes the whole list straight to the encrypted store, past the scheduling model, so
        // that model has to reload before it knows of the hundred.
        QVERIFY(awaitTask(session.model->localData()->agents().save(hundred))->ok());
        QVERIFY(awaitTask(session.model->scheduling().reload()));
        Pane pane;
        auto editor = session.agentEditor(pane, AgentDraft(std::nullopt, "dev/echo"));
        editor->setName(QStringLiteral("One more"));
        editor->setInstructions(QStringLiteral("Help."));
        // The limit on the number of agents is not among the editor's checks, so Create is on and
        // the refusal comes only from the save.
        QVERIFY(editor->canSave());
        QSignalSpy errors(editor.get(), &ui::ItemEditor::errorChanged);
        // The awaited value is save()'s own result: false when the store refused.
        QVERIFY(!*awaitTask(editor->save()));
        QVERIFY(pane.agentCloses.empty());
        QVERIFY(!editor->error().isEmpty());
        QVERIFY(!editor->saving());
        QCOMPARE(editor->name(), QStringLiteral("One more"));
        // Makes room directly in the store. Nothing reloads the scheduling model this time, so the
        // next save has to go by what the store holds.
        QVERIFY(awaitTask(session.model->localData()->agents().save({}))->ok());
        QVERIFY(*awaitTask(editor->save()));
        QCOMPARE(editor->error(), QString());
        QCOMPARE(pane.agentCloses.size(), std::size_t(1));
    }

    void projectChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("instructionsBytes");
        QTest::addColumn<QString>("shown");
        QTest::addRow("blank name and long instructions") << " \n" << 16'385 << "name: Enter a name.";
        // Both limits are inclusive: exactly 800 and exactly 16,384 bytes pass.
        QTest::addRow("800 bytes") << QString(800, QLatin1Char('n')) << 16'384 << "";
        QTest::addRow("801 bytes") << QString(801, QLatin1Char('n')) << 0 << "name: Keep the name within 800 bytes.";
        // The length is taken before trimming: one space and 800 letters make 801 bytes, although
        // the trimmed name would fit.
        QTest::addRow("spaces count") << QStringLiteral(" ") + QString(800, QLatin1Char('n')) << 0 << "name: Keep the name within 800 bytes.";
        // The limit counts UTF-8 bytes, not characters: this character takes three, so 267 of them
        // make 801 bytes.
        QTest::addRow("three-byte characters") << QString(267, QChar(0x20AC)) << 0 << "name: Keep the name within 800 bytes.";
        QTest::addRow("long instructions") << "Garden" << 16'385 << "instructions: Keep instructions within 16 KiB.";
    }
    void projectChecks()
    {
        QFETCH(QString, name);
        QFETCH(int, instructionsBytes);
        QFETCH(QString, shown);
        Pane pane;
        // The checks need neither an account nor the service, so the application functions and the
        // close callback are left empty. These rows must therefore not save or leave.
        ProjectEditor editor({}, freshProject(), {}, pane.confirm());
        editor.setName(name);
        // Each letter takes one byte, so the row's number is the length in bytes.
        editor.setInstructions(QString(instructionsBytes, QLatin1Char('i')));
        QCOMPARE(shownErrors(editor).join(QLatin1Char('\n')), shown);
        QCOMPARE(editor.canSave(), shown.isEmpty());
    }

    // A new project: nothing shown and "Create" off until changed; a stored unchanged one saves again;
    // the store's refusal stays on the page; leaving asks only when changed.
    void projectEditing()
    {
        SignedIn session;
        QVERIFY(session.start());
        Pane pane;
        auto fresh = session.projectEditor(pane, freshProject());
        QCOMPARE(fresh->title(), QStringLiteral("New project"));
        QVERIFY(!fresh->canSave());
        QCOMPARE(shownErrors(*fresh), QStringList());
        // Still blank, but different from the initial empty name, so the copy counts as changed
        // and the failure shows.
        fresh->setName(QStringLiteral(" \n"));
        QCOMPARE(shownErrors(*fresh), QStringList({"name: Enter a name."}));
        fresh->setName(QString());
        QCOMPARE(shownErrors(*fresh), QStringList());
        QVERIFY(awaitTask(fresh->navigateAway()));
        QCOMPARE(pane.prompts, 0);
        QCOMPARE(pane.projectCloses.size(), std::size_t(1));

        Project garden = freshProject();
        garden.name = "Garden";
        QVERIFY(awaitTask(session.model->saveProject(garden))->ok());
        auto stored = session.projectEditor(pane, garden);
        QCOMPARE(stored->title(), QStringLiteral("Edit project"));
        QCOMPARE(stored->saveTitle(), QStringLiteral("Save"));
        QVERIFY(stored->canSave());
        QVERIFY(*awaitTask(stored->save()));
        QCOMPARE(pane.projectCloses.back()->id, garden.id);

        // More saved chats than a project holds: the store refuses, the page keeps its copy.
        Project crowded = freshProject();
        crowded.name = "Crowded";
        // The <= inserts one id more than the maximum, and random ids keep any from being dropped
        // as a duplicate.
        for (std::size_t i = 0; i <= Project::maxSavedChats; ++i)
            crowded.savedChatIDs.insert(Uuid::random());
        auto refused = session.projectEditor(pane, crowded);
        // The pane also holds the closes of the two earlier editors, so the checks below compare
        // with this count instead of zero.
        const std::size_t closes = pane.projectCloses.size();
        // Without a change, leaving would close at once and never reach the Save answer.
        refused->setName(QStringLiteral("Crowded again"));
        pane.answer = EditorLeaveChoice::save;
        QVERIFY(awaitTask(refused->navigateAway()));
        // The first question of the whole test: the untouched new project closed without one, and
        // the stored one closed by its own save.
        QCOMPARE(pane.prompts, 1);
        QCOMPARE(pane.projectCloses.size(), closes);
        QVERIFY(!refused->error().isEmpty());
        QCOMPARE(refused->name(), QStringLiteral("Crowded again"));
        pane.answer = EditorLeaveChoice::cancel;
        QVERIFY(awaitTask(refused->navigateAway()));
        QCOMPARE(pane.projectCloses.size(), closes);
        pane.answer = EditorLeaveChoice::discard;
        QVERIFY(awaitTask(refused->navigateAway()));
        QCOMPARE(pane.projectCloses.size(), closes + 1);
        QVERIFY(!pane.projectCloses.back());
    }

    // Files through the attachment service: merged by name, one refusal named under Files, a clean
    // import clears it; removal by id; the workspace folder as a bookmark, a missing one refused.
    void projectFilesAndWorkspace()
    {
        QTemporaryDir folder;
        // The file closes as the lambda returns, so its bytes are on disk before an import reads
        // them. Writing to an existing name replaces the old content.
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        write(QStringLiteral("notes.md"), "# Notes\n");
        // The length is given because the first byte is zero; without it the array would be read
        // as an empty string.
        write(QStringLiteral("image.bin"), QByteArray("\x00\x01\x02", 3));
        Pane pane;
        ProjectEditor editor({}, freshProject(), {}, pane.confirm());
        const QUrl notes = QUrl::fromLocalFile(folder.filePath(QStringLiteral("notes.md")));
        // One good and one refused file in the same call: the refusal must not cost the good one
        // its place.
        QVERIFY(awaitTask(editor.importFiles({notes, QUrl::fromLocalFile(folder.filePath(QStringLiteral("image.bin")))})));
        QCOMPARE(editor.files().size(), 1);
        // Only the file name in front is compared, which leaves the wording of the reason free to
        // change.
        QVERIFY(editor.importError().startsWith(QLatin1String("image.bin: ")));
        write(QStringLiteral("notes.md"), "# Notes, again\n");
        QVERIFY(awaitTask(editor.importFiles({notes})));
        QCOMPARE(editor.files().size(), 1);
        // The second import of the same name replaced the text and did not add an entry.
        QCOMPARE(QString::fromStdString(editor.project().importedFiles.front().text), QStringLiteral("# Notes, again\n"));
        QCOMPARE(editor.importError(), QString());
        editor.removeFile(editor.files().front().toMap().value("fileId").toString());
        QCOMPARE(editor.files().size(), 0);

        QVERIFY(!editor.hasWorkspace());
        QVERIFY(awaitTask(editor.chooseWorkspace(QUrl::fromLocalFile(folder.path()))));
        QVERIFY(editor.hasWorkspace());
        QVERIFY(!editor.saving());
        // Copied before the bad choice, to show below that a refused folder leaves the earlier
        // bookmark as it was.
        const auto chosen = editor.project().workspaceBookmark;
        // This path was never created inside the temporary folder, so the choice is refused with a
        // message.
        QVERIFY(awaitTask(editor.chooseWorkspace(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing"))))));
        QVERIFY(!editor.workspaceError().isEmpty());
        QCOMPARE(editor.project().workspaceBookmark, chosen);
        editor.removeWorkspace();
        QVERIFY(!editor.hasWorkspace());
        QVERIFY(!editor.workspaceError().isEmpty()); // stays until the next good choice
    }
};

QTEST_MAIN(tst_ItemEditors)
#include "tst_ItemEditors.moc"
