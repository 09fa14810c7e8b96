// The sidebar's saved chats by date section, on a clock the test moves: the sections and their order,
// regrouping only when the list or the day changes (or the clock says time or the zone moved), each
// change as row changes rather than a reset, and a model destroyed while it waits for the next day.

#include "Quillmere/Sidebar/SavedChatSectionsModel.h"

#include "common/ManualSchedulerClock.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <date/tz.h>

using namespace qm;
using namespace qm::ui;
using namespace std::chrono_literals;
using qm::test::ManualSchedulerClock;

namespace {

const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }

// A wall-clock time in Berlin.
Instant wall(int y, unsigned m, unsigned d, int hh = 0, int mm = 0)
{
    const date::local_seconds local = date::local_days{date::year{y} / m / d} + std::chrono::hours{hh} + std::chrono::minutes{mm};
    return std::chrono::time_point_cast<Instant::duration>(berlin()->to_sys(local, date::choose::earliest));
}

SavedChatSummary chat(const char* title, Instant updated)
{
    return SavedChatSummary{Uuid::random(), title, updated};
}

// "section: title" for every row, in order.
QStringList rows(const SavedChatSectionsModel& model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        out << index.data(SavedChatSectionsModel::SectionRole).toString() + QStringLiteral(": ")
                   + index.data(SavedChatSectionsModel::TitleRole).toString();
    }
    return out;
}

struct Fixture {
    explicit Fixture(Instant now) : clock(std::make_shared<ManualSchedulerClock>(now, berlin())) {}
    std::shared_ptr<ManualSchedulerClock> clock;
    std::unique_ptr<SavedChatSectionsModel> model = std::make_unique<SavedChatSectionsModel>(clock);
    std::unique_ptr<QAbstractItemModelTester> tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets{model.get(), &QAbstractItemModel::modelReset};
};

} // namespace

