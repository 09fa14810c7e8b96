#include "ToolTimelineModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Wire/ToolText.h"

#include <algorithm>

namespace qm {

namespace {

QString cleaned(std::string_view text) { return QString::fromStdString(ToolText::escaped(text)); }

} // namespace

ToolTimelineModel::ToolTimelineModel(QObject* parent) : QAbstractListModel(parent) {}

ToolTimelineModel::~ToolTimelineModel() = default;

QString ToolTimelineModel::label(std::string_view name, ToolActivity::State state, std::optional<double> elapsed)
{
    const std::string_view raw = ToolActivity::rawValue(state);
    QString text = cleaned(name) + QStringLiteral(" \u00B7 ") + QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    // QString::number formats without the locale: always a full stop.
    if (elapsed)
        text += QStringLiteral(" \u00B7 ") + QString::number(*elapsed, 'f', 1) + QLatin1Char('s');
    return text;
}

ToolTimelineModel::Row ToolTimelineModel::rowOf(const ToolActivity& activity)
{
    Row row;
    row.activity = activity;
    row.name = cleaned(activity.call.function.name);
    row.label = label(activity.call.function.name, activity.state, activity.elapsed);
    row.arguments = QString::fromStdString(activity.displayArguments());
    if (activity.result)
        row.result = QString::fromStdString(activity.displayResult());
    return row;
}

int ToolTimelineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ToolTimelineModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return row.label;
    case CallIdRole:
        return QString::fromStdString(row.activity.id);
    case NameRole:
        return row.name;
    case StateRole: {
        const std::string_view raw = ToolActivity::rawValue(row.activity.state);
        return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    }
    case ArgumentsRole:
        return row.arguments;
    case ResultRole:
        return row.result;
    case HasResultRole:
        return row.activity.result.has_value();
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolTimelineModel::roleNames() const
{
    return {
        {CallIdRole, "callId"},       {NameRole, "name"},     {StateRole, "state"},          {LabelRole, "label"},
        {ArgumentsRole, "callArguments"}, {ResultRole, "callResult"}, {HasResultRole, "hasResult"},
    };
}

QObject* ToolTimelineModel::session() const { return m_session.data(); }

void ToolTimelineModel::setSession(QObject* session)
{
    auto* chat = qobject_cast<ChatSession*>(session);
    if (chat == m_session.data() && (!chat || m_executor.data() == &chat->tools()))
        return;
    m_session = chat;
    follow(chat ? &chat->tools() : nullptr);
    Q_EMIT sessionChanged();
}

void ToolTimelineModel::setExecutor(ToolExecutor* executor)
{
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
    disconnect(m_changed);
    disconnect(m_destroyed);
    m_executor = executor;
    // Another chat's log is a different list: its rows replace these whole.
    const int before = count();
    beginResetModel();
    m_rows.clear();
    if (executor) {
        for (const ToolActivity& activity : executor->activities())
            m_rows.push_back(rowOf(activity));
        m_changed = connect(executor, &ToolExecutor::activitiesChanged, this, &ToolTimelineModel::sync);
        // The executor goes with its session (a running call may keep it a little longer): the rows go
        // with whichever goes first.
        QObject* owner = m_session ? static_cast<QObject*>(m_session.data()) : executor;
        m_destroyed = connect(owner, &QObject::destroyed, this, [this] { follow(nullptr); });
    }
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void ToolTimelineModel::sync()
{
    static const std::vector<ToolActivity> none;
    const std::vector<ToolActivity>& next = m_executor ? m_executor->activities() : none;
    const int before = count();

    // The executor appends calls and changes them in place; any other change (the log emptied for a
    // new turn) removes the rows from the first call that differs.
    std::size_t same = 0;
    while (same < m_rows.size() && same < next.size() && m_rows[same].activity.id == next[same].id)
        ++same;
    if (same < m_rows.size()) {
        beginRemoveRows({}, int(same), int(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + std::ptrdiff_t(same), m_rows.end());
        endRemoveRows();
    }
    for (std::size_t i = 0; i < same; ++i) {
        if (m_rows[i].activity == next[i])
            continue;
        Row row = rowOf(next[i]);
        QList<int> roles;
        if (row.label != m_rows[i].label)
            roles << Qt::DisplayRole << LabelRole << StateRole;
        if (row.name != m_rows[i].name)
            roles << NameRole;
        if (row.arguments != m_rows[i].arguments)
            roles << ArgumentsRole;
        if (row.result != m_rows[i].result || row.activity.result.has_value() != m_rows[i].activity.result.has_value())
            roles << ResultRole << HasResultRole;
        m_rows[i] = std::move(row);
        if (!roles.isEmpty())
            Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
    }
    if (next.size() > same) {
        beginInsertRows({}, int(same), int(next.size()) - 1);
        for (std::size_t i = same; i < next.size(); ++i)
            m_rows.push_back(rowOf(next[i]));
        endInsertRows();
    }
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace qm
