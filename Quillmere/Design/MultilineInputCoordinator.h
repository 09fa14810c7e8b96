#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QTextDocument;

namespace qm::ui {

// What MultilineInput adds to a TextArea: every line exactly 20 pixels high, the height the input
// wants (its text's height plus the 12-pixel insets, clamped between minHeight and maxHeight), the send
// keys under the enter-to-send preference, Tab moving the focus, nothing sent while an input method is
// composing, and a text binding that never loops: an outside replacement of the text clears the undo
// history, typing keeps it.
class MultilineInputCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* textArea READ textArea WRITE setTextArea NOTIFY textAreaChanged FINAL)
    // The bound text. Writing a different text replaces the input's text and clears its undo history.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(qreal minHeight READ minHeight WRITE setMinHeight NOTIFY limitsChanged FINAL)
    Q_PROPERTY(qreal maxHeight READ maxHeight WRITE setMaxHeight NOTIFY limitsChanged FINAL)
    Q_PROPERTY(qreal measuredHeight READ measuredHeight NOTIFY measuredHeightChanged FINAL)
    Q_PROPERTY(bool enterToSend READ enterToSend WRITE setEnterToSend NOTIFY keysChanged FINAL)
    // Whether the input has a send action at all; without one no key sends.
    Q_PROPERTY(bool canSubmit READ canSubmit WRITE setCanSubmit NOTIFY keysChanged FINAL)
    Q_PROPERTY(QString accessibleHelp READ accessibleHelp NOTIFY keysChanged FINAL)
public:
    static constexpr qreal lineHeight = 20;
    static constexpr qreal inset = 12;

    enum class KeyAction { PassThrough, Submit, InsertNewline, FocusNext, FocusPrevious };
    // What a key press does. Return and keypad Enter: Ctrl sends; plain Return sends under enter-to-send,
    // Shift-Return never does; without a send action every Return inserts a line break.
    static KeyAction decide(int key, Qt::KeyboardModifiers modifiers, bool composing, bool canSubmit, bool enterToSend);
    // max(min(used + 24, ...)): `maxHeight` wins when `minHeight` exceeds it.
    static qreal clampedHeight(qreal usedHeight, qreal minHeight, qreal maxHeight);
    static QString helpText(bool canSubmit, bool enterToSend);

    explicit MultilineInputCoordinator(QObject* parent = nullptr);

    QQuickItem* textArea() const { return m_textArea; }
    void setTextArea(QQuickItem* textArea);
    QString text() const { return m_text; }
    void setText(const QString& text);
    qreal minHeight() const { return m_minHeight; }
    void setMinHeight(qreal height);
    qreal maxHeight() const { return m_maxHeight; }
    void setMaxHeight(qreal height);
    qreal measuredHeight() const { return m_measuredHeight; }
    bool enterToSend() const { return m_enterToSend; }
    void setEnterToSend(bool enterToSend);
    bool canSubmit() const { return m_canSubmit; }
    void setCanSubmit(bool canSubmit);
    QString accessibleHelp() const { return helpText(m_canSubmit, m_enterToSend); }

    // Lays the text out and updates measuredHeight when it moved by more than one pixel.
    Q_INVOKABLE void measure();

Q_SIGNALS:
    void textAreaChanged();
    void textChanged();
    // The user changed the text (typing, pasting, undo); the owner of the binding stores it.
    void textEdited(const QString& text);
    void limitsChanged();
    void measuredHeightChanged();
    void keysChanged();
    void submit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void textAreaTextChanged();

private:
    QTextDocument* document() const;
    void applyLineHeight();
    void replaceText();

    QPointer<QQuickItem> m_textArea;
    QString m_text;
    qreal m_minHeight = 44;
    qreal m_maxHeight = 200;
    qreal m_measuredHeight = 44;
    bool m_enterToSend = true;
    bool m_canSubmit = false;
    bool m_replacing = false;
    QMetaObject::Connection m_textConnection;
    QMetaObject::Connection m_layoutConnection;
};

} // namespace qm::ui
