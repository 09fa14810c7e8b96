/*
 * Tests running a shell command and the JSON text that reports it. Real commands are run, and the
 * result is decoded to check output cleaning, exit status, size limits, the deadline and
 * cancellation. Each command gets a scratch folder below TMPDIR, so the class points TMPDIR at a
 * folder of its own and checks after each test that nothing is left there.
 */
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/ShellCommand.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <thread>

using namespace qm;

namespace {

struct Decoded {
    std::string output;
    std::int64_t exitStatus = 0;
    bool truncated = false;
    bool timedOut = false;
    bool untrusted = false;
};

// Any other shape ends the whole test program. The key order is part of the check: parsing has to
// preserve it, since sorted keys would put "exit_status" first.
Decoded decode(const std::string& text)
{
    const auto json = parseJson(text);
    if (!json)
        qFatal("the shell result is not JSON");
    std::vector<std::string> keys;
    for (const auto& [key, value] : json->items())
        keys.push_back(key);
    if (keys != std::vector<std::string>{"output", "exit_status", "truncated", "timed_out", "untrusted"})
        qFatal("the shell result's keys are not in their order");
    return Decoded{(*json)["output"], (*json)["exit_status"], (*json)["truncated"], (*json)["timed_out"],
                   (*json)["untrusted"]};
}

// An error of another type gives invalidArguments, a code that no test here expects, so the
// comparison then fails.
HarnessError::Code harnessCode(const Error& error)
{
    const auto* harness = error.as<HarnessError>();
    return harness ? harness->code : HarnessError::Code::invalidArguments;
}

} // namespace

class TestShellCommand : public QObject {
    Q_OBJECT
    QTemporaryDir m_temporary;
    QByteArray m_previousTemporary;

    // Hidden entries must be listed because scratch folder names start with a dot; without them
    // the check for leftovers would pass unseen.
    QStringList scratchFolders() const
    {
        return QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    // Scratch folders are made in the temporary folder, which the tests watch.
    void initTestCase()
    {
        QVERIFY(m_temporary.isValid());
        // Kept for restoring at the end, and for the test that needs a folder outside the watched
        // one.
        m_previousTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_temporary.path().toUtf8());
    }
    void cleanupTestCase() { qputenv("TMPDIR", m_previousTemporary); }
    // Runs after each test and each data row. A test that leaves a folder behind on purpose must
    // therefore remove it itself.
    void cleanup() { QCOMPARE(scratchFolders(), QStringList()); }

