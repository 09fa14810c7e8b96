/*
 * Pins the exact sentence given for each listed error code, and checks that errors compare by
 * their code. The sentences are read both from the error itself and through the general Error
 * wrapper.
 */
#include "QuillmereKit/Support/Error.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <QtTest>

using namespace qm;
using Code = HarnessError::Code;

class TestHarnessError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sentences_data()
    {
        // The enum is the column type, so Qt's metatype system must know it, and QFETCH must ask
        // for that same type.
        QTest::addColumn<Code>("code");
        QTest::addColumn<QString>("sentence");
        // The sentences are compared whole, so any change of wording or punctuation in a
        // description needs the same change in its row. A newly added code is not covered until it
        // gets a row here.
        QTest::addRow("invalidArguments") << Code::invalidArguments << "The tool call is invalid.";
        QTest::addRow("accessDenied") << Code::accessDenied << "Local access was denied or revoked.";
        QTest::addRow("staleWorkspace") << Code::staleWorkspace << "The workspace changed. Select it again.";
        QTest::addRow("staleFile") << Code::staleFile << "The file changed. Read and approve a new edit.";
        QTest::addRow("unsafePath") << Code::unsafePath << "This path is outside the permitted workspace or is protected.";
        QTest::addRow("unsupportedModel") << Code::unsupportedModel << "Start a new text conversation to use a model without tool support.";
        QTest::addRow("shellDisabled") << Code::shellDisabled << "Commands are disabled pending sandbox and descendant-cleanup verification on supported Linux releases.";
        QTest::addRow("limit") << Code::limit << "The turn reached its limit. Remove context, use an excerpt, or start a new chat.";
        QTest::addRow("billingPending") << Code::billingPending << "Billing confirmation is pending. Check Activity before explicitly continuing.";
        QTest::addRow("interruptedMutation") << Code::interruptedMutation << "An edit was interrupted. Inspect the file before retrying; its outcome is uncertain.";
    }
    void sentences()
    {
        QFETCH(Code, code);
        QFETCH(QString, sentence);
        QCOMPARE(QString::fromStdString(HarnessError(code).description()), sentence);
        // Wrapping must pass the description through unchanged, without a prefix or a generic
        // text.
        QCOMPARE(QString::fromStdString(Error(HarnessError(code)).description()), sentence);
    }

    void equalityByCase()
    {
        QVERIFY(HarnessError(Code::limit) == HarnessError(Code::limit));
        // Two errors with different codes must differ, so equality cannot rest on the type alone.
        QVERIFY(!(HarnessError(Code::limit) == HarnessError(Code::billingPending)));
    }
};

QTEST_GUILESS_MAIN(TestHarnessError)
#include "tst_HarnessError.moc"
