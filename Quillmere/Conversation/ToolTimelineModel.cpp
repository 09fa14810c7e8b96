/*
 * Shows the activities of a tool executor as rows, following either a session's executor or one
 * set directly. setSession() and setExecutor() settle m_session first and then call follow(),
 * which replaces the connections and syncs at once. After that, each activitiesChanged signal runs
 * sync(), which rebuilds the rows from the executor's current activities and passes them to
 * apply().
 */
#include "ToolTimelineModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Wire/ToolText.h"

namespace qm {

namespace {

QString escapedText(std::string_view text) { return QString::fromStdString(ToolText::escaped(text)); }

QString stateName(ToolActivity::State state)
{
    const std::string_view raw = ToolActivity::rawValue(state);
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

// Works out every displayed text up front, so roleData() only hands out stored values.
ToolTimelineRow rowOf(const ToolActivity& activity)
{
    ToolTimelineRow row;
    row.id = activity.id;
    row.name = escapedText(activity.call.function.name);
    row.state = stateName(activity.state);
    row.label = ToolTimelineModel::label(activity.call.function.name, activity.state, activity.elapsed);
    row.arguments = QString::fromStdString(activity.displayArguments());
    // Kept apart from the text, so that a call without a result differs from one whose result is
    // empty.
    row.hasResult = activity.result.has_value();
    if (row.hasResult)
        row.result = QString::fromStdString(activity.displayResult());
    return row;
}

} // namespace

ToolTimelineModel::ToolTimelineModel(QObject* parent) : KeyedListModel(parent) {}

ToolTimelineModel::~ToolTimelineModel() = default;

// Takes the raw name, as the escaping happens here; a name already escaped would be escaped twice.
// An elapsed time of 1.26 ends the label in "1.3s", and without a time the last dot is left out as
// well.
QString ToolTimelineModel::label(std::string_view name, ToolActivity::State state, std::optional<double> elapsed)
{
    QString text = escapedText(name) + QStringLiteral(" \u00B7 ") + stateName(state);
    // QString::number formats without the locale: always a full stop.
    if (elapsed)
        text += QStringLiteral(" \u00B7 ") + QString::number(*elapsed, 'f', 1) + QLatin1Char('s');
    return text;
}

QVariant ToolTimelineModel::roleData(const ToolTimelineRow& row, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return row.label;
    case CallIdRole:
        return QString::fromStdString(row.id);
    case NameRole:
        return row.name;
    case StateRole:
        return row.state;
    case ArgumentsRole:
        return row.arguments;
    case ResultRole:
        return row.result;
    case HasResultRole:
        return row.hasResult;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolTimelineModel::roleNames() const
{
    return {
        {CallIdRole, "callId"},           {NameRole, "name"},         {StateRole, "state"},          {LabelRole, "label"},
        {ArgumentsRole, "callArguments"}, {ResultRole, "callResult"}, {HasResultRole, "hasResult"},
    };
}

ChatSession* ToolTimelineModel::session() const { return m_session.data(); }

void ToolTimelineModel::setSession(ChatSession* chat)
{
    // Nothing to do if the session is the same and its executor is the one being followed. A null
    // session while none is set also returns here, which leaves an executor set directly in place.
    if (chat == m_session.data() && (!chat || m_executor.data() == &chat->tools()))
        return;
    // Must be set before follow(), which picks from m_session the object whose end clears the
    // rows.
    m_session = chat;
    follow(chat ? &chat->tools() : nullptr);
    Q_EMIT sessionChanged();
}

void ToolTimelineModel::setExecutor(ToolExecutor* executor)
{
    // A null executor is not caught here and goes on to follow(), which clears the rows. With a
    // session set, even the same executor is followed anew, as its own lifetime then counts
    // instead of the session's.
    if (!m_session && executor && executor == m_executor.data())
        return;
    if (m_session) {
        m_session = nullptr;
        Q_EMIT sessionChanged();
    }
    follow(executor);
}

void ToolTimelineModel::follow(ToolExecutor* executor)
{
    // The old connections go first, so a former executor or owner can no longer change the rows.
    disconnect(m_changed);
    disconnect(m_destroyed);
    m_executor = executor;
    if (executor) {
        m_changed = connect(executor, &ToolExecutor::activitiesChanged, this, &ToolTimelineModel::sync);
        // The executor goes with its session (a running call may keep it a little longer): the rows go
        // with whichever goes first.
        QObject* owner = m_session ? static_cast<QObject*>(m_session.data()) : executor;
        m_destroyed = connect(owner, &QObject::destroyed, this, [this] { follow(nullptr); });
    }
    // Also runs for a null executor, which is how the old rows are removed.
    sync();
}

void ToolTimelineModel::sync()
{
    // Taken before apply() changes the rows. A call that only moves to another state leaves the
    // number as it was, so countChanged stays silent.
    const int before = count();
    std::vector<ToolTimelineRow> next;
    if (m_executor) {
        next.reserve(m_executor->activities().size());
        for (const ToolActivity& activity : m_executor->activities())
            next.push_back(rowOf(activity));
    }
    apply(next);
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace qm
