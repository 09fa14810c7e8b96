/*
 * Supplies the settings screen with its fixed and derived texts, as strings, URLs and nested
 * variant lists that QML can read directly. The sections come from the settingsSections table, the
 * version facts from AppVersion, and the rest is built on each call. No state is kept between
 * calls.
 */
#include "Quillmere/Settings/SettingsText.h"

#include "Quillmere/Settings/SettingsPane.h"

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AppVersion.h"
#include "QuillmereKit/Service/USDFormatting.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QStringList>

namespace qm::ui {

namespace {

// Each combination becomes one entry that is itself a list, so a row with two alternatives keeps
// them apart.
QVariantMap shortcut(const QString& title, const QList<QStringList>& combinations)
{
    QVariantList list;
    for (const QStringList& keys : combinations)
        list << QVariant(keys);
    return {{QStringLiteral("title"), title}, {QStringLiteral("combinations"), list}};
}

} // namespace

SettingsText* SettingsText::create(QQmlEngine*, QJSEngine*)
{
    // The QML engine takes ownership of the object a singleton's create function returns, so
    // nothing here deletes it.
    return new SettingsText;
}

QVariantList SettingsText::sections()
{
    QVariantList sections;
    for (const SettingsSection& section : settingsSections) {
        // The table holds untranslated titles, so the lookup happens here; its context must match
        // the one the table marks them with, or the translation is not found.
        sections << QVariantMap{{QStringLiteral("title"), QCoreApplication::translate("SettingsText", section.title)},
                                {QStringLiteral("symbol"), QString::fromLatin1(section.symbol)},
                                {QStringLiteral("file"), QString::fromLatin1(section.file)}};
    }
    return sections;
}

QString SettingsText::version() const
{
    return QString::fromStdString(AppVersion::display());
}

bool SettingsText::isBeta() const
{
    return AppVersion::isBeta();
}

QString SettingsText::publisher()
{
    return QStringLiteral("Quillmere Labs");
}

QUrl SettingsText::betaPage()
{
    // Strict parsing makes a malformed address an invalid URL instead of repairing it, which is
    // what hasBetaPage tests for.
    return QUrl(QStringLiteral("https://quillmere.com/beta"), QUrl::StrictMode);
}

QString SettingsText::betaNote()
{
    return QStringLiteral("New test releases are published at quillmere.com/beta.");
}

QVariantList SettingsText::shortcuts()
{
    const QString ctrl = QStringLiteral("Ctrl");
    const QString shift = QStringLiteral("Shift");
    return {
        shortcut(QStringLiteral("New chat"), {{ctrl, QStringLiteral("N")}}),
        shortcut(QStringLiteral("Save chat"), {{ctrl, QStringLiteral("S")}}),
        shortcut(QStringLiteral("Close window"), {{ctrl, QStringLiteral("W")}}),
        shortcut(QStringLiteral("Stop response"), {{ctrl, QStringLiteral(".")}}),
        shortcut(QStringLiteral("Model picker"), {{ctrl, shift, QStringLiteral("M")}}),
        shortcut(QStringLiteral("Toggle sidebar"), {{ctrl, shift, QStringLiteral("S")}}),
        shortcut(QStringLiteral("Open saved chat 1\u20139"), {{ctrl, QStringLiteral("1\u20139")}}),
        shortcut(QStringLiteral("Settings"), {{ctrl, QStringLiteral(",")}}),
        shortcut(QStringLiteral("Make text bigger / smaller"), {{ctrl, QStringLiteral("+")}, {ctrl, QStringLiteral("\u2212")}}),
        shortcut(QStringLiteral("Reset text size"), {{ctrl, QStringLiteral("0")}}),
    };
}

// A displayable amount wins even when failed is true. Empty text, or text USDFormatting gives no
// display for, falls through to the status words.
QString SettingsText::amount(const QString& usd, bool failed)
{
    if (!usd.isEmpty()) {
        if (const auto shown = USDFormatting::display(usd.toStdString()))
            return QString::fromStdString(*shown);
    }
    return failed ? QStringLiteral("Unavailable") : QStringLiteral("Loading\u2026");
}

QUrl SettingsText::websiteURL(APIClient* client)
{
    if (!client)
        return {};
    QUrl url = client->configuration().baseURL();
    // Exactly one slash must separate the base path from the page: "/app" and "/app/" both give
    // "/app/settings", and an empty path gives "/settings".
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("settings"));
    return url;
}

QString SettingsText::spokenShortcut(const QVariantList& combinations)
{
    // For example, [[Ctrl, Shift, M]] reads "Ctrl Shift M", and [[Ctrl, 1], [Ctrl, 2]] reads "Ctrl
    // 1 or Ctrl 2".
    QStringList spoken;
    for (const QVariant& combination : combinations)
        spoken << combination.toStringList().join(QLatin1Char(' '));
    return spoken.join(QStringLiteral(" or "));
}

} // namespace qm::ui
