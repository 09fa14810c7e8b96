#pragma once

#include "QuillmereKit/Service/APIClient.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace qm::ui {

// The fixed facts and derived texts of the settings screen: its sections, the account's amounts,
// the website's address, the version facts of the About pane and the shortcut table. Main thread.
class SettingsText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The sections in order (settingsSections), each { title, symbol, file }; a section's index is its
    // SettingsPane value.
    Q_PROPERTY(QVariantList sections READ sections CONSTANT FINAL)
    Q_PROPERTY(QString version READ version CONSTANT FINAL)
    Q_PROPERTY(bool isBeta READ isBeta CONSTANT FINAL)
    Q_PROPERTY(QString publisher READ publisher CONSTANT FINAL)
    Q_PROPERTY(QUrl betaPage READ betaPage CONSTANT FINAL)
    Q_PROPERTY(bool hasBetaPage READ hasBetaPage CONSTANT FINAL)
    Q_PROPERTY(QString betaNote READ betaNote CONSTANT FINAL)
    // The Shortcuts pane's rows, each { title, combinations: [[key, ...], ...] }.
    Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT FINAL)

public:
    // Below this width the settings screen is compact: no section list, a section menu instead.
    static constexpr double compactBelow = 720;

    static SettingsText* create(QQmlEngine*, QJSEngine*);

    static QVariantList sections();
    QString version() const;
    bool isBeta() const;
    static QString publisher();
    static QUrl betaPage();
    // Whether the beta page's address is a valid one (the link is left out when it is not).
    static bool hasBetaPage() { return betaPage().isValid(); }
    static QString betaNote();
    static QVariantList shortcuts();

    // Whether a screen this wide is compact.
    Q_INVOKABLE static bool isCompact(double width) { return !(width >= compactBelow); }
    // An amount of the account: its display text; else "Unavailable" after a failure, "Loading…" before.
    Q_INVOKABLE static QString amount(const QString& usd, bool failed);
    // The account page on the service's website: the client's base address with "settings" appended;
    // empty when there is no client.
    Q_INVOKABLE static QUrl websiteURL(qm::APIClient* client);
    // What a screen reader says for a row of key combinations: each combination's keys joined by a
    // space, the combinations joined by " or ".
    Q_INVOKABLE static QString spokenShortcut(const QVariantList& combinations);
};

} // namespace qm::ui
