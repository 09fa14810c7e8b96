/*
 * Turns a growing markdown text into list rows, one per parsed block. New text goes through
 * setText() or appendText() into stream_, whose append() gives the index of the first block that
 * changed; update() then brings rows_ in line with the stream's blocks from there on. Rows that
 * keep their kind are refreshed in place and report only the roles that differ, while the rest are
 * removed and inserted. Between updates, rows_ and the stream's blocks match index by index.
 */
#include "MarkdownBlockModel.h"

#include "QuillmereKit/Support/Utf8.h"

#include <cstring>
#include <limits>

namespace {

QString toQString(const std::string& text) { return qm::utf8::toQString(text); }

// The text a block shows in the text role, if it has one.
const std::string* blockText(const qm::MarkdownBlock& block)
{
    // The pointers returned here point into the block, so they must not be used after the block
    // changes or goes away.
    if (const auto* paragraph = block.as<qm::MarkdownBlock::Paragraph>())
        return &paragraph->text;
    if (const auto* heading = block.as<qm::MarkdownBlock::Heading>())
        return &heading->text;
    if (const auto* code = block.as<qm::MarkdownBlock::Code>())
        return &code->text;
    if (const auto* quote = block.as<qm::MarkdownBlock::Quote>())
        return &quote->text;
    // Lists, tables and rules have no single text; refresh() takes null as the sign to compare
    // their parts instead.
    return nullptr;
}

// Length in bytes of the common start of both texts. Whole chunks are compared first, then single
// bytes find the exact end: with a first difference at byte 300, one chunk matches, the second
// fails, and the byte loop runs from 256 to 300. The result may fall inside a UTF-8 character.
std::size_t commonPrefix(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t chunk = 256;
    std::size_t i = 0;
    while (i + chunk <= n && std::memcmp(a.data() + i, b.data() + i, chunk) == 0)
        i += chunk;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// How many UTF-16 units the UTF-8 `bytes` take (they start and end on code point boundaries).
qsizetype utf16Length(std::string_view bytes)
{
    qsizetype units = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing, as their lead byte has already counted. A
        // lead byte of 0xF0 or more starts a four-byte character, which takes a surrogate pair:
        // "é" counts 1, an emoji such as U+1F600 counts 2.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Replaces `text` (converted from `source`) by the conversion of `now`, converting only what differs.
bool updateText(QString& text, std::string& source, const std::string& now)
{
    if (now == source)
        return false;
    std::size_t same = commonPrefix(source, now);
    // Steps back to a character boundary in both texts. "é" (C3 A9) turning into "è" (C3 A8)
    // shares one byte, but converting from there would start in mid-character, so `same` drops to
    // 0.
    while (same > 0 && ((same < now.size() && (static_cast<unsigned char>(now[same]) & 0xC0) == 0x80)
                        || (same < source.size() && (static_cast<unsigned char>(source[same]) & 0xC0) == 0x80)))
        --same;
    // The old tail is measured in UTF-16 units because `text` is cut in those, not in bytes. This
    // needs `source` to be exactly what `text` was converted from, which is why both are changed
    // together here.
    text.truncate(text.size() - utf16Length(std::string_view(source).substr(same)));
    text += qm::utf8::toQString(std::string_view(now).substr(same));
    source.resize(same);
    source.append(now, same);
    return true;
}

QString kindOf(const qm::MarkdownBlock& block)
{
    // Indexed by the variant's alternative, so the names must stand in the same order as the
    // alternatives of MarkdownBlock::Value. The assertion below checks only their number.
    static const QString kinds[] = {QStringLiteral("paragraph"), QStringLiteral("heading"), QStringLiteral("code"),
                                    QStringLiteral("list"), QStringLiteral("quote"), QStringLiteral("table"),
                                    QStringLiteral("rule")};
    static_assert(std::variant_size_v<qm::MarkdownBlock::Value> == std::size(kinds));
    return kinds[block.value.index()];
}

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
    // Digits come out lowest first and each goes in at the front. The body runs once even for
    // zero, so a list starting at 0 gets "0."; a start of 7 with index 2 gives "9.".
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
    // The list is flat: a valid parent is a row, and rows have no children.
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
    // An empty text_ is a prefix of everything, so the first text comes this way too. From "Hello"
    // to "Hello all", only " all" is handed on.
    if (text.startsWith(text_)) {
        appendText(text.sliced(text_.size()));
        return;
    }
    // Not an extension (a regenerated reply): read it all again, without comparing it a second time.
    text_ = text;
    // Only the parsed blocks are dropped. rows_ stays, so update() can still match the old rows
    // with the new blocks by position and keep those of the same kind.
    stream_.clear();
    update(stream_.append(qm::utf8::fromQString(text)));
    Q_EMIT textChanged();
}

void MarkdownBlockModel::appendText(const QString& more)
{
    if (more.isEmpty())
        return;
    // Stored before the rows change, so a handler of the row signals that reads text() already
    // gets the new text.
    text_ += more;
    update(stream_.append(qm::utf8::fromQString(more)));
    Q_EMIT textChanged();
}

// Builds a complete row from nothing, for inserted blocks and for the comparison in refresh().
// Fields that the block's kind does not use keep their defaults; a rule sets nothing but its kind.
MarkdownBlockModel::Row MarkdownBlockModel::rowOf(const qm::MarkdownBlock& block)
{
    Row row;
    row.kind = kindOf(block);
    // Kept in step with row.text from the start, as updateText() later works out from it how much
    // of the text to keep.
    if (const std::string* text = blockText(block))
        row.source = *text;
    if (const auto* paragraph = block.as<qm::MarkdownBlock::Paragraph>()) {
        row.text = toQString(paragraph->text);
    } else if (const auto* heading = block.as<qm::MarkdownBlock::Heading>()) {
        row.text = toQString(heading->text);
        row.level = static_cast<int>(heading->level);
    } else if (const auto* code = block.as<qm::MarkdownBlock::Code>()) {
        row.text = toQString(code->text);
        row.language = toQString(code->language);
    } else if (const auto* list = block.as<qm::MarkdownBlock::List>()) {
        row.items = toQStringList(list->items);
        for (std::size_t index = 0; index < list->items.size(); ++index)
            row.markers << (list->ordered ? orderedMarker(list->start, index) : QStringLiteral("\u2022"));
    } else if (const auto* quote = block.as<qm::MarkdownBlock::Quote>()) {
        row.text = toQString(quote->text);
    } else if (const auto* table = block.as<qm::MarkdownBlock::Table>()) {
        row.headers = toQStringList(table->headers);
        for (const auto& cells : table->rows) {
            // Exactly as many cells as there are headers: missing ones are empty, extra ones are not shown.
            QStringList shown;
            for (std::size_t column = 0; column < table->headers.size(); ++column)
                shown << (column < cells.size() ? toQString(cells[column]) : QString());
            // Goes in as one element holding a string list, so the rows stay separate.
            row.rows << shown;
        }
    }
    return row;
}

QList<int> MarkdownBlockModel::refresh(Row& row, const qm::MarkdownBlock& block)
{
    QList<int> roles;
    if (const std::string* text = blockText(block)) {
        if (updateText(row.text, row.source, *text))
            roles << TextRole;
        const auto* heading = block.as<qm::MarkdownBlock::Heading>();
        // Kinds without a level use 0, the same default as in Row, so they never report LevelRole.
        const int level = heading ? static_cast<int>(heading->level) : 0;
        if (level != row.level) {
            row.level = level;
            roles << LevelRole;
        }
        const auto* code = block.as<qm::MarkdownBlock::Code>();
        const QString language = code ? qm::utf8::toQString(code->language) : QString();
        if (language != row.language) {
            row.language = language;
            roles << LanguageRole;
        }
        return roles;
    }
    // Lists and tables are read whole; they are short next to what a code block can hold.
    Row fresh = rowOf(block);
    if (fresh.markers != row.markers)
        roles << MarkersRole;
    if (fresh.items != row.items)
        roles << ItemsRole;
    if (fresh.headers != row.headers)
        roles << HeadersRole;
    if (fresh.rows != row.rows)
        roles << RowsRole;
    // The fresh row replaces the old one only when something differs. A rule comes this far as
    // well, but all its parts are empty, so it reports nothing.
    if (!roles.isEmpty())
        row = std::move(fresh);
    return roles;
}

void MarkdownBlockModel::update(std::size_t firstChanged)
{
    const auto& blocks = stream_.blocks();
    const std::size_t oldCount = rows_.size();
    const std::size_t newCount = blocks.size();

    // A row whose kind changes needs another delegate: it and every row after it are replaced.
    std::size_t kept = std::min(oldCount, newCount);
    // Looks for a change of kind before any row is refreshed, as refresh() needs row and block to
    // be of the same kind. A line of dashes arriving under a paragraph, for example, can turn it
    // into a heading.
    for (std::size_t index = firstChanged; index < kept; ++index) {
        if (kindOf(blocks[index]) != rows_[index].kind) {
            kept = index;
            break;
        }
    }
    for (std::size_t index = firstChanged; index < kept; ++index) {
        const QList<int> roles = refresh(rows_[index], blocks[index]);
        if (roles.isEmpty())
            continue;
        // The row already holds its new content when the signal goes out, so views that read it
        // back at once get the current values.
        const QModelIndex changed = this->index(static_cast<int>(index));
        Q_EMIT dataChanged(changed, changed, roles);
    }
    if (oldCount > kept) {
        // The last index is inclusive: with 4 old rows and 2 kept, rows 2 to 3 go. rows_ may
        // shrink only between the begin and end calls, or views would lose track of the count.
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(oldCount - 1));
        rows_.resize(kept);
        endRemoveRows();
    }
    if (newCount > kept) {
        // Runs after the removal, so rows_ holds exactly `kept` rows and the new ones land at the
        // announced positions.
        beginInsertRows({}, static_cast<int>(kept), static_cast<int>(newCount - 1));
        for (std::size_t index = kept; index < newCount; ++index)
            rows_.push_back(rowOf(blocks[index]));
        endInsertRows();
    }
}
