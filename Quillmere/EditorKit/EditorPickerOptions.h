#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The rules of an editor's menu picker over ControlOption records ({ value, title, enabled, subtitle },
// enabled true when absent): its menu rows, which are named by position so that two options may share a title,
// the title it shows for the current selection, and what a choice writes.
class EditorPickerOptions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // ControlMenuItem records, one per option in order: { itemId: position, title, subtitle, selected, enabled }.
    Q_INVOKABLE static QVariantList menuItems(const QVariantList& options, const QVariant& selection);
    // The title of the first option whose value equals `selection`; empty when none does.
    Q_INVOKABLE static QString titleOf(const QVariantList& options, const QVariant& selection);
    // The value of the row `itemId` names, or nothing (undefined) for a disabled or unknown row.
    Q_INVOKABLE static QVariant chosen(const QVariantList& options, const QString& itemId);

    // Whether two option values are the same value (a number from QML equals the same integer).
    static bool same(const QVariant& a, const QVariant& b);
};

} // namespace qm::ui
