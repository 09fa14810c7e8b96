/*
 * Drives a ChatContext through what a chat gathers for its next turn: project, agent, workspace
 * folder, attached files and the last error. Imports run on a worker and report back through the
 * event loop, so the tests start one, wait for importingFiles() to fall, and then read the files
 * and error. Sends go through a ChatSession to a fixture service whose replies can be held open,
 * which lets a test change or destroy the context in mid-turn. Where timing matters, the hold is
 * set before the work starts and released only after the state in between has been checked.
 */
#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"

#include "Chat/ChatFixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <semaphore>

using namespace qm;
using namespace qm::test;

namespace {

// The imports' deadline clock, which can hold the reading of the next import at its start until the
// test releases it. Time stands still, so no deadline ever passes.
struct ImportHold {
    // Set on the test thread and consumed on the worker that reads the files, hence atomic. Set it
    // before receiveFiles(), or the worker may already have passed the clock.
    std::atomic<bool> holdNext{false};
    // Starts at 0, so acquire() blocks until release(). A release that comes first is kept and
    // lets the later acquire() through, so the test needn't know whether the worker has reached
    // the gate yet.
    std::binary_semaphore gate{0};

    static AttachmentService::Clock clock(const std::shared_ptr<ImportHold>& hold)
    {
        // The lambda owns a share of the hold, so the flag and semaphore stay valid for a worker
        // that is still reading after the context is gone.
        return [hold] {
            // Reading and clearing the flag in one step makes a single clock call wait. Later
            // calls, by the same import or the next, pass straight through.
            if (hold->holdNext.exchange(false))
                hold->gate.acquire();
            return std::chrono::steady_clock::time_point();
        };
    }
    void release() { gate.release(); }
};

// The tests share one directory and reuse names such as "a.txt", so the file is truncated first. A
// failed check is recorded but returns only from this helper, and the calling test goes on.
void write(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(name));
    QCOMPARE(file.write(bytes), bytes.size());
}

QUrl url(const QDir& dir, const QString& name) { return QUrl::fromLocalFile(dir.filePath(name)); }

// Each call makes a new id, so two files with equal name and text are still different attachments.
AttachmentSnapshot file(std::string name, std::string text) { return {Uuid::random(), std::move(name), std::move(text)}; }

// Builds the draft through replace(), so test data has to pass the draft's own checks. QVERIFY
// can't be used in a function that returns a value, hence qFatal.
AttachmentDraft draftOf(std::vector<AttachmentSnapshot> files)
{
    AttachmentDraft draft;
    if (!draft.replace(std::move(files)).ok())
        qFatal("an invalid test draft");
    return draft;
}

// Keeps the draft's order, so comparisons against the result also check the order in which files
// were added.
std::vector<std::string> names(const AttachmentDraft& draft)
{
    std::vector<std::string> result;
    for (const auto& snapshot : draft.files())
        result.push_back(snapshot.relativeName);
    return result;
}

Project project(std::string instructions = "Answer about ships.", std::vector<AttachmentSnapshot> files = {})
{
    Project value;
    value.id = Uuid::random();
    value.name = "Ships";
    value.instructions = std::move(instructions);
    value.importedFiles = std::move(files);
    return value;
}

// Expected both for a chosen project that is not in the list and for project instructions over
// their limit.
const std::string invalidRecord = "Local configuration is invalid or exceeds its limits.";

} // namespace

