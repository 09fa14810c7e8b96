// The transcript's list model and its follow-the-end rule, on conversation records changed the way a
// chat session changes them: turns appended and removed, the last reply growing token by token, the
// record replaced by a loaded one.

#include "Quillmere/Conversation/TranscriptFollower.h"
#include "Quillmere/Conversation/TranscriptModel.h"

#include "common/ManualClock.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

using namespace qm;
using Reply = SavedConversation::Reply;
using Turn = SavedConversation::Turn;

namespace {

// A caller that passes no state gets a finished reply; the failed and stopped cases pass theirs.
// No id is given here, so tests read it back from the record.
Reply reply(std::string text, Reply::State state = Reply::State::complete)
{
    return Reply(0, "model", std::move(text), state);
}

// Gives the turn exactly one reply, so it takes two rows in the model. An empty answer stands for
// a reply whose first token has not come yet.
Turn turn(std::string user, std::string answer)
{
    return Turn(std::move(user), {reply(std::move(answer))});
}

// Turn i holds "question i" and "answer i", which puts them at rows 2i and 2i + 1; the row numbers
// in the tests rest on this. With 0 the record has no turns, and the test adds its own.
SavedConversation conversation(int turns)
{
    SavedConversation record;
    record.modelSlots = {"model"};
    for (int i = 0; i < turns; ++i)
        record.turns.push_back(turn("question " + std::to_string(i), "answer " + std::to_string(i)));
    return record;
}

QString textAt(const TranscriptModel& model, int row)
{
    return model.data(model.index(row), TranscriptModel::TextRole).toString();
}

// Returns the raw variant, so the caller picks the conversion. A role the model did not answer
// would convert to an empty string or false, which is why the tests also check values that are
// neither.
QVariant roleAt(const TranscriptModel& model, int row, TranscriptModel::Role role)
{
    return model.data(model.index(row), role);
}

// The roles of each dataChanged seen, with its row.
struct Changes {
    // The connection is tied to the model and the lambda keeps a pointer to this recorder, so the
    // recorder must stay where it is and outlive the last dataChanged. What the model emitted
    // before construction is not in the list.
    explicit Changes(TranscriptModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
                             // Keeping one row number per change is sound only if the range is a
                             // single row. A wider range fails the test and returns from the
                             // lambda before the change is recorded.
                             QCOMPARE(top.row(), bottom.row());
                             seen.append({top.row(), roles});
                         });
    }
    struct Change {
        int row;
        QList<int> roles;
    };
    // In order of arrival, so tests can check both how many changes came and what the nth one
    // carried.
    QList<Change> seen;
};

} // namespace

