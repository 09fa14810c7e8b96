#include "SavedToolDetailsModel.h"

#include "QuillmereKit/Wire/ToolText.h"

namespace qm {

namespace {

QString cleaned(std::string_view text) { return QString::fromStdString(ToolText::escaped(text)); }

bool shown(const ChatMessage& message)
{
    return message.role == ChatMessage::Role::tool || (message.toolCalls && !message.toolCalls->empty());
}

} // namespace

SavedToolDetailsModel::SavedToolDetailsModel(QObject* parent) : QAbstractListModel(parent) {}

int SavedToolDetailsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SavedToolDetailsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case MessageIdRole:
        return QString::fromStdString(row.id.toString());
    case TextsRole:
        return row.texts;
    default:
        return {};
    }
}

QHash<int, QByteArray> SavedToolDetailsModel::roleNames() const
{
    return {{MessageIdRole, "messageId"}, {TitleRole, "title"}, {TextsRole, "texts"}};
}

void SavedToolDetailsModel::setExchanges(const QVariant& exchanges)
{
    apply(exchanges.canConvert<ToolExchanges>() ? exchanges.value<ToolExchanges>() : ToolExchanges{});
}

void SavedToolDetailsModel::setMessages(std::vector<ChatMessage> messages)
{
    apply(ToolExchanges{std::make_shared<const std::vector<ChatMessage>>(std::move(messages))});
}

void SavedToolDetailsModel::apply(const ToolExchanges& exchanges)
{
    if (exchanges == m_exchanges)
        return;
    m_exchanges = exchanges;
    const int before = count();

    std::vector<Row> next;
    if (exchanges.messages) {
        for (const ChatMessage& message : *exchanges.messages) {
            if (!shown(message))
                continue;
            Row row;
            row.id = message.id;
            const bool result = message.role == ChatMessage::Role::tool;
            row.title = result ? tr("Tool result") : tr("Tool calls");
            if (message.toolCalls) {
                // The name is cleaned too: a saved record is not checked against the known tools, and a
                // name is no safer than the arguments beside it.
                for (const ToolCall& call : *message.toolCalls)
                    row.texts << cleaned(call.function.name) + QLatin1Char('\n') + cleaned(call.function.arguments);
            }
            if (!message.content.empty())
                row.texts << cleaned(message.content);
            next.push_back(std::move(row));
        }
    }

    // Rows keep their place while the messages before them do; the rest are replaced.
    std::size_t same = 0;
    while (same < m_rows.size() && same < next.size() && m_rows[same].id == next[same].id)
        ++same;
    if (same < m_rows.size()) {
        beginRemoveRows({}, int(same), int(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + std::ptrdiff_t(same), m_rows.end());
        endRemoveRows();
    }
    for (std::size_t i = 0; i < same; ++i) {
        if (m_rows[i] == next[i])
            continue;
        m_rows[i] = std::move(next[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)), {Qt::DisplayRole, TitleRole, TextsRole});
    }
    if (next.size() > same) {
        beginInsertRows({}, int(same), int(next.size()) - 1);
        for (std::size_t i = same; i < next.size(); ++i)
            m_rows.push_back(std::move(next[i]));
        endInsertRows();
    }
    Q_EMIT exchangesChanged();
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace qm
