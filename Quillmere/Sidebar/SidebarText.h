#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The sidebar's texts and rules that follow from the account and the rename sheet's field, kept out
// of QML so that they are tested: bindings call these with the values they depend on.
class SidebarText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr const char* fallbackTitle = "Quillmere account";

    using QObject::QObject;

    // The avatar's letter: the e-mail address's first character, upper-cased; the product's initial
    // without an address.
    Q_INVOKABLE static QString avatarInitial(const QString& email);
    // The address, or "Quillmere account" without one.
    Q_INVOKABLE static QString accountTitle(const QString& email);
    // "Loading balance…" before the account is known, "Balance unavailable" when its refresh failed,
    // else the amount ("Unknown" when it does not read as an amount) and " available".
    Q_INVOKABLE static QString balanceLine(bool hasAccount, const QString& availableUSD, const QString& errorMessage);
    // Whether a chat may be renamed to `title` as typed: something besides white space, and at most
    // 200 characters before trimming.
    Q_INVOKABLE static bool canRename(const QString& title);
};

} // namespace qm::ui
