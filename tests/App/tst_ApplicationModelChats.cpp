// test-needs: secret-service
//
// The main chat's replacements and the account's saved chats, headless against the development
// service and the session's private keyring.

#include "App/AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/ProjectStore.h"

#include <QtTest>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;
using qm::ui::Destination;

namespace {

// The prompt now shown: its message, text and button titles; answered with the button `title`.
struct Prompt {
    QString message;
    QString informativeText;
    // Tests compare this as a whole list, so the order of the buttons counts as well as their
    // titles.
    QStringList buttons;
};

// Gives nothing when no prompt appears within 60 seconds or when it has no button titled `title`,
// so a caller has to check the result before reading the texts.
std::optional<Prompt> answerPrompt(ApplicationModel& model, const QString& title)
{
    // The prompt is raised by a coroutine and may not be up yet when the caller gets here;
    // qWaitFor keeps the event loop turning until it is.
    if (!QTest::qWaitFor([&] { return model.dialogs().current() != nullptr; }, 60000))
        return std::nullopt;
    auto* request = model.dialogs().current();
    // The texts are copied before the button is chosen, so the caller can still compare them once
    // the request has been answered.
    Prompt prompt{request->message(), request->informativeText(), request->buttonTitles()};
    if (!request->chooseTitled(title))
        return std::nullopt;
    return prompt;
}

// Sends one message in the main chat, through its context, and waits for the turn to end.
bool sendMessage(ApplicationModel& model, const std::string& text)
{
    // awaitTask() gives an empty optional when the task brought no result in time; that counts as
    // not sent.
    auto sent = awaitTask(model.context().send(text, model.chat(), model.projects()));
    return sent.value_or(false);
}

// Three things have to hold: the task ended, the save reported no error, and it carries a value. A
// save that ends well but without a value counts as not saved, so callers may go on to dereference
// savedID().
bool saveChat(ApplicationModel& model)
{
    auto saved = awaitTask(model.chat().save());
    return saved && saved->ok() && saved->value().has_value();
}

// Returns a copy, which stays usable when a later rename, deletion or refresh changes the model's
// list. Empty when the id is not listed; the callers that dereference the result directly rely on
// the chat being there.
std::optional<SavedChatSummary> listed(const ApplicationModel& model, const Uuid& id)
{
    for (const auto& chat : model.savedChats())
        if (chat.id == id)
            return chat;
    return std::nullopt;
}

} // namespace

