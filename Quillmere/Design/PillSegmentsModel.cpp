/*
 * Holds the options, selection and focused position of a segmented control and applies arrow keys
 * and clicks to them. Both move and choose read the option records through field, update the
 * selection, then emit chosen, whereas a selection set from outside emits just selectionChanged.
 * Indexes refer to the full option list, disabled entries included.
 */
#include "PillSegmentsModel.h"

#include <QJSValue>

namespace qm::ui {

namespace {

QVariant field(const QVariant& option, const char* name)
{
    // The exact type is checked because canConvert can also be true for values that merely convert
    // to a QJSValue. Other records are tried as a QObject, then as a map, where an absent name
    // gives an invalid QVariant.
    if (option.canConvert<QJSValue>() && option.userType() == qMetaTypeId<QJSValue>())
        return option.value<QJSValue>().property(QLatin1String(name)).toVariant();
    if (QObject* object = option.value<QObject*>())
        return object->property(name);
    return option.toMap().value(QLatin1String(name));
}

} // namespace

PillSegmentsModel::PillSegmentsModel(QObject* parent)
    : QObject(parent)
{
}

void PillSegmentsModel::setOptions(const QVariantList& options)
{
    m_options = options;
    // A focus beyond the end of a shorter list is dropped before optionsChanged goes out; the
    // selection is kept even if no option has its value.
    if (m_focusedIndex >= m_options.size())
        setFocusedIndex(-1);
    Q_EMIT optionsChanged();
}

void PillSegmentsModel::setSelection(const QVariant& selection)
{
    // QVariant may compare equal across types, such as 1 and 1.0, so a change of type alone also
    // counts as a change.
    if (m_selection == selection && m_selection.userType() == selection.userType())
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void PillSegmentsModel::setFocusedIndex(int index)
{
    if (index < -1 || index >= m_options.size())
        index = -1;
    if (m_focusedIndex == index)
        return;
    m_focusedIndex = index;
    Q_EMIT focusedIndexChanged();
}

bool PillSegmentsModel::isEnabled(int index) const
{
    if (index < 0 || index >= m_options.size())
        return false;
    const QVariant enabled = field(m_options[index], "enabled");
    // A missing or null "enabled" counts as true.
    return !enabled.isValid() || enabled.isNull() || enabled.toBool();
}

QVariant PillSegmentsModel::valueAt(int index) const
{
    return index >= 0 && index < m_options.size() ? field(m_options[index], "value") : QVariant();
}

QString PillSegmentsModel::titleAt(int index) const
{
    return index >= 0 && index < m_options.size() ? field(m_options[index], "title").toString() : QString();
}

int PillSegmentsModel::move(int step)
{
    QList<int> enabled;
    for (int i = 0; i < m_options.size(); ++i) {
        if (isEnabled(i))
            enabled.append(i);
    }
    if (enabled.isEmpty())
        return -1;
    // The focused pill is the starting point; without focus it is the selected value. If no
    // enabled option matches, the first enabled one stands in, so a step of +1 lands on the
    // second.
    const QVariant reference = m_focusedIndex >= 0 ? valueAt(m_focusedIndex) : m_selection;
    int current = 0;
    for (int position = 0; position < enabled.size(); ++position) {
        if (valueAt(enabled[position]) == reference) {
            current = position;
            break;
        }
    }
    const int count = int(enabled.size());
    // C++ remainders keep the sign, hence the added count. With options 0, 2 and 3 enabled,
    // current 0 and step -1: (-1 % 3 + 3) % 3 = 2, which is option 3.
    const int target = enabled[((current + step) % count + count) % count];
    const QVariant value = valueAt(target);
    setSelection(value);
    setFocusedIndex(target);
    Q_EMIT chosen(value);
    return target;
}

void PillSegmentsModel::choose(int index)
{
    if (!isEnabled(index))
        return;
    const QVariant value = valueAt(index);
    setSelection(value);
    // Emitted even when the value was already selected; the focus is left alone, unlike in move.
    Q_EMIT chosen(value);
}

} // namespace qm::ui
