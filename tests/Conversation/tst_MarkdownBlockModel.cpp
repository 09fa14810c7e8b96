/*
 * Drives a MarkdownBlockModel with Markdown text and checks the rows it yields, one per block, and
 * the signals it emits on the way. Each test builds its own model, feeds it through setText or
 * appendText and reads blocks back through the model's roles. The first three tests also attach a
 * model tester and signal spies, so they check how rows change as well as where they end up. The
 * last two look only at the finished content of a single list or table row.
 */
#include "Quillmere/Conversation/MarkdownBlockModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Lists the block kinds in row order, so one comparison checks both the number of blocks and their
// sequence; a model without rows gives an empty list.
QStringList kinds(const MarkdownBlockModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row).data(MarkdownBlockModel::KindRole).toString();
    return out;
}

} // namespace

class TestMarkdownBlockModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamingTouchesOnlyChangedRows();
    void kindChangeReplacesTheRow();
    void replacedTextIsReadAgain();
    void markers_data();
    void markers();
    void tableRowsFitTheHeader();
};

void TestMarkdownBlockModel::streamingTouchesOnlyChangedRows()
{
    MarkdownBlockModel model;
    // Listens to the model's signals for the whole test and turns any inconsistency between them
    // and the rows into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.appendText(QStringLiteral("# Title\n\nFirst paragraph.\n\n```cpp\nint a;\n"));
    QCOMPARE(kinds(model), (QStringList{QStringLiteral("heading"), QStringLiteral("paragraph"), QStringLiteral("code")}));
    // Drops what the setup emitted, so that the counts below belong to one token each.
    changes.clear();

    // Tokens into the open code block change its text and nothing else.
    const QStringList tokens = {QStringLiteral("int"), QStringLiteral(" b"), QStringLiteral(";\n"), QStringLiteral("re"), QStringLiteral("turn")};
    for (const QString& token : tokens) {
        model.appendText(token);
        QCOMPARE(changes.size(), 1);
        // Taking the signal out empties the spy again, which lets the next token expect a count of
        // 1.
        const auto arguments = changes.takeFirst();
        QCOMPARE(arguments.at(0).toModelIndex().row(), 2);
        QCOMPARE(arguments.at(1).toModelIndex().row(), 2);
        // The role list must match exactly: an empty one would mean that every role may have
        // changed.
        QCOMPARE(arguments.at(2).value<QList<int>>(), QList<int>{MarkdownBlockModel::TextRole});
    }
    QCOMPARE(model.index(2).data(MarkdownBlockModel::TextRole).toString(), QStringLiteral("int a;\nint b;\nreturn"));

    // The closing fence leaves the text as it was; the next paragraph is a new row.
    model.appendText(QStringLiteral("\n```\nAfter"));
    QCOMPARE(kinds(model), (QStringList{QStringLiteral("heading"), QStringLiteral("paragraph"), QStringLiteral("code"),
                                        QStringLiteral("paragraph")}));
    changes.clear();
    model.appendText(QStringLiteral(" the code."));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 3);
    // A line with a pipe looks ahead for a table, so it is read again with the next one; it did not change.
    model.appendText(QStringLiteral("\n\na | b\n# T"));
    changes.clear();
    model.appendText(QStringLiteral("itle"));
    QCOMPARE(changes.size(), 1);
    // The pipe line is row 4 and the heading row 5, so a signal for row 4 here would mean that the
    // unchanged paragraph was reported too.
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 5);
    QCOMPARE(model.index(5).data(MarkdownBlockModel::TextRole).toString(), QStringLiteral("Title"));
    // Covers every append since the start: all of them must be reported as row changes, never as a
    // reset.
    QCOMPARE(resets.size(), 0);
    // text() gives back the whole source, with the fences and "#" that TextRole leaves out.
    QCOMPARE(model.text(), QStringLiteral("# Title\n\nFirst paragraph.\n\n```cpp\nint a;\nint b;\nreturn\n```\nAfter the code.\n\na | b\n# Title"));
}