// Each test, and each row of a data-driven one, builds its own fixture with its own service and
// model, so no state passes between them. Qt Test runs a slot once for every row that the slot of
// the same name ending in _data adds.
class TestApplicationModelChats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Send through the context with a project and a workspace; save, list, rename, reopen with the
    // composer text kept for it, delete; then another account sees nothing of it.
    void savedChatsEndToEndAndAnotherAccount()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(model.hasLocalData());

        // A project with instructions and a file, and a workspace folder for the chat.
        Project ships;
        ships.id = Uuid::random();
        ships.name = "Ships";
        ships.instructions = "Answer about ships.";
        ships.importedFiles = {AttachmentSnapshot{Uuid::random(), "hulls.txt", "Hulls are long."}};
        // This writes to the account's store behind the model's back; the model's own list shows
        // the project only after the refresh that follows.
        QM_VERIFY_OK(*awaitTask(model.localData()->projects().upsert(ships)));
        awaitTask(model.refreshProjects());
        QCOMPARE(model.projects().size(), std::size_t(1));
        QVERIFY(QDir(fixture.folder.path()).mkpath(QStringLiteral("workspace")));
        model.context().setProject(ships.id);
        QM_VERIFY_OK(model.context().selectWorkspace(QUrl::fromLocalFile(fixture.folder.filePath("workspace"))));

        QVERIFY(sendMessage(model, "How long is a hull?"));
        // back() is the latest chat request. The project reaches the service in two places: its
        // instructions in the first message, its file's text in the second. Both are looked for as
        // substrings, so other text around them does not matter.
        const auto request = nlohmann::ordered_json::parse(fixture.service.requests("POST", "/api/chat").back().body);
        QVERIFY(request["messages"][0]["content"].get<std::string>().find("Answer about ships.") != std::string::npos);
        QVERIFY(request["messages"][1]["content"].get<std::string>().find("Hulls are long.") != std::string::npos);

        // Saved: first in the list, and kept by the service.
        QVERIFY(saveChat(model));
        const Uuid first = *model.chat().savedID();
        QCOMPARE(model.savedChats().front().id, first);
        // The save files the chat into its project, so reopening brings the project back.
        QTRY_VERIFY_WITH_TIMEOUT(model.projects().front().savedChatIDs.contains(first), 60000);
        QVERIFY(listed(model, first));
        QVERIFY(!model.historyError());

        // A second saved chat, with unsent text typed into it.
        model.newChat();
        // newChat() gives nothing to await, so the test polls until the shown chat has neither
        // turns nor a saved id. Sending any earlier could add the second question to the first
        // chat.
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().hasContent() && !model.chat().savedID(), 60000);
        QVERIFY(sendMessage(model, "Second question"));
        QVERIFY(saveChat(model));
        const Uuid second = *model.chat().savedID();
        model.setDraft("unsent for the second");

        // Reopening the first: no prompt for a saved chat, its project comes back, the text stays behind.
        awaitTask(model.open(*listed(model, first)));
        QCOMPARE(model.chat().savedID(), std::optional<Uuid>(first));
        // Nothing was typed into the first chat yet, so an empty composer here shows that the
        // second chat's text did not travel along.
        QCOMPARE(model.draft(), std::string());
        QCOMPARE(model.context().projectID(), std::optional<Uuid>(ships.id));
        // From here both chats have text of their own: each switch must put away the text of the
        // chat being left and bring back that of the chat being opened.
        model.setDraft("unsent for the first");
        awaitTask(model.open(*listed(model, second)));
        QCOMPARE(model.draft(), std::string("unsent for the second"));
        awaitTask(model.open(*listed(model, first)));
        QCOMPARE(model.draft(), std::string("unsent for the first"));
        // Both saved chats have one question each, so the wording tells which conversation was
        // really loaded.
        QCOMPARE(model.chat().conversation().turns.front().user, std::string("How long is a hull?"));

        // Renamed: trimmed, first in the list, stored, and the shown chat reloaded with it.
        awaitTask(model.rename(*listed(model, first), "  Hull lengths  "));
        QCOMPARE(model.savedChats().front().id, first);
        QCOMPARE(model.savedChats().front().title, std::string("Hull lengths"));
        QCOMPARE(model.chat().conversation().title, std::optional<std::string>("Hull lengths"));
        // Read from the service's own copy: a title changed only in the model would pass the
        // checks above and fail here.
        QVERIFY(fixture.service.savedChat(first.toString())->find("Hull lengths") != std::string::npos);

        // Deleted while shown: gone from the service, the list and the drafts; an empty chat remains.
        awaitTask(model.deleteChat(*listed(model, first)));
        QVERIFY(!model.errorMessage());
        QVERIFY(!listed(model, first));
        QVERIFY(!fixture.service.savedChat(first.toString()));
        QVERIFY(!model.chat().hasContent());
        QCOMPARE(model.draft(), std::string());
        // An entry left under the deleted id would belong to a chat that can no longer be opened.
        QVERIFY(!model.drafts().contains(first));
        // Deleting the chat does not drop the chosen project: the empty chat that takes its place
        // still belongs to it.
        QCOMPARE(model.context().projectID(), std::optional<Uuid>(ships.id));

        // Another account: nothing of the first one's chats, composer texts or projects.
        model.setDraft("typed by the first account");
        QVERIFY(fixture.signOut());
        // The service answers for the account set last, so the change has to come before the
        // sign-in that reads it.
        fixture.service.setAccount(secondDevAccount());
        QVERIFY(fixture.signIn());
        QVERIFY(model.savedChats().empty());
        QVERIFY(model.drafts().empty());
        QCOMPARE(model.draft(), std::string());
        QVERIFY(!model.chat().hasContent());
        QVERIFY(model.projects().empty());
        QCOMPARE(model.context().projectID(), std::nullopt);
    }

    // When the prompt is shown, what it offers, and what each answer does.
    void discardPrompt_data()
    {
        // Chooses the setup in discardPrompt(), which compares these strings literally; a misspelt
        // one would set up nothing and run as an empty chat.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("includingDraft");
        QTest::addColumn<QString>("informative");
        // An empty list stands for "no prompt at all" and makes the test take the branch that
        // expects an immediate answer.
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("answer");
        // What prepareToDiscard() has to return: true when the caller may go on and replace the
        // chat, false when the chat must stay.
        QTest::addColumn<bool>("expected");
        // This text also comes with prompts that have no "Save chat" button, such as the one for a
        // draft alone, so text and buttons are given separately in each row.
        const QString saveText = "Save this conversation to your account before leaving. Unsent text is not saved.";
        const QString stopText = "Stop the response before saving, or discard this chat.";
        const QStringList offered{"Save chat", "Discard", "Cancel"};
        // Without "Save chat" the remaining two buttons also change places, which is why this is a
        // list of its own and not the first one shortened.
        const QStringList notOffered{"Cancel", "Discard"};
        QTest::addRow("empty chat") << "empty" << true << "" << QStringList() << "" << true;
        QTest::addRow("draft of white space") << "blank draft" << true << "" << QStringList() << "" << true;
        QTest::addRow("draft, asked with it") << "draft" << true << saveText << notOffered << "Discard" << true;
        // The same draft as in the row before; only the flag differs, and without it unsent text
        // is no reason to ask.
        QTest::addRow("draft, asked without it") << "draft" << false << "" << QStringList() << "" << true;
        QTest::addRow("attached file only") << "attachment" << true << saveText << notOffered << "Cancel" << false;
        QTest::addRow("unsaved turn, discard") << "unsaved" << false << saveText << offered << "Discard" << true;
        QTest::addRow("unsaved turn, cancel") << "unsaved" << false << saveText << offered << "Cancel" << false;
        QTest::addRow("unsaved turn, saved") << "unsaved" << false << saveText << offered << "Save chat" << true;
        // The person chose to save, but the save did not succeed, so the answer is false: going on
        // would lose the conversation.
        QTest::addRow("unsaved turn, save fails") << "save fails" << false << saveText << offered << "Save chat" << false;
        QTest::addRow("zero retention") << "zero retention" << false << saveText << notOffered << "Discard" << true;
        QTest::addRow("answering") << "streaming" << false << stopText << notOffered << "Discard" << true;
    }
    void discardPrompt()
    {
        QFETCH(QString, situation);
        QFETCH(bool, includingDraft);
        QFETCH(QString, informative);
        QFETCH(QStringList, buttons);
        QFETCH(QString, answer);
        QFETCH(bool, expected);
        AppFixture fixture;
        if (situation == "zero retention") {
            // Done before the model is built and signed in, so the account that the sign-in reads
            // already has zero retention.
            auto account = fixture.service.account();
            account.zeroRetention = true;
            fixture.service.setAccount(account);
        }
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        if (situation == "blank draft")
            model.setDraft(" \n\t ");
        if (situation == "draft")
            model.setDraft("unsent");
        if (situation == "attachment") {
            AttachmentDraft files;
            QM_VERIFY_OK(files.replace({AttachmentSnapshot{Uuid::random(), "a.txt", "a"}}));
            model.context().setAttachments(files);
        }
        // These three situations start from the same state, a finished turn that was never saved,
        // and differ only in the account or in how the service answers the save.
        if (situation == "unsaved" || situation == "save fails" || situation == "zero retention")
            QVERIFY(sendMessage(model, "Hello"));
        // Only PUT requests fail, so the turn above goes through normally and the failure is met
        // when the prompt's answer saves the chat.
        if (situation == "save fails")
            fixture.service.addCannedResponse("PUT", "*", serverFailure("Disk full."), -1);
        // Holds the unfinished turn while the prompt is asked and answered; it stays empty in
        // every situation but "streaming".
        std::optional<QCoro::Task<void>> turn;
        if (situation == "streaming") {
            qmdev::ChatRound held;
            held.text = {"Working"};
            // The service holds the stream back before its first event, so the response stays
            // unfinished until releaseHeldStreams() is called.
            held.holdBeforeEvent = 0;
            fixture.service.queueChatRounds({held});
            std::string text = "Hello";
            // The task is kept and not awaited: a QCoro task starts running when it is called, so
            // the chat is already streaming on the next line, while waiting for its end here would
            // never finish.
            turn.emplace(model.chat().send(std::move(text), TurnContext{}));
            QVERIFY(model.chat().isStreaming());
        }

        // Empty until the coroutine below has its answer, which keeps "not answered yet" apart
        // from the answer false.
        std::optional<bool> answered;
        // The lambda needs a name: its coroutine reaches the captured references through the
        // lambda object, which must therefore outlive every suspension.
        auto ask = [&]() -> QCoro::Task<void> { answered = co_await model.prepareToDiscard(includingDraft); };
        auto asking = ask();
        if (buttons.isEmpty()) {
            QVERIFY(answered.has_value()); // at once, without a prompt
            QVERIFY(!model.dialogs().current());
        } else {
            const auto prompt = answerPrompt(model, answer);
            QVERIFY(prompt);
            QCOMPARE(prompt->message, QStringLiteral("Keep this chat?"));
            QCOMPARE(prompt->informativeText, informative);
            QCOMPARE(prompt->buttons, buttons);
            // Choosing a button only lets the coroutine go on. With "Save chat" it still has to
            // send the conversation to the service, so the answer can come some turns of the event
            // loop later.
            QTRY_VERIFY_WITH_TIMEOUT(answered.has_value(), 60000);
        }
        QCOMPARE(*answered, expected);
        if (situation == "unsaved" && answer == "Save chat")
            QVERIFY(model.chat().savedID());
        if (situation == "save fails")
            QVERIFY(model.chat().saveError());
        // Ends the held turn in order: stop the chat, let the service release the stream, then
        // wait for the task, so that it does not run on into the teardown of the fixture.
        if (turn) {
            model.chat().stop();
            fixture.service.releaseHeldStreams();
            awaitTask(std::move(*turn));
        }
    }

    void newChats()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());

        // An empty chat is replaced at once; the error and the failed chat go with it.
        model.setErrorMessage("Earlier problem.");
        model.setDestination(Destination::Agents);
        // These addresses are only compared, never read through, since the objects behind them may
        // be gone once newChat() has replaced them.
        auto* before = &model.chat();
        auto* beforeContext = &model.context();
        model.newChat();
        QTRY_VERIFY_WITH_TIMEOUT(&model.chat() != before, 60000);
        QVERIFY(&model.context() != beforeContext);
        QVERIFY(!model.errorMessage());
        QCOMPARE(model.destination(), Destination::Chat);

        // Unsent text asks first; Cancel keeps everything.
        model.setDraft("keep me");
        before = &model.chat();
        model.newChat();
        QVERIFY(answerPrompt(model, "Cancel"));
        // Lets pending events run first, so that a replacement wrongly started after "Cancel"
        // would have happened before the comparison.
        QTest::qWait(0);
        QCOMPARE(&model.chat(), before);
        QCOMPARE(model.draft(), std::string("keep me"));

        // Refused while a saved chat opens.
        model.setOpeningChat(true);
        model.newChat();
        QTest::qWait(0);
        // The draft "keep me" is still there, so a newChat() that was not refused would have shown
        // its prompt by now.
        QVERIFY(!model.dialogs().current());
        model.setOpeningChat(false);

        // With an agent: its project and id, its model; the error stays; the chat section is shown.
        Agent agent;
        agent.id = Uuid::random();
        agent.name = "Shipwright";
        // Has to be a model the catalog offers, as the last part of this test shows: with any
        // other the agent starts no chat.
        agent.model = model.catalog().selectedModelID().value_or("");
        agent.instructions = "Talk like a shipwright.";
        // No stored project has this id; the context is expected to take over the agent's value as
        // it stands.
        agent.projectID = Uuid::random();
        // With the old draft still in place the next newChat() would stop at a prompt that nobody
        // answers.
        model.setDraft({});
        model.setErrorMessage("Earlier problem.");
        // The notifications object is shared by the whole process, so the spy is created only now
        // and counts nothing from the replacements above.
        QSignalSpy shown(&ui::AppNotifications::instance(), &ui::AppNotifications::showChat);
        before = &model.chat();
        model.newChat(agent);
        QTRY_VERIFY_WITH_TIMEOUT(&model.chat() != before, 60000);
        QCOMPARE(model.context().agentID(), std::optional<Uuid>(agent.id));
        QCOMPARE(model.context().projectID(), agent.projectID);
        // The plain newChat() at the start of this test cleared the same error; starting with an
        // agent leaves it.
        QCOMPARE(model.errorMessage(), std::optional<std::string>("Earlier problem."));
        QCOMPARE(shown.count(), 1);

        // An agent whose model the catalog does not offer: nothing happens.
        agent.model = "dev/no-such-model";
        before = &model.chat();
        model.newChat(agent);
        QTest::qWait(0);
        QCOMPARE(&model.chat(), before);
        QCOMPARE(shown.count(), 1);
    }

    void adoptingTheQuickChat()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        auto session = std::make_unique<ChatSession>(model.client(), model.catalog(), std::nullopt,
                                                     AppFixture::standardDefaults());
        // Taken before ownership moves away, to recognise the very same object in the model
        // afterwards.
        ChatSession* quick = session.get();
        auto context = std::make_unique<ChatContext>();
        context->setAgentID(Uuid::random());
        ChatContext* quickContext = context.get();
        int released = 0;
        ApplicationModel::ChatHandoff handoff;
        handoff.draft = "carried over";
        // The captures are references: session and context stay in this function until release is
        // called and are null after that, so this can hand them over only once. The counter shows
        // when that happens.
        handoff.release = [&] {
            ++released;
            return ApplicationModel::ChatHandoff::Parts(std::move(session), std::move(context));
        };

        // Refused while a chat opens: the quick chat keeps what it has.
        model.setOpeningChat(true);
        // The refusal has to come before release is called. Otherwise the chat would already have
        // left its owner with no one to take it.
        QCOMPARE(awaitTask(model.adoptChat(handoff)), std::optional<bool>(false));
        QCOMPARE(released, 0);
        model.setOpeningChat(false);

        QCOMPARE(awaitTask(model.adoptChat(handoff)), std::optional<bool>(true));
        QCOMPARE(released, 1);
        QCOMPARE(&model.chat(), quick);
        QCOMPARE(&model.context(), quickContext);
        QCOMPARE(model.draft(), std::string("carried over"));

        // Without a context of its own the adopted chat gets an empty one.
        auto bare = std::make_unique<ChatSession>(model.client(), model.catalog(), std::nullopt,
                                                  AppFixture::standardDefaults());
        ChatSession* bareSession = bare.get();
        ApplicationModel::ChatHandoff second;
        second.release = [&] { return ApplicationModel::ChatHandoff::Parts(std::move(bare), nullptr); };
        // The text carried over above is now the main chat's draft and would make adoptChat() ask
        // first.
        model.setDraft({});
        QCOMPARE(awaitTask(model.adoptChat(second)), std::optional<bool>(true));
        QCOMPARE(&model.chat(), bareSession);
        QCOMPARE(model.context().agentID(), std::nullopt);
    }

    void openingFailuresAndRetry()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Keep me"));
        QVERIFY(saveChat(model));
        // A copy, since the summary is used again after the shown chat has been replaced.
        const auto summary = model.savedChats().front();
        model.newChat();
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().savedID(), 60000);

        // The service fails the load: the shown chat stays, the summary is offered for a retry.
        auto* shown = &model.chat();
        // Only the first load meets this failure; the retry further down gets the real chat.
        fixture.service.addCannedResponse("GET", "/api/chats/" + summary.id.toString(),
                                          serverFailure("Try later."));
        awaitTask(model.open(summary));
        QCOMPARE(&model.chat(), shown);
        QVERIFY(model.errorMessage());
        QCOMPARE(model.failedChat(), std::optional<SavedChatSummary>(summary));
        // The flag must also be cleared when opening fails: while it is set, newChat() and
        // adoptChat() are refused.
        QVERIFY(!model.isOpeningChat());

        model.retryFailedChat();
        QTRY_COMPARE_WITH_TIMEOUT(model.chat().savedID(), std::optional<Uuid>(summary.id), 60000);
        QVERIFY(!model.errorMessage());
        QVERIFY(!model.failedChat());

        // Opening the chat already shown only shows the chat section.
        model.setDestination(Destination::Projects);
        model.setErrorMessage("Stays.");
        shown = &model.chat();
        awaitTask(model.open(summary));
        // The same object as before, so the chat was not loaded a second time; the untouched error
        // below shows the same.
        QCOMPARE(&model.chat(), shown);
        QCOMPARE(model.destination(), Destination::Chat);
        QCOMPARE(model.errorMessage(), std::optional<std::string>("Stays."));

        // A result chat that is not listed.
        awaitTask(model.openScheduledChat(Uuid::random()));
        QCOMPARE(model.errorMessage(),
                 std::optional<std::string>("This result chat could not be found. Refresh saved chats and try again."));
    }

    void renameRefusesBadTitles_data()
    {
        QTest::addColumn<QString>("title");
        // The title expected in the list afterwards; empty means that the rename must be refused.
        QTest::addColumn<QString>("stored");
        QTest::addRow("spaces only") << " \n " << "";
        QTest::addRow("201 characters") << QString(201, QChar(0x00E9)) << "";
        // The limit counts characters, not bytes: this letter takes two bytes in UTF-8, so 200 of
        // them make 400 bytes and are still accepted, while 201 are not.
        QTest::addRow("200 characters") << QString(200, QChar(0x00E9)) << QString(200, QChar(0x00E9));
        QTest::addRow("trimmed") << "  word  " << "word";
    }
    void renameRefusesBadTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, stored);
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Name me"));
        QVERIFY(saveChat(model));
        const auto summary = model.savedChats().front();
        // Saving the chat used PUT on the same address, so the test compares with the count before
        // the rename and not with zero.
        const auto puts = fixture.service.requestCount("PUT", "/api/chats/" + summary.id.toString());
        awaitTask(model.rename(summary, title.toStdString()));
        if (stored.isEmpty()) {
            // An unchanged count shows that a bad title is turned away before any request is made.
            QCOMPARE(fixture.service.requestCount("PUT", "/api/chats/" + summary.id.toString()), puts);
            QCOMPARE(model.savedChats().front().title, summary.title);
        } else {
            QCOMPARE(QString::fromStdString(model.savedChats().front().title), stored);
        }
    }

    void closingTheWindow_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addRow("unsaved conversation") << false;
        QTest::addRow("saved conversation") << true;
    }
    void closingTheWindow()
    {
        QFETCH(bool, saved);
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Hello"));
        if (saved)
            QVERIFY(saveChat(model));
        // Draft and error are set so that the checks for their absence at the end prove something.
        model.setDraft("unsent");
        model.context().setError("shown");
        auto* before = &model.chat();
        auto* beforeContext = &model.context();
        model.finishClosingChat();
        // Compares two truths: a saved conversation keeps its chat object, an unsaved one gets a
        // new object. The context is replaced in both cases.
        QCOMPARE(&model.chat() == before, saved);
        QVERIFY(&model.context() != beforeContext);
        QCOMPARE(model.draft(), std::string());
        QCOMPARE(model.context().error(), std::nullopt);
    }

    void deletingWhileAnswering()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Hello"));
        QVERIFY(saveChat(model));
        const auto summary = model.savedChats().front();
        qmdev::ChatRound held;
        held.text = {"Working"};
        // Keeps the answer to "More" unfinished, so the chat is still streaming when its deletion
        // is asked for.
        held.holdBeforeEvent = 0;
        fixture.service.queueChatRounds({held});
        std::string text = "More";
        auto turn = model.chat().send(std::move(text), TurnContext{});
        awaitTask(model.deleteChat(summary));
        // The deletion is refused before it reaches the service, and the chat therefore stays in
        // the list as well.
        QCOMPARE(fixture.service.requestCount("DELETE", "/api/chats/" + summary.id.toString()), std::size_t(0));
        QVERIFY(listed(model, summary.id));
        model.chat().stop();
        fixture.service.releaseHeldStreams();
        awaitTask(std::move(turn));
    }

    // The model may go while any of these waits: whatever resumes afterwards touches nothing of it.
    // The signed-in pass ends by listing the account's saved chats, newest first.
    void signingInListsTheSavedChats()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Hello"));
        QVERIFY(saveChat(model));
        const Uuid saved = *model.chat().savedID();
        QVERIFY(fixture.signOut());
        // The list is emptied at sign-out, so the entry found at the end can only come from the
        // second sign-in.
        QVERIFY(model.savedChats().empty());

        const qsizetype from = fixture.passSteps->size();
        // Leaves only the second sign-in's requests to count, so the single listing expected below
        // is its own.
        fixture.service.clearRequests();
        QVERIFY(fixture.signIn());
        // Takes everything from the step "history" to the end; comparing the whole rest shows that
        // only "finished" follows it.
        QCOMPARE(fixture.stepsSince(from).mid(fixture.stepsSince(from).indexOf("history")),
                 (QStringList{"history", "finished"}));
        QCOMPARE(fixture.service.requestCount("GET", "/api/chats"), std::size_t(1));
        QCOMPARE(model.savedChats().size(), std::size_t(1));
        QCOMPARE(model.savedChats().front().id, saved);
        QVERIFY(!model.historyError());
    }

    // Signing out with an unsaved chat asks first; "Cancel" leaves everything as it was.
    void signingOutAsksAboutTheUnsavedChat_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("signedOut");
        QTest::addRow("cancel") << "Cancel" << false;
        QTest::addRow("discard") << "Discard" << true;
    }
    void signingOutAsksAboutTheUnsavedChat()
    {
        QFETCH(QString, answer);
        QFETCH(bool, signedOut);
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Hello"));
        fixture.service.clearRequests();

        const qsizetype from = fixture.passSteps->size();
        model.signOut();
        const auto prompt = answerPrompt(model, answer);
        QVERIFY(prompt);
        QCOMPARE(prompt->message, QStringLiteral("Keep this chat?"));
        if (signedOut) {
            // Both are needed: signing out ends the session, while the chat and the local data are
            // cleared by the pass that follows and reports its end.
            QTRY_VERIFY_WITH_TIMEOUT(fixture.finishedSince(from) && !model.auth().isSignedIn(), 60000);
            QVERIFY(!model.chat().hasContent());
            QVERIFY(!model.hasLocalData());
            return;
        }
        // Nothing should happen after "Cancel", so there is no event to wait for; this gives a
        // sign-out that started after all the time to show itself in the checks below.
        fixture.settle();
        QTest::qWait(0);
        QVERIFY(fixture.stepsSince(from).isEmpty());
        QVERIFY(model.auth().isSignedIn());
        QVERIFY(model.hasLocalData());
        QVERIFY(model.chat().hasContent());
        QCOMPARE(fixture.service.requestCount("POST", "/api/logout"), std::size_t(0));
    }

    void releasedWhileWaiting_data()
    {
        QTest::addColumn<QString>("operation");
        // Each name selects a branch in releasedWhileWaiting(). "adopt" has no comparison of its
        // own there and is handled by the final else.
        for (const char* operation : {"refresh", "open", "delete", "rename", "scheduled", "prompt", "adopt"})
            QTest::addRow("%s", operation) << operation;
    }
    void releasedWhileWaiting()
    {
        QFETCH(QString, operation);
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QVERIFY(sendMessage(model, "Hello"));
        QVERIFY(saveChat(model));
        const auto summary = model.savedChats().front();
        model.finishClosingChat();
        // Unsent text makes "prompt" and "adopt" stop at a question, which keeps them waiting
        // while the model is destroyed.
        model.setDraft("unsent");

        // The operations return two kinds of task, so exactly one of these two is filled in each
        // row.
        std::optional<QCoro::Task<void>> waiting;
        std::optional<QCoro::Task<bool>> asking;
        ApplicationModel::ChatHandoff handoff;
        // This reads the model, so it must not be called once the model is gone; adoptChat() has
        // to give up before it gets here.
        handoff.release = [&] {
            return ApplicationModel::ChatHandoff::Parts(
                std::make_unique<ChatSession>(model.client(), model.catalog(), std::nullopt, AppFixture::standardDefaults()),
                nullptr);
        };
        if (operation == "refresh")
            waiting.emplace(model.refreshHistory());
        else if (operation == "open")
            waiting.emplace(model.open(summary));
        else if (operation == "delete")
            waiting.emplace(model.deleteChat(summary));
        else if (operation == "rename")
            waiting.emplace(model.rename(summary, "New title"));
        else if (operation == "scheduled")
            waiting.emplace(model.openScheduledChat(summary.id));
        else if (operation == "prompt")
            asking.emplace(model.prepareToDiscard(true));
        else
            asking.emplace(model.adoptChat(std::move(handoff)));
        // Makes sure that these two really wait at their prompt, and did not finish before the
        // model goes away.
        if (operation == "prompt" || operation == "adopt")
            QVERIFY(model.dialogs().current());

        // Destroys the model under the waiting coroutine. The reference `model` is dangling from
        // here on, so nothing below may use it.
        fixture.model.reset();
        // The tasks without a result only have to end. The other two must end with false, since a
        // model that is gone can neither give up its chat nor adopt another.
        if (waiting)
            QVERIFY(awaitTask(std::move(*waiting)));
        else
            QCOMPARE(awaitTask(std::move(*asking)), std::optional<bool>(false));
    }
};

QTEST_MAIN(TestApplicationModelChats)
#include "tst_ApplicationModelChats.moc"
