/*
 * Writes markdown or plain text into the text document it is given, and decides which links may
 * open. Each setter ignores an unchanged value; otherwise it emits its signal and calls render(),
 * which rebuilds the document or, for plain text that has grown, appends the new end. That append
 * relies on shown_ matching what the document holds, so every setter except the one for the text
 * itself clears it first.
 */
#include "InlineTextRenderer.h"

#include "QuillmereKit/Markdown/MarkdownParser.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QDesktopServices>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

InlineTextRenderer::InlineTextRenderer(QObject* parent)
    : QObject(parent)
{
}

void InlineTextRenderer::setDocument(QQuickTextDocument* document)
{
    if (document_ == document)
        return;
    document_ = document;
    shown_.clear();
    Q_EMIT documentChanged();
    render();
}

// Leaves shown_ alone, unlike the other setters, so that render() can tell when plain text has
// only grown.
void InlineTextRenderer::setMarkdown(const QString& markdown)
{
    if (markdown_ == markdown)
        return;
    markdown_ = markdown;
    Q_EMIT markdownChanged();
    render();
}

void InlineTextRenderer::setPlain(bool plain)
{
    if (plain_ == plain)
        return;
    plain_ = plain;
    shown_.clear();
    Q_EMIT plainChanged();
    render();
}

// Clearing shown_ forces a rebuild: an append would leave the text already there with its old line
// spacing.
#define QM_STYLE_SETTER(name, member, type)  \
    void InlineTextRenderer::name(type value) \
    {                                         \
        if (member == value)                  \
            return;                           \
        member = value;                       \
        shown_.clear();                       \
        Q_EMIT styleChanged();                \
        render();                             \
    }

QM_STYLE_SETTER(setCodeFamily, codeFamily_, const QString&)
QM_STYLE_SETTER(setCodePixelSize, codePixelSize_, qreal)
QM_STYLE_SETTER(setCodeBackground, codeBackground_, const QColor&)
QM_STYLE_SETTER(setLinkColor, linkColor_, const QColor&)
QM_STYLE_SETTER(setLineSpacing, lineSpacing_, qreal)

#undef QM_STYLE_SETTER

bool InlineTextRenderer::isOpenable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // A URL can have the right scheme and still no host, as "https:notes" does; it is refused.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool InlineTextRenderer::openLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!isOpenable(url))
        return false;
    return QDesktopServices::openUrl(url);
}

void InlineTextRenderer::render()
{
    if (!document_)
        return;
    QTextDocument* document = document_->textDocument();
    QTextCursor cursor(document);

    QTextBlockFormat blockFormat;
    blockFormat.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);

    if (plain_) {
        // Every text starts with an empty shown_, so that case is ruled out first and gets the
        // full rebuild with its line spacing. With "ab" shown, "abc" inserts only "c" at the end.
        if (!shown_.isEmpty() && markdown_.startsWith(shown_)) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(markdown_.sliced(shown_.size()));
        } else {
            document->clear();
            // Set while the document is a single empty block; blocks started by line feeds in the
            // inserted text take over its format.
            cursor.setBlockFormat(blockFormat);
            cursor.insertText(markdown_);
        }
        shown_ = markdown_;
        return;
    }

    document->clear();
    cursor.setBlockFormat(blockFormat);
    const qm::InlineText text = qm::MarkdownParser::inlineText(qm::utf8::fromQString(markdown_));
    for (const auto& run : text.runs) {
        QTextCharFormat format;
        if (run.style & qm::InlineStyle::emphasis)
            format.setFontItalic(true);
        if (run.style & qm::InlineStyle::strong)
            format.setFontWeight(QFont::Bold);
        if (run.style & qm::InlineStyle::strikethrough)
            format.setFontStrikeOut(true);
        if (run.style & qm::InlineStyle::code) {
            if (!codeFamily_.isEmpty())
                format.setFontFamilies({codeFamily_});
            format.setFontFixedPitch(true);
            // Regular weight even inside a heading or a header cell.
            format.setFontWeight(QFont::Normal);
            if (codePixelSize_ > 0) {
                QFont font;
                font.setPixelSize(qRound(codePixelSize_));
                // Merges only the size set on this font, so the family, pitch and weight chosen
                // above stay.
                format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
            }
            format.setBackground(codeBackground_);
        }
        // An image shows its alt text; a link opens only when it is http or https.
        if (run.link && !run.image) {
            const QString destination = qm::utf8::toQString(run.link->destination);
            // Parsed strictly, as in openLink(), so a destination that becomes an anchor here
            // passes the same test there.
            if (isOpenable(QUrl(destination, QUrl::StrictMode))) {
                format.setAnchor(true);
                format.setAnchorHref(destination);
                format.setForeground(linkColor_);
                if (!run.link->title.empty())
                    format.setToolTip(qm::utf8::toQString(run.link->title));
            }
        }
        cursor.insertText(qm::utf8::toQString(run.text), format);
    }
    // The document now holds styled runs, not markdown_ as typed, so it must not serve as a base
    // for appending.
    shown_.clear();
}