// Each test builds its own model and record; the system clipboard is the one thing shared with the
// world outside. The model is given a pointer to the record, so a test edits the record in place
// and then calls conversationChanged() to have the model compare and signal.
class TestTranscriptModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsFollowTurns()
    {
        TranscriptModel model;
        // Checks the model's consistency whenever it signals a change, and reports a broken rule
        // as a test failure. Wrong insert or remove ranges are thus caught even where no line
        // below looks at them.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SavedConversation record = conversation(2);
        model.watch(&record);
        // Two turns of one question and one reply each: 2 x 2 = 4 rows.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.turnCount(), 2);
        QCOMPARE(roleAt(model, 0, TranscriptModel::KindRole).toString(), QStringLiteral("user"));
        QCOMPARE(roleAt(model, 1, TranscriptModel::KindRole).toString(), QStringLiteral("assistant"));
        QCOMPARE(textAt(model, 2), QStringLiteral("question 1"));
        QCOMPARE(roleAt(model, 1, TranscriptModel::MessageIdRole).toString(),
                 QString::fromStdString(record.turns[0].replies[0].id.toString()));
        QCOMPARE(roleAt(model, 1, TranscriptModel::TurnIdRole).toString(),
                 QString::fromStdString(record.turns[0].id.toString()));
        // Row 1 is the reply of turn 0 and row 3 that of turn 1, so the role marks the reply of
        // the last turn and not simply any reply.
        QVERIFY(!roleAt(model, 1, TranscriptModel::LatestRole).toBool());
        QVERIFY(roleAt(model, 3, TranscriptModel::LatestRole).toBool());

        // The spies start after watch(), so the first load is not counted among the resets and
        // inserts.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        Changes changes(model);

        // A new turn: two rows at the end, and the turn before stops being the latest.
        record.turns.push_back(turn("question 2", ""));
        model.conversationChanged();
        QCOMPARE(inserted.size(), 1);
        // The signal's arguments are parent, first and last. Four rows stood before, so the new
        // turn takes 4 and 5 in a single insert.
        QCOMPARE(inserted[0][1].toInt(), 4);
        QCOMPARE(inserted[0][2].toInt(), 5);
        QVERIFY(!roleAt(model, 3, TranscriptModel::LatestRole).toBool());
        QVERIFY(roleAt(model, 5, TranscriptModel::LatestRole).toBool());
        // Row 3 lost the role without its text changing. Without a signal for it a view would keep
        // drawing the old reply as the latest.
        QVERIFY(std::any_of(changes.seen.begin(), changes.seen.end(),
                            [](const auto& c) { return c.row == 3 && c.roles.contains(TranscriptModel::LatestRole); }));

        // An edit of turn 1: it and every later turn go, at once, before the new turn comes.
        record.turns.erase(record.turns.begin() + 1, record.turns.end());
        model.conversationChanged();
        // Three turns filled rows 0 to 5. Erasing turns 1 and 2 must come as one removal of rows 2
        // to 5, not as one signal per turn.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0][1].toInt(), 2);
        QCOMPARE(removed[0][2].toInt(), 5);
        QCOMPARE(model.turnCount(), 1);
        QVERIFY(roleAt(model, 1, TranscriptModel::LatestRole).toBool());

        // Two replies in one turn: both rows, in order.
        record.turns.push_back(Turn("two answers", {reply("first"), reply("second")}));
        model.conversationChanged();
        // Two rows of the turn that was kept, then one question and two replies: 2 + 3 = 5, with
        // the second reply at row 4.
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(textAt(model, 4), QStringLiteral("second"));

        // A loaded record (fresh ids throughout) starts over; nothing else does.
        QCOMPARE(resets.size(), 0);
        // The assignment keeps the address the model watches, so no new watch() is needed. No old
        // turn id is found in the new content, which is what makes this a reset and not a removal
        // with an insert.
        record = conversation(3);
        model.conversationChanged();
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(textAt(model, 5), QStringLiteral("answer 2"));
    }

    // Tokens that arrive between two frames reach the view as one change of one row, with only the
    // roles that changed; the rows before it are never touched.
    void streamedTokensCoalesce()
    {
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SavedConversation record = conversation(50);
        // The second argument tells the model that an answer is being streamed; the empty last
        // reply then counts as working.
        model.watch(&record, true);
        record.turns.push_back(turn("last question", ""));
        model.conversationChanged();
        const int last = model.rowCount() - 1;
        QVERIFY(roleAt(model, last, TranscriptModel::WorkingRole).toBool());

        // Attached after the new turn is in, so the row insert and the change to the previous
        // latest reply do not count as token changes.
        Changes changes(model);
        QSignalSpy lastChanged(&model, &TranscriptModel::lastMessageChanged);
        // The loop never returns to the event loop, so no frame can pass between two tokens. All
        // 200 notifications therefore fall into the same pending update.
        for (int i = 0; i < 200; ++i) {
            record.turns.back().replies.front().text += "token ";
            model.conversationChanged();
        }
        QCOMPARE(changes.seen.size(), 0); // nothing before the frame
        QTRY_COMPARE(changes.seen.size(), 1);
        QCOMPARE(changes.seen[0].row, last);
        // List comparison is sensitive to order, so the text role must come first. The working
        // role is there because the first visible text ends the working state.
        QCOMPARE(changes.seen[0].roles, (QList<int>{TranscriptModel::TextRole, TranscriptModel::WorkingRole}));
        // "token " is 6 characters, so 1200 in all: joining the updates may drop signals but no
        // text.
        QCOMPARE(textAt(model, last).size(), 200 * 6);
        QCOMPARE(lastChanged.size(), 1);
        QVERIFY(!roleAt(model, last, TranscriptModel::WorkingRole).toBool());

        // The next frame's tokens: only the text.
        record.turns.back().replies.front().text += "more";
        model.conversationChanged();
        QTRY_COMPARE(changes.seen.size(), 2);
        QCOMPARE(changes.seen[1].roles, QList<int>{TranscriptModel::TextRole});
        QVERIFY(textAt(model, last).endsWith(QStringLiteral("token more")));

        // A change that says nothing new changes nothing.
        model.conversationChanged();
        // Forces out any pending update now. Without it the unchanged count would prove nothing,
        // as the frame might simply not have come yet.
        model.flush();
        QCOMPARE(changes.seen.size(), 2);
    }

    // A character whose bytes arrive in two tokens shows once whole, never as a broken character.
    void characterSplitAcrossTokens()
    {
        TranscriptModel model;
        SavedConversation record = conversation(0);
        record.turns.push_back(turn("q", ""));
        model.watch(&record, true);
        // The euro sign takes three bytes in UTF-8, so cutting after two leaves a sequence that is
        // valid so far but incomplete.
        const std::string euro = "\xE2\x82\xAC";
        // A reference into the record's vectors. It stays valid because no turn or reply is added
        // after this point.
        auto& text = record.turns.back().replies.front().text;
        text += "price " + euro.substr(0, 2);
        model.conversationChanged();
        model.flush();
        // The two leading bytes are held back, and the text before them is shown without waiting
        // for the rest.
        QCOMPARE(textAt(model, 1), QStringLiteral("price "));
        text += euro.substr(2) + "5";
        model.conversationChanged();
        model.flush();
        QCOMPARE(textAt(model, 1), QStringLiteral("price \u20AC5"));
        // Bytes that never form a character still show once the answer has ended.
        text += "\xF0\x9F";
        // These two bytes open a four-byte sequence and would be held back while streaming. Ending
        // the stream must bring them out by itself: neither conversationChanged() nor flush()
        // follows.
        model.setStreaming(false);
        QVERIFY(textAt(model, 1).startsWith(QStringLiteral("price \u20AC5")));
        QVERIFY(textAt(model, 1).endsWith(QChar(QChar::ReplacementCharacter)));
    }

    void notices_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("showCost");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("lines");

        // The states travel through the data table as int, and notices() casts them back to the
        // enum.
        const auto complete = int(Reply::State::complete);
        const auto failed = int(Reply::State::error);
        const auto stopped = int(Reply::State::stopped);
        // With costs hidden, only the line whose flag is true in the reply's meta is left. Its
        // ending "; see Activity." has become a full stop.
        QTest::newRow("complete, costs hidden") << complete << false << false << QString()
                                                << QStringList{QStringLiteral("Billing confirmation not received.")};
        // All four lines show, in the order they were saved. The last keeps "; see Activity"
        // because the sentence goes on after it.
        QTest::newRow("complete, costs shown")
            << complete << false << true << QString()
            << QStringList{QStringLiteral("Total charged $0.01"), QStringLiteral("Total charged $0.01"),
                           QStringLiteral("Billing confirmation not received."),
                           QStringLiteral("Billing confirmation pending; see Activity before continuing.")};
        // The markup in the message must reach the notice character for character, neither
        // stripped nor interpreted.
        QTest::newRow("failed") << failed << true << false << QStringLiteral("The service failed <b>badly</b>.")
                                << QStringList{QStringLiteral("Billing confirmation not received.")};
        // The state wins over the saved error: the user sees that the response was stopped, not
        // the error's text.
        QTest::newRow("stopped") << stopped << true << false << QStringLiteral("Response stopped.")
                                 << QStringList{QStringLiteral("Billing confirmation not received.")};
        // Without an error record a stopped reply has no notice, and the stopped role is false
        // too, even though the state says stopped.
        QTest::newRow("stopped without a record") << stopped << false << false << QString()
                                                  << QStringList{QStringLiteral("Billing confirmation not received.")};
    }

    void notices()
    {
        QFETCH(int, state);
        QFETCH(bool, hasError);
        QFETCH(bool, showCost);
        QFETCH(QString, notice);
        QFETCH(QStringList, lines);

        SavedConversation record = conversation(0);
        Reply answer = reply("text", Reply::State(state));
        if (hasError)
            answer.error = SavedConversation::ReplyError{"code", "The service failed <b>badly</b>."};
        // Two equal lines are both shown; "; see Activity." at a sentence's end becomes ".".
        answer.meta = {{"Total charged $0.01", false},
                       {"Total charged $0.01", false},
                       {"Billing confirmation not received; see Activity.", true},
                       {"Billing confirmation pending; see Activity before continuing.", false}};
        record.turns.push_back(Turn("q", {answer}));
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setShowMessageCost(showCost);
        model.watch(&record);
        QCOMPARE(roleAt(model, 1, TranscriptModel::NoticeRole).toString(), notice);
        // Ties the flag to the notice and not to the reply's state, which is what covers the case
        // of a stopped reply without an error.
        QCOMPARE(roleAt(model, 1, TranscriptModel::StoppedRole).toBool(), notice == QStringLiteral("Response stopped."));
        QStringList shown;
        for (const auto& line : roleAt(model, 1, TranscriptModel::NoticeLinesRole).toList())
            shown << line.toMap().value(QStringLiteral("text")).toString();
        QCOMPARE(shown, lines);

        // Turning costs on or off changes the lines in place.
        Changes changes(model);
        model.setShowMessageCost(!showCost);
        // The change is signalled within the call, with no frame to wait for. One signal means
        // that the question's row, which has no such lines, is left alone.
        QCOMPARE(changes.seen.size(), 1);
        QCOMPARE(changes.seen[0].roles, QList<int>{TranscriptModel::NoticeLinesRole});
    }

    // A failed turn's message is its sentence and then its charge summary: the notice puts the charge
    // on a line of its own, whichever summary the turn ended with, and splits nothing else.
    void failureNoticeSetsTheChargeApart_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("notice");
        QTest::newRow("one round's charge") << "The service broke Charged $0.000627"
                                            << "The service broke\nCharged $0.000627";
        QTest::newRow("tool rounds' total") << "Too many tool calls. Total charged $0.02."
                                            << "Too many tool calls.\nTotal charged $0.02.";
        // The break goes before the total and not before the pending sentence: both belong to one
        // summary and stay on one line.
        QTest::newRow("total still pending")
            << "Limit reached. Total charged $0.02. Billing confirmation pending; see Activity."
            << "Limit reached.\nTotal charged $0.02. Billing confirmation pending; see Activity.";
        QTest::newRow("no billing record") << "Timed out. Billing confirmation not received; see Activity."
                                           << "Timed out.\nBilling confirmation not received; see Activity.";
        QTest::newRow("charge unconfirmed") << "Timed out. Charge confirmation not received; see Activity."
                                            << "Timed out.\nCharge confirmation not received; see Activity.";
        QTest::newRow("usage pending") << "Timed out. Usage pending; not charged unless confirmed"
                                       << "Timed out.\nUsage pending; not charged unless confirmed";
        // "No charge." opens the summary here, so the sentence about the reservation stays with
        // it.
        QTest::newRow("reservation released") << "Refused. No charge. Credit reservation released."
                                              << "Refused.\nNo charge. Credit reservation released.";
        // The service's own sentence may name a charge: only the last summary is the turn's.
        QTest::newRow("sentence names a charge") << "Charged $9 too much Charged $0.01"
                                                 << "Charged $9 too much\nCharged $0.01";
        QTest::newRow("no summary") << "The service broke" << "The service broke";
        // With no sentence in front of it the summary gets no line break, so the notice does not
        // open with an empty line.
        QTest::newRow("summary alone") << "Charged $0.01" << "Charged $0.01";
    }
    void failureNoticeSetsTheChargeApart()
    {
        QFETCH(QString, message);
        QFETCH(QString, notice);
        SavedConversation record = conversation(0);
        Reply answer = reply("", Reply::State::error);
        // There is no error code here, while notices() sets one; the notice is built from the
        // message in both cases.
        answer.error = SavedConversation::ReplyError{std::nullopt, message.toStdString()};
        record.turns.push_back(Turn("q", {answer}));
        TranscriptModel model;
        model.watch(&record);
        QCOMPARE(roleAt(model, 1, TranscriptModel::NoticeRole).toString(), notice);
    }

    void copyMarks()
    {
        using std::chrono::milliseconds;
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The test and the model share this clock, so a mark's time runs only when the test
        // advances it and the exact millisecond can be checked.
        auto clock = std::make_shared<test::ManualClock>();
        model.setTimer(clock);
        model.setCopyFeedbackDuration(300);
        SavedConversation record = conversation(0);
        record.turns.push_back(Turn("see the file", {reply("")},
                                    std::vector<AttachmentSnapshot>{{Uuid::random(), "notes.txt", "private notes"}}));
        model.watch(&record);
        QCOMPARE(roleAt(model, 0, TranscriptModel::AttachmentsRole).toList().size(), 1);

        // The user's text without its files.
        model.copyMessage(0);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("see the file"));
        QVERIFY(roleAt(model, 0, TranscriptModel::CopiedRole).toBool());
        // An empty answer copies nothing and marks nothing.
        model.copyMessage(1);
        // The clipboard still holds the question, so an empty answer does not overwrite what was
        // copied before.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("see the file"));
        QVERIFY(!roleAt(model, 1, TranscriptModel::CopiedRole).toBool());

        // A second copy restarts the time: the mark ends 300 ms after it, not after the first.
        clock->advance(milliseconds(200));
        model.copyMessage(0);
        // Now 499 ms after the first copy and 299 after the second. Had the second copy not
        // restarted the time, the mark would have gone at 300 ms, which is 100 ms after the second
        // copy.
        clock->advance(milliseconds(299));
        // Delivers events already queued, so a mark ended too early would show up in the next
        // check and not stay hidden in the queue.
        QCoreApplication::sendPostedEvents();
        QVERIFY(roleAt(model, 0, TranscriptModel::CopiedRole).toBool());
        clock->advance(milliseconds(1));
        QTRY_VERIFY(!roleAt(model, 0, TranscriptModel::CopiedRole).toBool());
        // Nothing is left waiting on the clock, including the wait that the second copy replaced.
        QCOMPARE(clock->sleeperCount(), 0u);

        // Another conversation clears every mark at once.
        model.copyMessage(0);
        SavedConversation other = conversation(1);
        // No time passes here, so the mark must go because of the switch. Row 0 now belongs to
        // another message, and a mark kept by row would appear on it.
        model.watch(&other);
        QVERIFY(!roleAt(model, 0, TranscriptModel::CopiedRole).toBool());
    }

    void editing()
    {
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SavedConversation record = conversation(3);
        model.watch(&record);
        model.beginEdit(1); // an answer: not editable
        QCOMPARE(model.editTurn(), QString());
        model.beginEdit(2);
        // The editor is known by its turn's id, not by its row: row 2 is the question of turn 1.
        QCOMPARE(model.editTurn(), QString::fromStdString(record.turns[1].id.toString()));
        QCOMPARE(model.editText(), QStringLiteral("question 1"));
        QVERIFY(roleAt(model, 2, TranscriptModel::EditingRole).toBool());
        // Turn 2 comes after turn 1, so sending this edit would replace it. For row 4, the last
        // turn's question, the answer below is false.
        QVERIFY(model.editReplacesLaterTurns());
        // Another editor closes the first, its text replaced.
        model.setEditText(QStringLiteral("changed"));
        model.beginEdit(4);
        QVERIFY(!roleAt(model, 2, TranscriptModel::EditingRole).toBool());
        QCOMPARE(model.editText(), QStringLiteral("question 2"));
        QVERIFY(!model.editReplacesLaterTurns());
        // Blank text is not sent.
        model.setEditText(QStringLiteral("  \n"));
        QVERIFY(!model.submitEdit());
        // A refused submit leaves the editor open, so the user does not lose their place.
        QVERIFY(!model.editTurn().isEmpty());
        // The edited turn going away closes the editor.
        record.turns.pop_back();
        model.conversationChanged();
        // Turn 2, the one being edited, was the record's last, so removing the last turn takes the
        // editor with it.
        QCOMPARE(model.editTurn(), QString());
    }

    // The follow rule: only the user's movements switch it, by where they leave the view.
    void follower_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("scrolls");

        QTest::newRow("growth while following") << QStringList{"content", "content"} << true << 2;
        // The number is how far the user's movement left the view from the end. At 41 following
        // stops and new content asks for no scroll; at 40, the next case, it goes on, so the limit
        // includes 40.
        QTest::newRow("user leaves the end") << QStringList{"moved 41", "content"} << false << 0;
        QTest::newRow("user near the end") << QStringList{"moved 40", "content"} << true << 1;
        // Coming back within the limit switches following on but does not scroll by itself. The
        // single request comes from the content after it.
        QTest::newRow("user back to the end") << QStringList{"moved 300", "moved 12", "content"} << true << 1;
        QTest::newRow("a new turn") << QStringList{"moved 300", "turns"} << true << 1;
        QTest::newRow("another chat") << QStringList{"moved 300", "replaced"} << true << 1;
        QTest::newRow("the button") << QStringList{"moved 300", "button"} << true << 1;
        // Showing the view asks for one scroll to the end even though following is off, and leaves
        // it off.
        QTest::newRow("first shown keeps the choice") << QStringList{"moved 300", "shown"} << false << 1;
        // While the user holds the view, neither growth nor a new turn asks for a scroll, yet
        // following stays on.
        QTest::newRow("no scroll under the pointer") << QStringList{"holding", "content", "turns"} << true << 0;
    }

    void follower()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, follow);
        QFETCH(int, scrolls);
        TranscriptFollower follower;
        QSignalSpy requests(&follower, &TranscriptFollower::scrollToEnd);
        for (const QString& event : events) {
            // Cuts the six characters of "moved " and reads the rest as the distance. A new event
            // name needs its own branch in this chain; without one it is skipped and no failure is
            // reported.
            if (event.startsWith(QLatin1String("moved ")))
                follower.userMoved(event.mid(6).toDouble());
            else if (event == QLatin1String("content"))
                follower.contentChanged();
            else if (event == QLatin1String("turns"))
                follower.turnsChanged();
            else if (event == QLatin1String("replaced"))
                follower.conversationReplaced();
            else if (event == QLatin1String("button"))
                follower.returnToEnd();
            else if (event == QLatin1String("shown"))
                follower.shown();
            else if (event == QLatin1String("holding"))
                follower.setUserMoving(true);
        }
        QCOMPARE(follower.follow(), follow);
        QCOMPARE(int(requests.size()), scrolls);
    }
};

// The clipboard and the waits for a frame need a GUI application with an event loop, which this
// macro sets up. The moc include must follow because the class with Q_OBJECT is defined in a
// source file.
QTEST_MAIN(TestTranscriptModel)
#include "tst_TranscriptModel.moc"
