/*
 * Works out the sidebar's account and rename texts from the values passed in, keeping no state of
 * its own.
 */
#include "SidebarText.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/USDFormatting.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QTextBoundaryFinder>

namespace qm::ui {

QString SidebarText::avatarInitial(const QString& email)
{
    const QString source = email.isEmpty() ? QString::fromLatin1(fallbackTitle) : email;
    // The first character as the reader sees it (a letter with its marks, a surrogate pair).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = finder.toNextBoundary();
    // An "e" followed by a combining accent ends at 2, so both code units are kept; without a
    // boundary one unit is taken.
    return source.left(end > 0 ? end : 1).toUpper();
}

QString SidebarText::accountTitle(const QString& email)
{
    return email.isEmpty() ? QString::fromLatin1(fallbackTitle) : email;
}

QString SidebarText::balanceLine(bool hasAccount, const QString& availableUSD, const QString& errorMessage)
{
    // The error counts only while there is no account; afterwards a failed refresh leaves the
    // amount in view.
    if (!hasAccount)
        return errorMessage.isEmpty() ? QStringLiteral("Loading balance\u2026") : QStringLiteral("Balance unavailable");
    const auto amount = USDFormatting::display(availableUSD.toStdString(), false);
    return (amount ? QString::fromStdString(*amount) : QStringLiteral("Unknown")) + QStringLiteral(" available");
}

bool SidebarText::canRename(const QString& title)
{
    if (title.trimmed().isEmpty())
        return false;
    const std::string text = title.toStdString();
    // Counts the untrimmed text, so surrounding spaces use up the limit too.
    return utf8::characterCount(text) <= ChatSession::maxTitleCharacters;
}

} // namespace qm::ui
