/*
 * Translates between an editor's option records and the rows of its menu. menuItems names each row
 * by its position, and chosen turns such a name back into the option's value, so both need the
 * same list in the same order. Values are compared through same, which also decides the title
 * shown for a selection.
 */
#include "EditorPickerOptions.h"

#include <QJSValue>
#include <QVariantMap>

namespace qm::ui {

namespace {

QVariantMap optionAt(const QVariantList& options, qsizetype index)
{
    // The index must be in range; the callers check it. A record may arrive wrapped as a script
    // value and is unwrapped first, since the lookups that follow need a plain map.
    QVariant option = options.at(index);
    if (option.canConvert<QJSValue>() && option.metaType() == QMetaType::fromType<QJSValue>())
        option = option.value<QJSValue>().toVariant();
    return option.toMap();
}

QVariant plain(QVariant value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

bool optionEnabled(const QVariantMap& option)
{
    const auto found = option.constFind(QStringLiteral("enabled"));
    return found == option.constEnd() || !found->isValid() || found->toBool();
}

} // namespace

bool EditorPickerOptions::same(const QVariant& a, const QVariant& b)
{
    const QVariant left = plain(a);
    const QVariant right = plain(b);
    // Null and undefined count as one value: they equal each other and nothing else.
    if (!left.isValid() || left.isNull() || !right.isValid() || right.isNull())
        return (!left.isValid() || left.isNull()) && (!right.isValid() || right.isNull());
    // Numbers of different types compare by value, so 2 and 2.0 match. Values that cannot be
    // ordered against each other count as different.
    return QVariant::compare(left, right) == QPartialOrdering::Equivalent;
}

QVariantList EditorPickerOptions::menuItems(const QVariantList& options, const QVariant& selection)
{
    QVariantList items;
    items.reserve(options.size());
    bool selectedOne = false;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QVariantMap option = optionAt(options, i);
        // One check mark, on the first match, as the closed menu shows that one's title.
        const bool selected = !selectedOne && same(option.value(QStringLiteral("value")), selection);
        // Once set, this stops later duplicates from being checked: for values a, b, b and
        // selection b, only row 1 is selected.
        selectedOne = selectedOne || selected;
        QVariantMap item{{QStringLiteral("itemId"), QString::number(i)},
                         {QStringLiteral("title"), option.value(QStringLiteral("title")).toString()},
                         {QStringLiteral("selected"), selected},
                         {QStringLiteral("enabled"), optionEnabled(option)}};
        // A row without a subtitle keeps the short height.
        const QString subtitle = option.value(QStringLiteral("subtitle")).toString();
        if (!subtitle.isEmpty())
            item.insert(QStringLiteral("subtitle"), subtitle);
        items.append(item);
    }
    return items;
}

QString EditorPickerOptions::titleOf(const QVariantList& options, const QVariant& selection)
{
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QVariantMap option = optionAt(options, i);
        if (same(option.value(QStringLiteral("value")), selection))
            return option.value(QStringLiteral("title")).toString();
    }
    return {};
}

QVariant EditorPickerOptions::chosen(const QVariantList& options, const QString& itemId)
{
    bool ok = false;
    const qsizetype index = itemId.toLongLong(&ok);
    // Text that is no number converts to 0, so without the ok test it would pick the first row.
    // With three options, "2" names the last one, while "3", "-1" and "x" give nothing.
    if (!ok || index < 0 || index >= options.size())
        return {};
    const QVariantMap option = optionAt(options, index);
    if (!optionEnabled(option))
        return {};
    return option.value(QStringLiteral("value"));
}

} // namespace qm::ui
