// The keyed list model takes each new list as the row changes that lead to it: the exact removes,
// moves, inserts and changed rows, under the item model tester, and a reset only for a whole reload.
#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Support/Uuid.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QTest>

#include <string>
#include <vector>

namespace {

struct Item {
    qm::Uuid id;
    std::string text;
    bool operator==(const Item&) const = default;
};

class ItemList : public qm::ui::KeyedListModel<Item> {
public:
    enum Role { TextRole = Qt::UserRole + 1 };
    QHash<int, QByteArray> roleNames() const override { return {{TextRole, "text"}}; }

protected:
    QVariant roleData(const Item& item, int role) const override
    {
        return role == TextRole ? QVariant(QString::fromStdString(item.text)) : QVariant();
    }
};

qm::Uuid idFor(int n)
{
    return *qm::Uuid::parse(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')).toStdString());
}

// "a b' c": one item per word; the letter is its id, the whole word its text (a' is a changed a).
std::vector<Item> items(const QString& spec)
{
    std::vector<Item> list;
    for (const QString& word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        list.push_back({idFor(word.at(0).unicode()), word.toStdString()});
    return list;
}

QString texts(const QAbstractItemModel& model)
{
    QStringList words;
    for (int row = 0; row < model.rowCount(); ++row)
        words << model.index(row, 0).data(ItemList::TextRole).toString();
    return words.join(QLatin1Char(' '));
}

// Every structural or data signal the model sends, in order, one word each.
struct SignalLog {
    explicit SignalLog(QAbstractItemModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            words << QStringLiteral("-%1..%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            words << QStringLiteral("+%1..%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                             words << QStringLiteral("%1..%2>%3").arg(first).arg(last).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             words << QStringLiteral("~%1..%2").arg(from.row()).arg(to.row());
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { words << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { words << QStringLiteral("layout"); });
    }
    QString text() const { return words.join(QLatin1Char(' ')); }
    QStringList words;
};

} // namespace

class tst_KeyedListModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void apply_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");
        QTest::addRow("first load") << "" << "a b c" << "+0..2";
        QTest::addRow("cleared") << "a b c" << "" << "-0..2";
        QTest::addRow("unchanged") << "a b c" << "a b c" << "";
        QTest::addRow("one row changed") << "a b c" << "a b' c" << "~1..1";
        QTest::addRow("one row removed") << "a b c" << "a c" << "-1..1";
        QTest::addRow("one row inserted") << "a b c" << "a x b c" << "+1..1";
        QTest::addRow("appended") << "a b" << "a b c d" << "+2..3";
        QTest::addRow("last moves to the top") << "a b c d" << "d a b c" << "3..3>0";
        QTest::addRow("first moves to the end") << "a b c d" << "b c d a" << "0..0>4";
        QTest::addRow("changed and moved to the top") << "a b c d" << "c' a b d" << "2..2>0 ~0..0";
        QTest::addRow("two adjacent removed") << "a b c d" << "a d" << "-1..2";
        QTest::addRow("remove, insert and change")
            << "a b c d e" << "a c' f e" << "-3..3 -1..1 +2..2 ~1..1";
        QTest::addRow("reversed") << "a b c" << "c b a" << "1..1>3 0..0>3";
        QTest::addRow("all replaced") << "a b" << "c d" << "-0..1 +0..1";
        QTest::addRow("repeated id moves as its own row") << "a a b" << "a b a" << "1..1>3";
        QTest::addRow("repeated id inserted after its twin") << "a b" << "a a b" << "+1..1";
        QTest::addRow("the second of a repeated id removed") << "a b a" << "a b" << "-2..2";
    }
    void apply()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        ItemList model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.apply(items(before));
        QCOMPARE(texts(model), before.simplified());
        SignalLog log(model);
        model.apply(items(after));
        QCOMPARE(log.text(), expected);
        QCOMPARE(texts(model), after.simplified());
        QVERIFY(model.rows() == items(after));
    }

    // Random lists over a small alphabet, with repeated ids and changed texts, each taken from the one
    // before: the model always ends on the new list and passes the tester on every step.
    void randomLists()
    {
        QRandomGenerator random(24);
        ItemList model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int round = 0; round < 400; ++round) {
            std::vector<Item> list;
            const int size = random.bounded(12);
            for (int i = 0; i < size; ++i) {
                const int letter = random.bounded(8);
                list.push_back({idFor(letter), std::to_string(letter) + std::string(random.bounded(2), '\'')});
            }
            model.apply(list);
            QVERIFY2(model.rows() == list, qPrintable(QStringLiteral("round %1").arg(round)));
            QCOMPARE(model.rowCount(), size);
        }
    }

    // A new list that would take more steps than the limit is one reset; one a single step short of it
    // is still told row by row.
    void wholeReloadResets()
    {
        std::vector<Item> all;
        for (int i = 0; i < 2 * (ItemList::maxSteps + 1); ++i)
            all.push_back({idFor(i), std::to_string(i)});
        const auto everyOther = [&](int count) {
            std::vector<Item> kept;
            for (int i = 0; i < static_cast<int>(all.size()); ++i)
                if (i % 2 == 0 || i >= 2 * count)
                    kept.push_back(all[static_cast<std::size_t>(i)]);
            return kept;
        };
        for (const auto& [removed, reset] : {std::pair{ItemList::maxSteps, false}, std::pair{ItemList::maxSteps + 1, true}}) {
            ItemList model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.apply(all);
            SignalLog log(model);
            model.apply(everyOther(removed));
            QCOMPARE(log.words.contains(QStringLiteral("reset")), reset);
            QCOMPARE(log.words.size(), reset ? 1 : removed);
            QVERIFY(model.rows() == everyOther(removed));
        }
    }
};

QTEST_GUILESS_MAIN(tst_KeyedListModel)
#include "tst_KeyedListModel.moc"