class tst_SavedChatSections : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sections in their fixed order, chats in the list's order inside each, no empty section; a
    // chat dated in the future is Today.
    void sectionsInOrder()
    {
        Fixture f(wall(2024, 5, 15, 15));
        f.model->setChats({chat("old", wall(2024, 4, 1)), chat("this morning", wall(2024, 5, 15, 9)),
                           chat("last week", wall(2024, 5, 10)), chat("yesterday", wall(2024, 5, 14, 23)),
                           chat("tomorrow", wall(2024, 5, 16, 9)), chat("older still", wall(2023, 1, 1)),
                           chat("midnight", wall(2024, 5, 15))});
        QCOMPARE(rows(*f.model), (QStringList{"Today: this morning", "Today: tomorrow", "Today: midnight",
                                              "Yesterday: yesterday", "Previous 7 days: last week", "Older: old",
                                              "Older: older still"}));
        QCOMPARE(f.model->roleNames().value(SavedChatSectionsModel::IdRole), QByteArray("identifier"));
        // The first chat of each section carries its header.
        QList<int> starts;
        for (int i = 0; i < f.model->rowCount(); ++i)
            if (f.model->index(i).data(SavedChatSectionsModel::StartsSectionRole).toBool())
                starts << i;
        QCOMPARE(starts, (QList<int>{0, 3, 4, 5}));

        f.model->setChats({});
        QCOMPARE(f.model->rowCount(), 0);
    }

    // Reading the rows works nothing out again, nor does the same list given again; a changed list is
    // one grouping and one row change.
    void groupsOnlyWhenTheListChanges()
    {
        Fixture f(wall(2024, 5, 15, 15));
        const auto a = chat("a", wall(2024, 5, 15, 9));
        const auto b = chat("b", wall(2024, 5, 14, 9));
        f.model->setChats({a, b});
        const int groupings = f.model->groupingCount();
        for (int i = 0; i < 100; ++i)
            (void)rows(*f.model);
        f.model->setChats({a, b});
        QCOMPARE(f.model->groupingCount(), groupings);

        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
        auto renamed = a;
        renamed.title = "a, renamed";
        f.model->setChats({renamed, b});
        QCOMPARE(f.model->groupingCount(), groupings + 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.front().at(0).toModelIndex().row(), 0);
        f.model->setChats({chat("c", wall(2024, 5, 15, 14)), renamed, b});
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(rows(*f.model), (QStringList{"Today: c", "Today: a, renamed", "Yesterday: b"}));
        QCOMPARE(f.resets.size(), 0);
    }

    // At the next midnight the chats move on by one day, as row changes; the model then waits for the
    // midnight after. Nothing is worked out between two midnights.
    void regroupsWhenTheDayChanges()
    {
        Fixture f(wall(2024, 5, 15, 15));
        f.model->setChats({chat("today", wall(2024, 5, 15, 9)), chat("yesterday", wall(2024, 5, 14, 9)),
                           chat("a week ago", wall(2024, 5, 8, 9))});
        QCOMPARE(f.clock->sleepingUntil(), std::optional<Instant>(wall(2024, 5, 16)));
        const int groupings = f.model->groupingCount();

        f.clock->set(wall(2024, 5, 15, 23, 59));
        QTest::qWait(0);
        QCOMPARE(f.model->groupingCount(), groupings);

        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        f.clock->set(wall(2024, 5, 16));
        QTRY_COMPARE(rows(*f.model), (QStringList{"Yesterday: today", "Previous 7 days: yesterday",
                                                  "Older: a week ago"}));
        QCOMPARE(f.model->groupingCount(), groupings + 1);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(f.resets.size(), 0);
        QTRY_COMPARE(f.clock->sleepingUntil(), std::optional<Instant>(wall(2024, 5, 17)));

        // A new chat today takes the header from nobody; the chat that was first in Yesterday keeps it.
        f.model->setChats({chat("new", wall(2024, 5, 16, 9)), chat("today", wall(2024, 5, 15, 9)),
                           chat("yesterday", wall(2024, 5, 14, 9)), chat("a week ago", wall(2024, 5, 8, 9))});
        QCOMPARE(f.model->index(0).data(SavedChatSectionsModel::StartsSectionRole).toBool(), true);
        QCOMPARE(f.model->index(1).data(SavedChatSectionsModel::StartsSectionRole).toBool(), true);
    }

    // A wake from sleep or a set wall clock, and a new zone, are looked at at once.
    void regroupsWhenTheClockMoves()
    {
        Fixture f(wall(2024, 5, 15, 15));
        f.model->setChats({chat("today", wall(2024, 5, 15, 9))});
        // Set two days on without waking the wait: the wake tells.
        f.clock->set(wall(2024, 5, 17, 10), false);
        QCOMPARE(rows(*f.model), QStringList{"Today: today"});
        Q_EMIT f.clock->woke();
        QCOMPARE(rows(*f.model), QStringList{"Previous 7 days: today"});
        QTRY_COMPARE(f.clock->sleepingUntil(), std::optional<Instant>(wall(2024, 5, 18)));

        // 9:00 on 15 May in Berlin is midnight starting the 15th in Los Angeles, where 8:00 on the 16th
        // in Berlin is still the 15th: yesterday's chat in Berlin is today's there.
        Fixture g(wall(2024, 5, 16, 8));
        g.model->setChats({chat("early", wall(2024, 5, 15, 9))});
        QCOMPARE(rows(*g.model), QStringList{"Yesterday: early"});
        g.clock->setZone(date::locate_zone("America/Los_Angeles"), true);
        QCOMPARE(rows(*g.model), QStringList{"Today: early"});
        QCOMPARE(g.resets.size(), 0);
    }

    // Destroyed while it waits for the next day: the wait ends and nothing touches the model.
    void destroyedWhileWaiting()
    {
        Fixture f(wall(2024, 5, 15, 15));
        f.model->setChats({chat("today", wall(2024, 5, 15, 9))});
        QCOMPARE(f.clock->sleeperCount(), std::size_t(1));
        f.tester.reset();
        f.model.reset();
        QTRY_COMPARE(f.clock->sleeperCount(), std::size_t(0));
        f.clock->set(wall(2024, 5, 20));
        QTest::qWait(0);
    }
};

QTEST_GUILESS_MAIN(tst_SavedChatSections)
#include "tst_SavedChatSections.moc"
