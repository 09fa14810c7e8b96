#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/SavedChatSummary.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <string_view>
#include <vector>

namespace qm {
class SchedulerClock;
}

namespace qm::ui {

// One saved chat as the sidebar lists it: the summary and the date section it falls in.
struct SectionedSavedChat {
    Uuid id;
    std::string title;
    SavedChatSummary::TimePoint updatedAt;
    std::string_view section;
    // The first chat of its section: the section's header is drawn above it.
    bool startsSection = false;

    bool operator==(const SectionedSavedChat&) const = default;
};

// The account's saved chats grouped by date for the sidebar: the sections "Today", "Yesterday",
// "Previous 7 days" and "Older" in that order, each holding its chats in the order of the list, and no
// section without chats. The grouping is SavedChatSummary::group at the clock's date in the clock's
// zone. It is worked out again only when the list changes, when the next calendar day starts (a wait
// on the clock, which counts through sleep), and when the clock says that time or the zone moved
// under it; never when a view reads the rows. A chat that moves to another section is one changed row
// (moved where the order needs it), not a reset.
class SavedChatSectionsModel : public KeyedListModel<SectionedSavedChat> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The saved chats part keeps the sections.")
public:
    // Its day watch ends at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    enum Role {
        IdRole = Qt::UserRole + 1, ///< the chat's identifier, upper-case text (`id` is taken in QML)
        TitleRole,                 ///< the chat's title as the service has it (plain text)
        UpdatedAtRole,             ///< the last change, a UTC date-time
        SectionRole,               ///< "Today", "Yesterday", "Previous 7 days" or "Older"
        StartsSectionRole,         ///< the first chat of its section (its header goes above it)
    };
    Q_ENUM(Role)

    // The fixed order of the sections.
    static constexpr std::string_view sections[] = {SavedChatSummary::today, SavedChatSummary::yesterday,
                                                    SavedChatSummary::previous7Days, SavedChatSummary::older};

    explicit SavedChatSectionsModel(std::shared_ptr<SchedulerClock> clock, QObject* parent = nullptr);
    ~SavedChatSectionsModel() override;

    // Takes a new version of the list (latest first, as the service lists it); nothing happens when it
    // equals the last one.
    void setChats(const std::vector<SavedChatSummary>& chats);

    // How many times the sections were worked out, for tests that show they are not worked out again
    // without a reason.
    int groupingCount() const { return m_groupingCount; }

    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const SectionedSavedChat& row, int role) const override;

private:
    // The rows for the list at the clock's date; counts one grouping.
    std::vector<SectionedSavedChat> grouped();
    void regroup();
    // Waits for the next day with a fresh wait (the last one is cancelled), regrouping the rows then.
    void watchDays();
    QCoro::Task<void> waitForNextDay(std::shared_ptr<SchedulerClock> clock, CancellationToken cancellation);

    std::shared_ptr<SchedulerClock> m_clock;
    std::vector<SavedChatSummary> m_chats;
    std::unique_ptr<CancellationSource> m_dayWait;
    int m_groupingCount = 0;
};

} // namespace qm::ui
