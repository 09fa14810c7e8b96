#include "MarkdownBlockModel.h"

#include "QuillmereKit/Support/Utf8.h"

#include <limits>

namespace {

QString toQString(const std::string& text) { return qm::utf8::toQString(text); }

QStringList toQStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& text : texts)
        list << toQString(text);
    return list;
}

// "%lld." of start + index. The sum is formed in 128 bits, so a list that starts near the largest
// 64-bit number goes on counting instead of wrapping.
QString orderedMarker(std::int64_t start, std::size_t index)
{
    __int128 value = static_cast<__int128>(start) + static_cast<__int128>(index);
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-value) : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits.insert(digits.begin(), '-');
    return QString::fromLatin1(digits) + QLatin1Char('.');
}

} // namespace

MarkdownBlockModel::MarkdownBlockModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int MarkdownBlockModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MarkdownBlockModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case KindRole: return row.kind;
    case TextRole: return row.text;
    case LevelRole: return row.level;
    case LanguageRole: return row.language;
    case MarkersRole: return row.markers;
    case ItemsRole: return row.items;
    case HeadersRole: return row.headers;
    case RowsRole: return row.rows;
    default: return {};
    }
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const
{
    return {
        {KindRole, "kind"},       {TextRole, "text"},       {LevelRole, "level"},     {LanguageRole, "language"},
        {MarkersRole, "markers"}, {ItemsRole, "items"},     {HeadersRole, "headers"}, {RowsRole, "rows"},
    };
}

void MarkdownBlockModel::setText(const QString& text)
{
    if (text == text_)
        return;
    if (text.startsWith(text_)) {
        appendText(text.sliced(text_.size()));
        return;
    }
    text_ = text;
    update(stream_.setText(qm::utf8::fromQString(text)));
    Q_EMIT textChanged();
}

void MarkdownBlockModel::appendText(const QString& more)
{
    if (more.isEmpty())
        return;
    text_ += more;
    update(stream_.append(qm::utf8::fromQString(more)));
    Q_EMIT textChanged();
}

MarkdownBlockModel::Row MarkdownBlockModel::rowOf(const qm::MarkdownBlock& block)
{
    Row row;
    if (const auto* paragraph = block.as<qm::MarkdownBlock::Paragraph>()) {
        row.kind = QStringLiteral("paragraph");
        row.text = toQString(paragraph->text);
    } else if (const auto* heading = block.as<qm::MarkdownBlock::Heading>()) {
        row.kind = QStringLiteral("heading");
        row.text = toQString(heading->text);
        row.level = static_cast<int>(heading->level);
    } else if (const auto* code = block.as<qm::MarkdownBlock::Code>()) {
        row.kind = QStringLiteral("code");
        row.text = toQString(code->text);
        row.language = toQString(code->language);
    } else if (const auto* list = block.as<qm::MarkdownBlock::List>()) {
        row.kind = QStringLiteral("list");
        row.items = toQStringList(list->items);
        for (std::size_t index = 0; index < list->items.size(); ++index)
            row.markers << (list->ordered ? orderedMarker(list->start, index) : QStringLiteral("\u2022"));
    } else if (const auto* quote = block.as<qm::MarkdownBlock::Quote>()) {
        row.kind = QStringLiteral("quote");
        row.text = toQString(quote->text);
    } else if (const auto* table = block.as<qm::MarkdownBlock::Table>()) {
        row.kind = QStringLiteral("table");
        row.headers = toQStringList(table->headers);
        for (const auto& cells : table->rows) {
            // Exactly as many cells as there are headers: missing ones are empty, extra ones are not shown.
            QStringList shown;
            for (std::size_t column = 0; column < table->headers.size(); ++column)
                shown << (column < cells.size() ? toQString(cells[column]) : QString());
            row.rows << shown;
        }
    } else {
        row.kind = QStringLiteral("rule");
    }
    return row;
}

void MarkdownBlockModel::update(std::size_t firstChanged)
{
    const auto& blocks = stream_.blocks();
    const std::size_t oldCount = rows_.size();
    const std::size_t newCount = blocks.size();

    // A row whose kind changes needs another delegate: it and every row after it are replaced.
    std::size_t kept = std::min(oldCount, newCount);
    std::vector<Row> fresh;
    fresh.reserve(newCount > firstChanged ? newCount - firstChanged : 0);
    for (std::size_t index = firstChanged; index < newCount; ++index) {
        fresh.push_back(rowOf(blocks[index]));
        if (index < kept && fresh.back().kind != rows_[index].kind)
            kept = index;
    }
    const auto freshRow = [&](std::size_t index) -> Row& { return fresh[index - firstChanged]; };

    for (std::size_t index = firstChanged; index < kept; ++index) {
        Row& row = freshRow(index);
        Row& old = rows_[index];
        QList<int> roles;
        if (row.text != old.text)
            roles << TextRole;
        if (row.level != old.level)
            roles << LevelRole;
        if (row.language != old.language)
            roles << LanguageRole;
        if (row.markers != old.markers)
            roles << MarkersRole;
        if (row.items != old.items)
            roles << ItemsRole;
        if (row.headers != old.headers)
            roles << HeadersRole;
        if (row.rows != old.rows)
            roles << RowsRole;
        if (roles.isEmpty())
            continue;
        old = std::move(row);
        const QModelIndex changed = this->index(static_cast<int>(index));
        Q_EMIT dataChanged(changed, changed, roles);
    }
    if (oldCount > kept) {
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(oldCount - 1));
        rows_.resize(kept);
        endRemoveRows();
    }
    if (newCount > kept) {
        beginInsertRows({}, static_cast<int>(kept), static_cast<int>(newCount - 1));
        for (std::size_t index = kept; index < newCount; ++index)
            rows_.push_back(std::move(freshRow(index)));
        endInsertRows();
    }
}