class TestChatContext : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the class and removed with it. Tests that care about a file's content
    // write it themselves first.
    QTemporaryDir m_dir;
    QDir dir() const { return QDir(m_dir.path()); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each property tells its observers of real changes only.
    void writesNotifyOnlyOnChange()
    {
        ChatContext context;
        QSignalSpy project(&context, &ChatContext::projectIDChanged);
        QSignalSpy agent(&context, &ChatContext::agentIDChanged);
        QSignalSpy files(&context, &ChatContext::attachmentsChanged);
        QSignalSpy error(&context, &ChatContext::errorChanged);
        const Uuid id = Uuid::random();
        const auto draft = draftOf({file("a.txt", "a")});
        // The second pass writes the same values again, so a count of 1 below means that the first
        // write was announced and the equal one was not.
        for (int i = 0; i < 2; ++i) {
            context.setProjectID(id);
            context.setAgentID(id);
            context.setAttachments(draft);
            context.setError("Nope.");
        }
        QCOMPARE(project.count(), 1);
        QCOMPARE(agent.count(), 1);
        QCOMPARE(files.count(), 1);
        QCOMPARE(error.count(), 1);
        QCOMPARE(context.projectIDText(), QString::fromStdString(id.toString()));
        QCOMPARE(context.attachmentRows().size(), 1);

        // Removing a file that is not there changes nothing; removing one that is, once.
        context.removeAttachment(Uuid::random());
        QCOMPARE(files.count(), 1);
        // This overload takes the id as text, while the call above passes a Uuid. Both lead to the
        // same removal rule.
        context.removeAttachment(QString::fromStdString(draft.files().front().id.toString()));
        QCOMPARE(files.count(), 2);
        QVERIFY(context.attachments().files().empty());
    }

    void importsMergeFilesAndReportTheFirstProblem()
    {
        write(dir(), "notes.txt", "first notes");
        write(dir(), "more.txt", "more");
        // The length is given because the first byte is zero and would end a C string, leaving an
        // empty file. These three bytes are well-formed UTF-8, so the refusal has to rest on more
        // than decoding.
        write(dir(), "binary.txt", QByteArray("\x00\x01\x02", 3));
        ChatContext context;
        QSignalSpy importing(&context, &ChatContext::importingFilesChanged);

        // An empty list starts nothing.
        context.receiveFiles(std::vector<QUrl>{});
        QVERIFY(!context.importingFiles());
        QCOMPARE(importing.count(), 0);

        // Every readable file is taken; the unreadable one names itself in the error.
        context.receiveFiles({url(dir(), "notes.txt"), url(dir(), "binary.txt")});
        // The flag is already up when receiveFiles() returns. It falls only when the outcome is
        // delivered, and the QTRY wait runs the event loop that delivers it.
        QVERIFY(context.importingFiles());
        QTRY_VERIFY_WITH_TIMEOUT(!context.importingFiles(), 60000);
        QCOMPARE(names(context.attachments()), std::vector<std::string>{"notes.txt"});
        QCOMPARE(context.error(), std::optional<std::string>("binary.txt: UTF-8 text files only."));

        // A clean import clears that problem and adds to the pending files.
        context.receiveFiles({url(dir(), "more.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(!context.importingFiles(), 60000);
        QCOMPARE(names(context.attachments()), (std::vector<std::string>{"notes.txt", "more.txt"}));
        QCOMPARE(context.error(), std::nullopt);
        // Two imports, each raising and lowering the flag, make 4 signals. The empty list added
        // none.
        QCOMPARE(importing.count(), 4);
    }

    void aSecondChoiceWhileImportingIsIgnored()
    {
        write(dir(), "a.txt", "a");
        write(dir(), "b.txt", "b");
        auto hold = std::make_shared<ImportHold>();
        ChatContext context(ImportHold::clock(hold));
        context.setError("Earlier problem.");
        // With the first import held at its clock, the second call is certain to arrive while
        // importing.
        hold->holdNext = true;
        context.receiveFiles({url(dir(), "a.txt")});
        context.receiveFiles({url(dir(), "b.txt")});
        // The error outlives the start of the running import as well as the ignored call. It is
        // cleared when the import ends without a problem, as the last check shows.
        QCOMPARE(context.error(), std::optional<std::string>("Earlier problem."));
        hold->release();
        QTRY_VERIFY_WITH_TIMEOUT(!context.importingFiles(), 60000);
        QCOMPARE(names(context.attachments()), std::vector<std::string>{"a.txt"});
        QCOMPARE(context.error(), std::nullopt);
    }

    // An import that the result of a closed context's import must not disturb: neither its files, its
    // error nor its progress.
    void closeDropsARunningImport()
    {
        write(dir(), "a.txt", "a");
        // The byte FF occurs in no valid UTF-8 text. The old import would therefore bring both a
        // file and an error, and each would show if its outcome were let in.
        write(dir(), "bad.txt", QByteArray("\xff", 1));
        write(dir(), "b.txt", "b");
        auto hold = std::make_shared<ImportHold>();
        ChatContext context(ImportHold::clock(hold));
        context.setAttachments(draftOf({file("pending.txt", "p")}));
        hold->holdNext = true;
        context.receiveFiles({url(dir(), "a.txt"), url(dir(), "bad.txt")});
        QVERIFY(context.importingFiles());

        // The worker is still blocked here, so close() must lower the flag and empty the files at
        // once without waiting for the import.
        context.close();
        QVERIFY(!context.importingFiles());
        QVERIFY(context.attachments().files().empty());

        // The reader is serial: this import runs after the old one, and its end is seen after the old
        // one's outcome reached the main thread.
        QSignalSpy importing(&context, &ChatContext::importingFilesChanged);
        QSignalSpy files(&context, &ChatContext::attachmentsChanged);
        QSignalSpy error(&context, &ChatContext::errorChanged);
        // Started before the release, so the old import's outcome arrives while a newer one is in
        // progress. A check of importingFiles() alone couldn't tell the two apart.
        context.receiveFiles({url(dir(), "b.txt")});
        hold->release();
        QTRY_VERIFY_WITH_TIMEOUT(!context.importingFiles(), 60000);
        QCOMPARE(importing.count(), 2); // true, then false once: the old import never cleared it
        // The one change is b.txt being added. Had a.txt been merged as well, there would be a
        // second signal or a second name.
        QCOMPARE(files.count(), 1);
        QCOMPARE(error.count(), 0);
        QCOMPARE(names(context.attachments()), std::vector<std::string>{"b.txt"});
    }

    void destroyingTheContextDuringAnImportIsSafe()
    {
        write(dir(), "a.txt", "a");
        auto hold = std::make_shared<ImportHold>();
        auto context = std::make_unique<ChatContext>(ImportHold::clock(hold));
        // The hold keeps the worker busy across context.reset(), so its result comes back only
        // after the context has been destroyed.
        hold->holdNext = true;
        context->receiveFiles({url(dir(), "a.txt")});
        context.reset();
        hold->release();
        // The worker finishes and hands back to a context that is gone; nothing may touch it.
        ChatContext next;
        // Waiting for another context's import keeps the event loop running, which gives the old
        // outcome a chance to arrive while the test is watching. This context uses the default
        // clock and isn't held.
        next.receiveFiles({url(dir(), "a.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(!next.importingFiles(), 60000);
    }

    void workspaceChoiceAndProjectSwitch()
    {
        QVERIFY(dir().mkpath("first"));
        QVERIFY(dir().mkpath("second"));
        ChatContext context;
        QSignalSpy workspace(&context, &ChatContext::workspaceChanged);
        QM_VERIFY_OK(context.selectWorkspace(url(dir(), "first")));
        // Keeping this handle lets the test ask the old workspace whether it was closed after the
        // context has moved on to another.
        const auto first = context.workspace();
        QCOMPARE(context.workspacePath(), dir().filePath("first"));

        // A folder that cannot be opened leaves the previous one open and selected.
        QVERIFY(!context.selectWorkspace(url(dir(), "missing")).ok());
        QCOMPARE(context.workspace(), first);
        QM_VERIFY_OK(first->validate());

        // Another folder replaces it, and the old one is closed.
        QM_VERIFY_OK(context.selectWorkspace(url(dir(), "second")));
        const auto second = context.workspace();
        QVERIFY(first->validate().error().is<WorkspaceError>());
        QM_VERIFY_OK(second->validate());
        // Two successful choices were made; the failed one in between must not signal.
        QCOMPARE(workspace.count(), 2);

        // A project switch closes the workspace and clears the error, and keeps the files and agent.
        const Uuid agent = Uuid::random();
        context.setAgentID(agent);
        context.setAttachments(draftOf({file("a.txt", "a")}));
        context.setError("Earlier problem.");
        const Uuid projectID = Uuid::random();
        context.setProject(projectID);
        QCOMPARE(context.projectID(), std::optional<Uuid>(projectID));
        QCOMPARE(context.workspace(), nullptr);
        QVERIFY(!second->validate().ok());
        QCOMPARE(context.error(), std::nullopt);
        QCOMPARE(context.agentID(), std::optional<Uuid>(agent));
        QCOMPARE(names(context.attachments()), std::vector<std::string>{"a.txt"});

        // Closing drops everything.
        QM_VERIFY_OK(context.selectWorkspace(url(dir(), "first")));
        const auto third = context.workspace();
        // The workspace is selected again first, because the project switch had already closed the
        // last one and close() would have had nothing to shut.
        context.close();
        QVERIFY(!third->validate().ok());
        QCOMPARE(context.workspace(), nullptr);
        QCOMPARE(context.projectID(), std::nullopt);
        QCOMPARE(context.agentID(), std::nullopt);
        QVERIFY(context.attachments().files().empty());
    }

    void snapshotOfTheNextTurn_data()
    {
        QTest::addColumn<int>("projectCase");
        QTest::addColumn<QString>("expectedError");
        QTest::addRow("no project") << 0 << "";
        QTest::addRow("a listed project") << 1 << "";
        QTest::addRow("a project missing from the list") << 2 << QString::fromStdString(invalidRecord);
        QTest::addRow("instructions past their limit") << 3 << QString::fromStdString(invalidRecord);
        // Cases 4 and 5 need both sources together: the project's files and the pending one are
        // checked as a single set when the turn is put together.
        QTest::addRow("project and pending files past the total")
            << 4 << QString::fromStdString(AttachmentError{AttachmentError::tooLarge}.description());
        QTest::addRow("a pending file with the project file's name")
            << 5 << QString::fromStdString(AttachmentError{AttachmentError::invalidLabel}.description());
    }
    void snapshotOfTheNextTurn()
    {
        QFETCH(int, projectCase);
        QFETCH(QString, expectedError);
        ChatContext context;
        context.setAttachments(draftOf({file("pending.txt", "pending")}));
        // Another project stands in the list in each case, so the chosen one must be found by id.
        // In case 2 the list is not empty, yet the chosen project is missing from it.
        std::vector<Project> projects{project("Other project.")};
        Project chosen = project("Answer about ships.", {file("guide.txt", "guide")});
        // One byte past the limit, the smallest excess that has to be refused.
        if (projectCase == 3)
            chosen.instructions = std::string(Project::maxInstructionsBytes + 1, 'i');
        // The project's files hold 2 × 65,536 = 131,072 bytes, and the 7 bytes of "pending" bring
        // the total to 131,079.
        if (projectCase == 4)
            chosen.importedFiles = {file("big1.txt", std::string(65'536, 'x')), file("big2.txt", std::string(65'536, 'y'))};
        // The same name with other text: the turn is refused, and neither file quietly replaces
        // the other.
        if (projectCase == 5)
            chosen.importedFiles = {file("pending.txt", "shadow")};
        if (projectCase != 2)
            projects.push_back(chosen);
        // In case 0 the project is listed but not chosen, so its instructions and files must stay
        // out of the turn.
        if (projectCase != 0)
            context.setProjectID(chosen.id);

        const auto turn = context.snapshot(projects);
        if (!expectedError.isEmpty()) {
            QVERIFY(!turn.ok());
            QCOMPARE(QString::fromStdString(turn.error().description()), expectedError);
            return;
        }
        QM_VERIFY_OK(turn);
        // Order matters here: the app's safety instructions come before the project's, and the
        // project's files before the pending ones.
        std::vector<std::string> instructions{std::string(ChatContext::appSafetyInstructions)};
        std::vector<std::string> files{"pending.txt"};
        if (projectCase == 1) {
            instructions.push_back("Answer about ships.");
            files.insert(files.begin(), "guide.txt");
        }
        QCOMPARE(turn->systemInstructions, instructions);
        std::vector<std::string> sent;
        for (const auto& snapshot : turn->attachments)
            sent.push_back(snapshot.relativeName);
        QCOMPARE(sent, files);
        QCOMPARE(turn->projectID, projectCase == 1 ? std::optional<Uuid>(chosen.id) : std::nullopt);
        QVERIFY(turn->userContext.find("pending") != std::string::npos);
        // Pins the length of the safety text, so an edit that changes its length fails until this
        // number is updated too.
        QCOMPARE(ChatContext::appSafetyInstructions.size(), std::size_t(113));
    }

    // A turn with a project and pending files reaches the service with both; the files are then cleared.
    void aSentTurnCarriesTheProjectAndClearsTheFiles()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        ChatContext context;
        const Project ships = project("Answer about ships.", {file("guide.txt", "Hulls are long.")});
        context.setProject(ships.id);
        context.setAttachments(draftOf({file("pending.txt", "Masts are tall.")}));
        context.setError("Earlier problem.");

        // The spaces around the text are dropped on the way out: the user message below starts
        // with "Tell me." and a blank line, followed by the files.
        const auto sent = awaitTask(context.send("  Tell me.  ", *session, {ships}));
        QCOMPARE(sent, std::optional<bool>(true));
        QVERIFY(context.attachments().files().empty());
        QCOMPARE(context.error(), std::nullopt);

        const auto request = fixture.chatRequests().at(0);
        const auto system = request["messages"][0]["content"].get<std::string>();
        // The instructions arrive as one system message, with the safety text first and the
        // project's on the next line.
        QVERIFY(system.starts_with(std::string(ChatContext::appSafetyInstructions) + "\nAnswer about ships.\n"));
        const auto user = request["messages"][1]["content"].get<std::string>();
        QVERIFY(user.starts_with("Tell me.\n\n"));
        QVERIFY(user.find("Hulls are long.") < user.find("Masts are tall."));
    }

    // A refusal with a message of its own replaces the earlier error; the others leave it as it
    // was. Situations are matched by parts of their text, so "missing project, busy" sets up both
    // conditions.
    void sendRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedError");
        const QString earlier = "Earlier problem.";
        QTest::addRow("importing") << "importing" << "Hello" << earlier;
        QTest::addRow("project missing from the list") << "missing project" << "Hello"
                                                       << QString::fromStdString(invalidRecord);
        // The missing project is reported even though the session is busy, so the project lookup
        // must come before the silent refusal for a busy session.
        QTest::addRow("missing project while busy") << "missing project, busy" << "Hello"
                                                    << QString::fromStdString(invalidRecord);
        QTest::addRow("session busy") << "busy" << "Hello" << earlier;
        QTest::addRow("model unavailable") << "no model" << "Hello" << earlier;
        // U+2028, the line separator, counts as white space too, so this text is blank.
        QTest::addRow("only white space") << "" << " \n\t\u2028" << earlier;
    }
    void sendRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, text);
        QFETCH(QString, expectedError);
        write(dir(), "a.txt", "a");
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto busy = fixture.makeSession();
        auto hold = std::make_shared<ImportHold>();
        ChatContext context(ImportHold::clock(hold));
        context.setError("Earlier problem.");
        ChatSession* target = session.get();

        // Declared outside the block so that the busy session's task lives until it is awaited at
        // the end.
        std::optional<QCoro::Task<void>> running;
        if (situation.contains("busy")) {
            qmdev::ChatRound held = textRound({"Working"});
            held.holdBeforeEvent = 0;
            fixture.service.service.queueChatRounds({held});
            std::string message = "Keep busy";
            running.emplace(busy->send(std::move(message), TurnContext{}));
            QVERIFY(busy->isStreaming());
            // Waiting for the open stream makes sure that the busy session's own request has
            // reached the service before requests are counted below.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.service.service.openChatStreams(), std::size_t(1), 60000);
            target = busy.get();
        }
        if (situation == "importing") {
            hold->holdNext = true;
            context.receiveFiles({url(dir(), "a.txt")});
        }
        if (situation.startsWith("missing project"))
            context.setProjectID(Uuid::random());
        if (situation == "no model") {
            // An empty catalog leaves the session without its model. The refresh must finish
            // first, or the session could still send.
            fixture.service.service.setCatalog({{"models", nlohmann::ordered_json::array()}});
            awaitTask(fixture.catalog.refresh());
            QVERIFY(!session->canSend());
        }

        // Taken after the setup, so the busy session's request is part of the baseline and only a
        // request from the refused send could raise the count.
        const auto before = fixture.service.service.requestCount("POST", "/api/chat");
        const auto sent = awaitTask(context.send(text.toStdString(), *target, {}));
        QCOMPARE(sent, std::optional<bool>(false));
        QCOMPARE(QString::fromStdString(context.error().value_or("")), expectedError);

        // Both releases come before the wait for the running task, which could not finish while
        // its stream is held. In rows without a held import, the semaphore merely keeps the
        // permit.
        hold->release();
        fixture.service.service.releaseHeldStreams();
        if (running)
            awaitTask(std::move(*running));
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), before);
        QTRY_VERIFY_WITH_TIMEOUT(!context.importingFiles(), 60000);
    }

    // White space alone goes out when the project brings files.
    void whiteSpaceWithProjectFilesIsSent()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        ChatContext context;
        // The instructions are empty, so the guide file is the only content that can justify
        // sending a blank text.
        const Project ships = project("", {file("guide.txt", "Hulls are long.")});
        context.setProjectID(ships.id);
        QCOMPARE(awaitTask(context.send("   ", *session, {ships})), std::optional<bool>(true));
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), std::size_t(1));
    }

    // Files imported during a turn go with its success and stay after its failure.
    void filesImportedDuringATurn_data()
    {
        QTest::addColumn<bool>("turnFails");
        QTest::addRow("turn succeeds") << false;
        QTest::addRow("turn fails") << true;
    }
    void filesImportedDuringATurn()
    {
        QFETCH(bool, turnFails);
        write(dir(), "late.txt", "late");
        ChatFixture fixture;
        auto session = fixture.makeSession();
        ChatContext context;
        context.setAttachments(draftOf({file("early.txt", "early")}));
        qmdev::ChatRound round = textRound({"Fine."});
        // Holds the reply open, so that late.txt is certain to be imported while the turn is still
        // running.
        round.holdBeforeEvent = 0;
        if (turnFails)
            round.errorAfterText = Json{{"error", {{"message", "The model overheated."}, {"code", "overheated"}}}};
        fixture.service.service.queueChatRounds({round});

        // Stays empty until the coroutine ends, which tells a running send from one that has
        // returned false.
        std::optional<bool> sent;
        // The coroutine's captures live in the lambda, which must outlive it.
        auto body = [&]() -> QCoro::Task<void> { sent = co_await context.send("Go", *session, {}); };
        auto sending = body();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service.service.openChatStreams(), std::size_t(1), 60000);
        // The files stay pending while the turn runs.
        QCOMPARE(names(context.attachments()), std::vector<std::string>{"early.txt"});
        context.receiveFiles({url(dir(), "late.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(!context.importingFiles(), 60000);
        fixture.service.service.releaseHeldStreams();
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 60000);

        QCOMPARE(*sent, !turnFails);
        QCOMPARE(bool(session->errorMessage()), turnFails);
        // Success clears the whole draft, including late.txt, which was not there when the turn
        // started. Failure keeps both files in the order they were added.
        if (turnFails)
            QCOMPARE(names(context.attachments()), (std::vector<std::string>{"early.txt", "late.txt"}));
        else
            QVERIFY(context.attachments().files().empty());
    }

    // The chat may be dropped while its turn runs: its context and session go away under the send.
    void droppingTheChatDuringASend_data()
    {
        QTest::addColumn<bool>("dropSession");
        QTest::addRow("context dropped") << false;
        QTest::addRow("context and session dropped") << true;
    }
    void droppingTheChatDuringASend()
    {
        QFETCH(bool, dropSession);
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto context = std::make_unique<ChatContext>();
        context->setAttachments(draftOf({file("early.txt", "early")}));
        qmdev::ChatRound round = textRound({"Fine."});
        round.holdBeforeEvent = 0;
        fixture.service.service.queueChatRounds({round});

        std::optional<bool> sent;
        auto body = [&]() -> QCoro::Task<void> { sent = co_await context->send("Go", *session, {}); };
        auto sending = body();
        // The objects may be dropped only once the stream is open; any earlier, and the send might
        // not yet be waiting inside the turn.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service.service.openChatStreams(), std::size_t(1), 60000);
        context->close();
        context.reset();
        if (dropSession)
            session.reset();
        // Released after the drop, so the send resumes with its context gone and, in the second
        // row, its session too. From then on it must not use either of them.
        fixture.service.service.releaseHeldStreams();
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 60000);
        // The reply itself is a good one, but a send whose context was closed reports false, even
        // when the session is still there.
        QCOMPARE(*sent, false);
    }
};

// Creates a core application without a GUI. Its event loop is what delivers the import outcomes
// and resumes the sends.
QTEST_GUILESS_MAIN(TestChatContext)
#include "tst_ChatContext.moc"
