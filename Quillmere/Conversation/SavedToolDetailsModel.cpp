/*
 * Lists the tool calls and tool results among a reply's messages, one row per message.
 * setExchanges() and setMessages() both end in show(), which builds the full set of rows and hands
 * it to the base class through apply(). roleData() then answers from the finished rows without
 * going back to the messages.
 */
#include "SavedToolDetailsModel.h"

#include "QuillmereKit/Wire/ToolText.h"

namespace qm {

namespace {

// Names, arguments and message contents all pass through here before they go into a row.
QString cleaned(std::string_view text) { return QString::fromStdString(ToolText::escaped(text)); }

bool shown(const ChatMessage& message)
{
    // A list of calls that is present but empty counts as none.
    return message.role == ChatMessage::Role::tool || (message.toolCalls && !message.toolCalls->empty());
}

} // namespace

SavedToolDetailsModel::SavedToolDetailsModel(QObject* parent) : KeyedListModel(parent) {}

QVariant SavedToolDetailsModel::roleData(const SavedToolDetailsRow& row, int role) const
{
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

void SavedToolDetailsModel::setExchanges(const ToolExchanges& exchanges)
{
    show(exchanges);
}

void SavedToolDetailsModel::setMessages(std::vector<ChatMessage> messages)
{
    // The vector is moved into shared storage, not copied, and is const from then on.
    show(ToolExchanges{std::make_shared<const std::vector<ChatMessage>>(std::move(messages))});
}

void SavedToolDetailsModel::show(const ToolExchanges& exchanges)
{
    // Compares the shared pointers, not the messages: the same exchange handed over again is
    // ignored, while a new vector with equal messages is read in full.
    if (exchanges == m_exchanges)
        return;
    m_exchanges = exchanges;
    const int before = count();
    std::vector<SavedToolDetailsRow> next;
    // Without messages `next` stays empty, so an empty exchange is applied as no rows.
    if (exchanges.messages) {
        for (const ChatMessage& message : *exchanges.messages) {
            if (!shown(message))
                continue;
            SavedToolDetailsRow row;
            row.id = message.id;
            row.title = message.role == ChatMessage::Role::tool ? tr("Tool result") : tr("Tool calls");
            if (message.toolCalls) {
                // The name is cleaned too: a saved record is not checked against the known tools, and a
                // name is no safer than the arguments beside it.
                for (const ToolCall& call : *message.toolCalls)
                    row.texts << cleaned(call.function.name) + QLatin1Char('\n') + cleaned(call.function.arguments);
            }
            // Comes after the calls, so a message with two calls and a content gives three texts.
            // A tool result without content still has its row, with no texts.
            if (!message.content.empty())
                row.texts << cleaned(message.content);
            next.push_back(std::move(row));
        }
    }
    apply(next);
    Q_EMIT exchangesChanged();
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace qm
