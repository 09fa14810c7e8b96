/*
 * Groups the saved chats into date sections and hands the finished rows to the keyed list base. A
 * new list, a clock signal or the end of a day wait leads to regroup, which builds the rows from
 * the stored list and the clock's current time and zone. The day watch sustains itself: watchDays
 * regroups and starts a wait, and a wait that ends uncancelled calls watchDays again.
 */
#include "SavedChatSectionsModel.h"

#include "QuillmereKit/Scheduling/SchedulerClock.h"

#include <date/tz.h>

#include <array>

namespace qm::ui {

SavedChatSectionsModel::SavedChatSectionsModel(std::shared_ptr<SchedulerClock> clock, QObject* parent)
    : KeyedListModel(parent), m_clock(std::move(clock))
{
    // A wake from sleep, a wall clock that was set, or another zone: the day may be another one now.
    connect(m_clock.get(), &SchedulerClock::woke, this, &SavedChatSectionsModel::watchDays);
    connect(m_clock.get(), &SchedulerClock::timeZoneChanged, this, &SavedChatSectionsModel::watchDays);
    watchDays();
}

SavedChatSectionsModel::~SavedChatSectionsModel()
{
    // A wait that resumes after this sees the cancellation and returns before it uses the model.
    if (m_dayWait)
        m_dayWait->cancel();
}

void SavedChatSectionsModel::setChats(const std::vector<SavedChatSummary>& chats)
{
    if (chats == m_chats)
        return;
    m_chats = chats;
    regroup();
}

std::vector<SectionedSavedChat> SavedChatSectionsModel::grouped()
{
    ++m_groupingCount;
    const SavedChatSummary::TimePoint now = m_clock->now();
    const date::time_zone& zone = *m_clock->timeZone();
    std::array<std::vector<SectionedSavedChat>, std::size(sections)> bySection;
    for (const SavedChatSummary& chat : m_chats) {
        const std::string_view section = chat.group(now, zone);
        for (std::size_t i = 0; i < std::size(sections); ++i) {
            if (sections[i] == section) {
                // The row's view points at the static section name. A chat whose group matches no
                // section gets no row.
                bySection[i].push_back({chat.id, chat.title, chat.updatedAt, sections[i]});
                break;
            }
        }
    }
    std::vector<SectionedSavedChat> rows;
    rows.reserve(m_chats.size());
    for (auto& section : bySection) {
        // Two chats of today and one older give the flags true, false, true.
        if (!section.empty())
            section.front().startsSection = true;
        rows.insert(rows.end(), std::make_move_iterator(section.begin()), std::make_move_iterator(section.end()));
    }
    return rows;
}

void SavedChatSectionsModel::regroup()
{
    apply(grouped());
}

void SavedChatSectionsModel::watchDays()
{
    // Without this, every clock signal would add another wait, each renewing itself daily.
    if (m_dayWait)
        m_dayWait->cancel();
    m_dayWait = std::make_unique<CancellationSource>();
    regroup();
    waitForNextDay(m_clock, m_dayWait->token());
}

QCoro::Task<void> SavedChatSectionsModel::waitForNextDay(std::shared_ptr<SchedulerClock> clock, CancellationToken cancellation)
{
    // The clock stays alive for the wait: this coroutine holds it.
    const auto next = SavedChatSummary::nextRegrouping(clock->now(), *clock->timeZone());
    // Rounded up to the clock's resolution: rounded down, the wait could end just before the new
    // day and group by the old date.
    const auto waited = co_await clock->sleepUntil(std::chrono::ceil<Instant::duration>(next), cancellation);
    if (!waited || cancellation.isCancelled())
        co_return;
    watchDays();
}

QHash<int, QByteArray> SavedChatSectionsModel::roleNames() const
{
    return {
        {IdRole, "identifier"},
        {TitleRole, "title"},
        {UpdatedAtRole, "updatedAt"},
        {SectionRole, "section"},
        {StartsSectionRole, "startsSection"},
    };
}

QVariant SavedChatSectionsModel::roleData(const SectionedSavedChat& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case TitleRole:
        return roleValue(row.title);
    case UpdatedAtRole:
        return roleValue(row.updatedAt);
    case SectionRole:
        return QString::fromUtf8(row.section.data(), qsizetype(row.section.size()));
    case StartsSectionRole:
        return row.startsSection;
    default:
        return {};
    }
}

} // namespace qm::ui
