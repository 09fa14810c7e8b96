#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Writes one block's text into a TextEdit's document: inline markdown as styled runs, or code as typed.
// The text is only ever inserted as text through a cursor, so nothing in it is read as HTML or rich text.
// Links become anchors only for http and https; any other link shows as plain text.
class InlineTextRenderer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged FINAL)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged FINAL)
    // Code: the text as typed, no inline reading. Text that extends what is shown is appended, so a
    // streaming code block lays out only its new lines.
    Q_PROPERTY(bool plain READ plain WRITE setPlain NOTIFY plainChanged FINAL)
    Q_PROPERTY(QString codeFamily READ codeFamily WRITE setCodeFamily NOTIFY styleChanged FINAL)
    Q_PROPERTY(qreal codePixelSize READ codePixelSize WRITE setCodePixelSize NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY styleChanged FINAL)
    // Extra space between lines, in pixels.
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY styleChanged FINAL)

public:
    explicit InlineTextRenderer(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    QString markdown() const { return markdown_; }
    void setMarkdown(const QString& markdown);
    bool plain() const { return plain_; }
    void setPlain(bool plain);
    QString codeFamily() const { return codeFamily_; }
    void setCodeFamily(const QString& family);
    qreal codePixelSize() const { return codePixelSize_; }
    void setCodePixelSize(qreal size);
    QColor codeBackground() const { return codeBackground_; }
    void setCodeBackground(const QColor& color);
    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& color);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal spacing);

    // Whether a link may open: http and https only.
    static bool isOpenable(const QUrl& url);
    // Opens an http or https link with the desktop's handler; anything else is refused.
    Q_INVOKABLE static bool openLink(const QString& link);

Q_SIGNALS:
    void documentChanged();
    void markdownChanged();
    void plainChanged();
    void styleChanged();

private:
    void render();

    QPointer<QQuickTextDocument> document_;
    QString markdown_;
    QString shown_; // what the document holds, for appending to a growing code block
    bool plain_ = false;
    QString codeFamily_;
    qreal codePixelSize_ = 13;
    QColor codeBackground_;
    QColor linkColor_;
    qreal lineSpacing_ = 0;
};
