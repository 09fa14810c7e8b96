/*
 * Pins the exact sentences that scheduler and task runner errors give, and what makes two errors
 * equal. Each data function pairs an error kind with its sentence; the test function that shares
 * its name builds the error, converts it to the general Error and compares the description, so a
 * changed word fails one named row. The last test covers equality, and the validation error, which
 * carries its own text.
 */
#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Support/Error.h"

#include <QtTest>

using namespace qm;

class TestSchedulingErrors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before schedulerSentences and then runs that test once per row. The rows
    // are listed by hand, so a new kind goes unchecked until it gets one here.
    void schedulerSentences_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("notStarted") << int(SchedulerError::notStarted) << "The scheduler has not started.";
        QTest::addRow("stopped") << int(SchedulerError::stopped) << "The scheduler has stopped.";
        QTest::addRow("taskNotFound") << int(SchedulerError::taskNotFound) << "This scheduled task no longer exists.";
        QTest::addRow("storageUnavailable") << int(SchedulerError::storageUnavailable)
                                            << "Scheduling paused because its files could not be saved.";
        QTest::addRow("projectContextUnavailable")
            << int(SchedulerError::projectContextUnavailable)
            << "Project context is unavailable. Select the project again before running this task.";
    }
    void schedulerSentences()
    {
        // The kind crosses the table as an int and is cast back below, so a row here must use a
        // SchedulerError enumerator; the same number taken from TaskRunnerError would select an
        // unrelated error.
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        // Converting first means the text is checked as code that holds only the general type
        // receives it.
        const Error error = SchedulerError{SchedulerError::Kind(kind)};
        QCOMPARE(QString::fromStdString(error.description()), sentence);
    }

    void runnerSentences_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("zeroRetention") << int(TaskRunnerError::zeroRetention)
                                       << "Saving is off while Zero Data Retention is on.";
        QTest::addRow("signedOut") << int(TaskRunnerError::signedOut) << "Sign in to run this task.";
        QTest::addRow("insufficientCredits") << int(TaskRunnerError::insufficientCredits)
                                             << "Add credits to run this task.";
        QTest::addRow("modelUnavailable") << int(TaskRunnerError::modelUnavailable)
                                          << "This task's model is unavailable. Choose an available model.";
        QTest::addRow("agentUnavailable") << int(TaskRunnerError::agentUnavailable)
                                          << "This task's agent no longer exists. Choose an agent.";
        // The two adjacent literals join into one sentence, so the space that ends the first is
        // part of the expected text.
        QTest::addRow("saveFailed") << int(TaskRunnerError::saveFailed)
                                    << "The response finished, but its result chat could not be saved. This run may "
                                       "still have used credits.";
        QTest::addRow("rateLimited") << int(TaskRunnerError::rateLimited)
                                     << "Too many requests. Wait before running this task again.";
        QTest::addRow("offline") << int(TaskRunnerError::offline)
                                 << "Quillmere could not be reached. Check your connection before running this task again.";
        QTest::addRow("failed") << int(TaskRunnerError::failed) << "The task could not finish. Try running it again.";
    }
    void runnerSentences()
    {
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        const Error error = TaskRunnerError{TaskRunnerError::Kind(kind)};
        QCOMPARE(QString::fromStdString(error.description()), sentence);
    }

    void equalityIsByCase()
    {
        QVERIFY(SchedulerError{SchedulerError::stopped} == SchedulerError{SchedulerError::stopped});
        QVERIFY(SchedulerError{SchedulerError::stopped} != SchedulerError{SchedulerError::notStarted});
        QVERIFY(TaskRunnerError{TaskRunnerError::offline} != TaskRunnerError{TaskRunnerError::failed});
        using F = EditorValidationError::Field;
        QVERIFY(EditorValidationError(F::name, "Enter a name.") == EditorValidationError(F::name, "Enter a name."));
        // The message is the same and only the field differs, which shows that the field takes
        // part in the comparison.
        QVERIFY(EditorValidationError(F::name, "Enter a name.") != EditorValidationError(F::prompt, "Enter a name."));
        // The description is the message unchanged, with no field name added to it.
        const Error wrapped = EditorValidationError(F::model, "Choose an available model.");
        QCOMPARE(wrapped.description(), std::string("Choose an available model."));
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The moc include below
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSchedulingErrors)
#include "tst_SchedulingErrors.moc"