    void results_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<bool>("interrupted");
        QTest::addRow("one line") << "echo hello" << "hello\n" << 0 << false;
        QTest::addRow("exit code") << "echo out; exit 3" << "out\n" << 3 << false;
        // A shell ended by signal 15 reports 128 + 15 = 143 and counts as interrupted, unlike the
        // plain exit code 3 above.
        QTest::addRow("ended by a signal") << "kill -TERM $$" << "" << 143 << true;
        // The byte 377 is not valid UTF-8 and becomes U+FFFD, the colour sequences vanish, "\r\n"
        // becomes "\n", and the last three octal bytes, the direction override U+202E, are
        // dropped.
        QTest::addRow("invalid bytes and escape sequences")
            << "printf '\\377a\\033[31mred\\033[0m\\r\\n\\342\\200\\256x'" << QString::fromUtf8("\uFFFDared\nx") << 0 << false;
        QTest::addRow("slashes and quotes") << "printf '/a/\"b\"'" << "/a/\"b\"" << 0 << false;
        // The command prints the folder's mode, its number of entries, and the first 12 characters
        // of its name, which leaves out the part that varies.
        QTest::addRow("scratch folder is private and empty")
            << "cd \"$TMPDIR\" && stat -c %a . && ls -A | wc -l && basename \"$PWD\" | cut -c1-12"
            << "700\n0\n.qm-scratch-\n" << 0 << false;
    }
    void results()
    {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(int, exitStatus);
        QFETCH(bool, interrupted);
        ShellCommand shell;
        const auto outcome = shell.runOutcome(command.toStdString(), "/");
        // The error is read only when there is one, since the message argument may be evaluated on
        // success too.
        QVERIFY2(outcome.ok(), outcome.ok() ? "" : outcome.error().description().c_str());
        const Decoded result = decode(outcome->text);
        QCOMPARE(QString::fromStdString(result.output), output);
        QCOMPARE(result.exitStatus, exitStatus);
        QCOMPARE(result.truncated, false);
        QCOMPARE(result.timedOut, false);
        QCOMPARE(result.untrusted, true);
        QCOMPARE(outcome->interrupted, interrupted);
    }

    void exactEncoding()
    {
        ShellCommand shell;
        const auto outcome = shell.runOutcome("echo a/b", "/");
        // Compares the raw text, so spacing, key order and the escaped slash "\/" are fixed as
        // well.
        QCOMPARE(outcome->text,
                 std::string(R"({"output":"a\/b\n","exit_status":0,"truncated":false,"timed_out":false,"untrusted":true})"));
    }

    void outputPastTheCapture()
    {
        ShellCommand shell;
        // More is written than the capture holds, and the sleep would keep the shell alive for
        // another 30 seconds. Status 137 is 128 + 9: the command is killed once the capture is
        // full.
        const auto outcome = shell.runOutcome("head -c 100000 /dev/zero | tr '\\0' x; sleep 30", "/");
        const Decoded result = decode(outcome->text);
        QCOMPARE(result.output, std::string(ShellCommand::captureBytes, 'x') + std::string(ShellCommand::truncationNote));
        QVERIFY(result.truncated);
        QCOMPARE(result.exitStatus, 137);
        QVERIFY(outcome->interrupted);
        QVERIFY(outcome->text.size() <= ShellCommand::maxResultBytes);
    }

    // Each "/" is written as two bytes, so 20,000 of them do not fit 32 KiB: the output is halved.
    void resultHalvedUntilItFits()
    {
        ShellCommand shell;
        const auto outcome = shell.runOutcome("head -c 20000 /dev/zero | tr '\\0' /", "/");
        QVERIFY(outcome->text.size() <= ShellCommand::maxResultBytes);
        const Decoded result = decode(outcome->text);
        // 20'000 slashes need 40'000 bytes in JSON, more than 32'768; after one halving, 10'000
        // slashes need 20'000 and fit beside the note.
        QCOMPARE(result.output, std::string(10'000, '/') + std::string(ShellCommand::truncationNote));
        QVERIFY(result.truncated);
        QCOMPARE(result.exitStatus, 0);
        // The command itself ended normally with status 0, yet a result shortened this way is also
        // marked as interrupted.
        QVERIFY(outcome->interrupted);
    }

    // A combining accent stays with its letter when the output is halved.
    void halvingKeepsWholeCharacters()
    {
        // In the command below "%.0s" prints nothing but uses up one argument, so printf repeats
        // its text for each of the 8 numbers: 600 * 8 = 4'800 units.
        ShellCommand shell;
        // 4,800 times "e", a combining acute accent and two slashes: 24,000 bytes, 33,600 in JSON.
        const auto outcome = shell.runOutcome(
            "i=0; while [ $i -lt 600 ]; do printf 'e\\314\\201//%.0s' 1 2 3 4 5 6 7 8; i=$((i+1)); done", "/");
        QVERIFY(outcome->text.size() <= ShellCommand::maxResultBytes);
        const Decoded result = decode(outcome->text);
        QVERIFY(result.truncated);
        std::string kept;
        // Half of 4'800 units is 2'400, or 12'000 bytes at 5 bytes each, with no accent parted
        // from its "e".
        for (int i = 0; i < 2'400; ++i)
            kept += "e\xCC\x81//";
        QCOMPARE(result.output, kept + std::string(ShellCommand::truncationNote));
    }

    void pastTheDeadline()
    {
        ShellCommand shell;
        // The deadline is one second against a 30-second sleep. Output written before it is kept,
        // and the deadline note follows instead of the truncation note.
        const auto outcome = shell.runOutcome("echo begin; sleep 30", "/", 1'000);
        const Decoded result = decode(outcome->text);
        QCOMPARE(result.output, "begin\n" + std::string(ShellCommand::deadlineNote));
        QVERIFY(result.timedOut);
        QVERIFY(!result.truncated);
        QCOMPARE(result.exitStatus, 137);
        QVERIFY(outcome->interrupted);
    }

    // Whatever the command leaves in its scratch folder goes, and nothing outside it is touched.
    void scratchFolderRemovedWithoutFollowingLinks()
    {
        // Outside the watched temporary folder.
        const QString base = m_previousTemporary.isEmpty() ? QStringLiteral("/tmp") : QString::fromUtf8(m_previousTemporary);
        QTemporaryDir outside(base + "/quillmere-outside-XXXXXX");
        QFile kept(outside.filePath("kept.txt"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("keep");
        kept.close();
        const std::string target = outside.path().toStdString();
        ShellCommand shell;
        // One link sits at the top and one inside a subfolder, so both levels could lead outside.
        // Mode 000 hides the contents of "locked" and mode 500 forbids removing entries from "a",
        // so the removal has to change permissions on its way.
        const auto outcome = shell.runOutcome(
            "cd \"$TMPDIR\" && mkdir -p a/b/c && echo x > a/b/c/f && ln -s '" + target + "' link && ln -s '" + target
                + "' a/inner && mkdir locked && touch locked/f && chmod 000 locked && chmod 500 a && echo done",
            "/");
        QCOMPARE(decode(outcome->text).output, std::string("done\n"));
        QVERIFY(QFile::exists(outside.filePath("kept.txt")));
        QCOMPARE(scratchFolders(), QStringList());
    }

    void scratchFolderLeftBehindStillReportsTheRun()
    {
        ShellCommand shell;
        // Deeper than the removal goes.
        const auto outcome = shell.runOutcome("cd \"$TMPDIR\" && i=0; while [ $i -lt 140 ]; do mkdir d && cd d; i=$((i+1)); done; echo deep", "/");
        // Failing to remove the folder does not turn a finished command into an error; its output
        // is still reported.
        QVERIFY2(outcome.ok(), outcome.ok() ? "" : outcome.error().description().c_str());
        QCOMPARE(decode(outcome->text).output, std::string("deep\n"));
        const QStringList left = scratchFolders();
        QCOMPARE(left.size(), 1);
        // Removed here, or the check after this test would fail on it.
        QVERIFY(QDir(m_temporary.filePath(left.front())).removeRecursively());
    }

    void refusals()
    {
        {
            ShellCommand shell;
            shell.cancel();
            const auto outcome = shell.runOutcome("echo never", "/");
            QVERIFY(!outcome.ok());
            QCOMPARE(harnessCode(outcome.error()), HarnessError::Code::accessDenied);
        }
        {
            ShellCommand shell;
            const auto outcome = shell.runOutcome("echo never", "/nonexistent/folder");
            QCOMPARE(harnessCode(outcome.error()), HarnessError::Code::accessDenied);
        }
        {
            ShellCommand shell;
            // The explicit length of 15 keeps the null byte and what follows. Without it the
            // string would end at "echo a" and be a valid command.
            const auto outcome = shell.runOutcome(std::string("echo a\0; echo b", 15), "/");
            QCOMPARE(harnessCode(outcome.error()), HarnessError::Code::accessDenied);
        }
        {
            qputenv("TMPDIR", "/nonexistent/temporary");
            ShellCommand shell;
            const auto outcome = shell.runOutcome("echo never", "/");
            // TMPDIR is put back before the checks, because a failing check returns from the test
            // at once.
            qputenv("TMPDIR", m_temporary.path().toUtf8());
            QVERIFY(!outcome.ok());
            // Failing to create the scratch folder is a workspace error, unlike the access
            // refusals above.
            QVERIFY(outcome.error().is<WorkspaceError>());
        }
    }

    void cancelledThroughTheCallsCancellation()
    {
        auto shell = std::make_shared<ShellCommand>();
        auto cancellation = std::make_shared<OperationCancellation>();
        cancellation->attach(shell);
        // Starts as an error, so success at the end shows that the worker stored a result.
        Result<ShellOutcome> outcome = HarnessError{HarnessError::Code::limit};
        // The run blocks its thread until the command ends, so it needs a thread of its own while
        // this one watches the folder and cancels.
        std::thread worker([&] { outcome = shell->runOutcome("touch \"$TMPDIR/started\"; sleep 30", "/"); });
        // Cancel once the command runs: it has marked its scratch folder. The folder alone is made
        // before the command starts, and a call cancelled then never runs it.
        QTRY_VERIFY_WITH_TIMEOUT(scratchFolders().size() == 1
                                     && QFile::exists(m_temporary.filePath(scratchFolders().constFirst() + "/started")),
                                 20'000);
        cancellation->cancel();
        // The worker writes the outcome without a lock, so it may be read only after the join.
        worker.join();
        QVERIFY(outcome.ok());
        const Decoded result = decode(outcome->text);
        QCOMPARE(result.exitStatus, 137);
        QVERIFY(outcome->interrupted);
    }

    void attachedAfterCancellationNeverStarts()
    {
        auto shell = std::make_shared<ShellCommand>();
        auto cancellation = std::make_shared<OperationCancellation>();
        // Here cancellation comes before the command is attached, so attaching has to pass the
        // earlier cancellation on.
        cancellation->cancel();
        cancellation->attach(shell);
        const auto outcome = shell->runOutcome("echo never", "/");
        QCOMPARE(harnessCode(outcome.error()), HarnessError::Code::accessDenied);
    }
};

QTEST_GUILESS_MAIN(TestShellCommand)
#include "tst_ShellCommand.moc"