void TestMarkdownBlockModel::kindChangeReplacesTheRow()
{
    MarkdownBlockModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setText(QStringLiteral("Intro\n-"));
    QCOMPARE(kinds(model), QStringList{QStringLiteral("paragraph")});
    // The spies start after the first setText, so the insertion of "Intro" is not counted.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // "-" continued the paragraph; "- x" is a list item, so the paragraph shrinks and a list follows.
    model.setText(QStringLiteral("Intro\n- x"));
    QCOMPARE(kinds(model), (QStringList{QStringLiteral("paragraph"), QStringLiteral("list")}));
    // The paragraph keeps its row although setText was given a whole new text; only the list is
    // inserted.
    QCOMPARE(removed.size(), 0);
    QCOMPARE(inserted.size(), 1);
    // A line that turns the only row into another kind replaces that row.
    model.setText(QStringLiteral("--"));
    // "--" and "-" join into "---", which is a rule.
    model.appendText(QStringLiteral("-"));
    QCOMPARE(kinds(model), QStringList{QStringLiteral("rule")});
}

void TestMarkdownBlockModel::replacedTextIsReadAgain()
{
    MarkdownBlockModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy textChanges(&model, &MarkdownBlockModel::textChanged);
    model.setText(QStringLiteral("> quote\n\n1. one\n2. two"));
    QCOMPARE(kinds(model), (QStringList{QStringLiteral("quote"), QStringLiteral("list")}));
    // A regenerated reply: the old blocks go, the new ones come.
    model.setText(QStringLiteral("Fresh"));
    QCOMPARE(kinds(model), QStringList{QStringLiteral("paragraph")});
    QCOMPARE(model.index(0).data(MarkdownBlockModel::TextRole).toString(), QStringLiteral("Fresh"));
    model.setText(QString());
    QCOMPARE(model.rowCount(), 0);
    // One signal for each of the three setText calls so far; setting the same empty text again
    // below must add none.
    QCOMPARE(textChanges.size(), 3);
    model.setText(QString());
    QCOMPARE(textChanges.size(), 3);
}

void TestMarkdownBlockModel::markers_data()
{
    // Column names and types must match the QFETCH calls in markers().
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("markers");
    // Three different bullet signs still make one list, since markers() expects a single row.
    QTest::addRow("bullets") << QStringLiteral("- a\n* b\n+ c") << QStringList{QStringLiteral("\u2022"), QStringLiteral("\u2022"), QStringLiteral("\u2022")};
    QTest::addRow("from zero") << QStringLiteral("0. a\n0. b") << QStringList{QStringLiteral("0."), QStringLiteral("1.")};
    QTest::addRow("later numbers ignored") << QStringLiteral("7. a\n1. b\n1. c")
                                           << QStringList{QStringLiteral("7."), QStringLiteral("8."), QStringLiteral("9.")};
    // A number formatted with group separators would come out as "123,456." in some locales.
    QTest::addRow("no grouping") << QStringLiteral("123456. a") << QStringList{QStringLiteral("123456.")};
    // The first number is the largest a signed 64-bit integer holds, so counting on to the second
    // item must not overflow.
    QTest::addRow("past the largest number") << QStringLiteral("9223372036854775807. a\n1. b")
                                             << QStringList{QStringLiteral("9223372036854775807."), QStringLiteral("9223372036854775808.")};
}

void TestMarkdownBlockModel::markers()
{
    QFETCH(QString, text);
    QFETCH(QStringList, markers);
    MarkdownBlockModel model;
    model.setText(text);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0).data(MarkdownBlockModel::MarkersRole).toStringList(), markers);
}

void TestMarkdownBlockModel::tableRowsFitTheHeader()
{
    MarkdownBlockModel model;
    model.setText(QStringLiteral("| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n| x | `y` |"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0).data(MarkdownBlockModel::HeadersRole).toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    const QVariantList rows = model.index(0).data(MarkdownBlockModel::RowsRole).toList();
    // QCOMPARE leaves the function on failure, so the indexing below runs only when three rows
    // exist.
    QCOMPARE(rows.size(), 3);
    // The header sets the width at two cells: "| 1 |" is filled up with an empty one, and "| 1 | 2
    // | 3 |" loses its third.
    QCOMPARE(rows[0].toStringList(), (QStringList{QStringLiteral("1"), QString()}));
    QCOMPARE(rows[1].toStringList(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    // Backticks stay in the cell text; the model does not resolve inline markup here.
    QCOMPARE(rows[2].toStringList(), (QStringList{QStringLiteral("x"), QStringLiteral("`y`")}));
}

// Runs without a GUI application, as nothing here draws. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMarkdownBlockModel)
#include "tst_MarkdownBlockModel.moc"
