/*
 * Sits between a text area and its QML owner, intercepting key presses and keeping text and height
 * in step. Key presses reach eventFilter, which asks the stateless decide what to do and then acts
 * on the area through its properties and methods. Text travels two ways: setText pushes it through
 * replaceText, while edits come back through textAreaTextChanged, with m_text as the shared copy
 * that both compare against to stop loops. Height follows the document's layout: measure runs
 * after a replacement, on a size change and when a limit changes.
 */
#include "MultilineInputCoordinator.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace qm::ui {

MultilineInputCoordinator::KeyAction MultilineInputCoordinator::decide(int key, Qt::KeyboardModifiers modifiers,
                                                                       bool composing, bool canSubmit, bool enterToSend)
{
    // While composing, even Tab and Return belong to the input method, so this test comes before
    // the others.
    if (composing)
        return KeyAction::PassThrough;
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Shift-Tab can arrive as Key_Tab with Shift or as Key_Backtab, so both forms are handled.
    // With Ctrl, Alt or Meta held, neither moves the focus.
    if (key == Qt::Key_Tab && !(modifiers & chord))
        return modifiers & Qt::ShiftModifier ? KeyAction::FocusPrevious : KeyAction::FocusNext;
    if (key == Qt::Key_Backtab && !(modifiers & chord))
        return KeyAction::FocusPrevious;
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return KeyAction::PassThrough;
    const bool plainOrShift = !(modifiers & chord);
    // PassThrough leaves the line break to the text area itself; InsertNewline makes eventFilter
    // insert one for Return combined with Ctrl, Alt or Meta.
    if (!canSubmit)
        return plainOrShift ? KeyAction::PassThrough : KeyAction::InsertNewline;
    // Tested before Shift, so Ctrl-Shift-Return sends as well.
    if (modifiers & Qt::ControlModifier)
        return KeyAction::Submit;
    if (enterToSend && !(modifiers & Qt::ShiftModifier))
        return KeyAction::Submit;
    // What remains is Return without Ctrl, either with Shift or with enter-to-send off. For
    // example, Alt-Return breaks the line when enterToSend is false, but has already been sent
    // above when it is true.
    return plainOrShift ? KeyAction::PassThrough : KeyAction::InsertNewline;
}

qreal MultilineInputCoordinator::clampedHeight(qreal usedHeight, qreal minHeight, qreal maxHeight)
{
    // With limits 44 and 200, one line gives 20 + 24 = 44, three give 60 + 24 = 84, and ten give
    // 224, cut to 200.
    return std::min(std::max(usedHeight + 2 * inset, minHeight), maxHeight);
}

QString MultilineInputCoordinator::helpText(bool canSubmit, bool enterToSend)
{
    if (!canSubmit)
        return {};
    return enterToSend ? QStringLiteral("Return sends. Shift-Return inserts a new line.")
                       : QStringLiteral("Ctrl-Return sends. Return inserts a new line.");
}

MultilineInputCoordinator::MultilineInputCoordinator(QObject* parent)
    : QObject(parent)
{
}

QTextDocument* MultilineInputCoordinator::document() const
{
    if (!m_textArea)
        return nullptr;
    auto* quickDocument = m_textArea->property("textDocument").value<QQuickTextDocument*>();
    return quickDocument ? quickDocument->textDocument() : nullptr;
}

void MultilineInputCoordinator::setTextArea(QQuickItem* textArea)
{
    if (m_textArea == textArea)
        return;
    if (m_textArea)
        m_textArea->removeEventFilter(this);
    // The slots read m_textArea, not the sender, so a connection left on the old area would make
    // its signals act on the new one.
    QObject::disconnect(m_textConnection);
    QObject::disconnect(m_layoutConnection);
    m_textArea = textArea;
    if (textArea) {
        textArea->installEventFilter(this);
        // String-based because textChanged belongs to the concrete text item and QQuickItem
        // doesn't declare it.
        m_textConnection = connect(textArea, SIGNAL(textChanged()), this, SLOT(textAreaTextChanged()));
        if (QTextDocument* doc = document()) {
            m_layoutConnection = connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                         &MultilineInputCoordinator::measure);
        }
        // On attaching, m_text wins: whatever the area already held is overwritten, even by an
        // empty string.
        replaceText();
    }
    Q_EMIT textAreaChanged();
}

void MultilineInputCoordinator::setText(const QString& text)
{
    if (m_text == text)
        return;
    // Stored before the signal and before replaceText, which copies m_text into the area.
    // Listeners to textChanged therefore run while the area still shows the old text.
    m_text = text;
    Q_EMIT textChanged();
    replaceText();
}

void MultilineInputCoordinator::replaceText()
{
    if (!m_textArea)
        return;
    QTextDocument* doc = document();
    if (m_textArea->property("text").toString() != m_text) {
        // Setting the property fires the area's textChanged at once. The flag keeps that from
        // being reported as a user edit, even if the area reads back a slightly different text
        // than it was given.
        m_replacing = true;
        m_textArea->setProperty("text", m_text);
        m_replacing = false;
    }
    // The format changes go on the undo stack too, so they must come before it is cleared;
    // measuring comes last to see the final line heights.
    applyLineHeight();
    // An outside replacement is no step the user can undo.
    if (doc)
        doc->clearUndoRedoStacks();
    measure();
}

void MultilineInputCoordinator::textAreaTextChanged()
{
    if (m_replacing || !m_textArea)
        return;
    const QString current = m_textArea->property("text").toString();
    if (current == m_text)
        return;
    // Updated before the signals, so an owner that writes the same text back from textEdited is
    // stopped by the equality test in setText and the undo history survives.
    m_text = current;
    Q_EMIT textChanged();
    Q_EMIT textEdited(current);
}

void MultilineInputCoordinator::applyLineHeight()
{
    // Text set from outside comes in blocks without our format; typed and pasted lines inherit it
    // from the block they split.
    QTextDocument* doc = document();
    if (!doc)
        return;
    QTextCursor cursor(doc);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        // Blocks already at the fixed height are left untouched, so a repeated pass adds no
        // document changes.
        if (format.lineHeightType() == QTextBlockFormat::FixedHeight && format.lineHeight() == lineHeight)
            continue;
        QTextBlockFormat fixed;
        fixed.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
        cursor.setPosition(block.position());
        // Merging sets just the line height properties and keeps the rest of the block's format.
        cursor.mergeBlockFormat(fixed);
    }
}

void MultilineInputCoordinator::measure()
{
    QTextDocument* doc = document();
    if (!doc || !doc->documentLayout())
        return;
    // documentSize includes the document's margin at top and bottom; it is taken off here because
    // clampedHeight adds the insets instead.
    const qreal used = doc->documentLayout()->documentSize().height() - 2 * doc->documentMargin();
    const qreal clamped = clampedHeight(used, m_minHeight, m_maxHeight);
    // From 44, a result of 45 is ignored and 46 is taken, so measuredHeight may differ from the
    // clamped value by up to one pixel.
    if (std::abs(clamped - m_measuredHeight) <= 1)
        return;
    m_measuredHeight = clamped;
    Q_EMIT measuredHeightChanged();
}

void MultilineInputCoordinator::setMinHeight(qreal height)
{
    if (m_minHeight == height)
        return;
    m_minHeight = height;
    Q_EMIT limitsChanged();
    measure();
}

void MultilineInputCoordinator::setMaxHeight(qreal height)
{
    if (m_maxHeight == height)
        return;
    m_maxHeight = height;
    Q_EMIT limitsChanged();
    measure();
}

void MultilineInputCoordinator::setEnterToSend(bool enterToSend)
{
    if (m_enterToSend == enterToSend)
        return;
    m_enterToSend = enterToSend;
    Q_EMIT keysChanged();
}

void MultilineInputCoordinator::setCanSubmit(bool canSubmit)
{
    if (m_canSubmit == canSubmit)
        return;
    m_canSubmit = canSubmit;
    // keysChanged also notifies accessibleHelp, whose text depends on both key settings.
    Q_EMIT keysChanged();
}

bool MultilineInputCoordinator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_textArea || event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool composing = m_textArea->property("inputMethodComposing").toBool();
    switch (decide(key->key(), key->modifiers(), composing, m_canSubmit, m_enterToSend)) {
    case KeyAction::PassThrough: return false;
    case KeyAction::Submit: Q_EMIT submit(); return true;
    case KeyAction::InsertNewline:
        // A read-only area gets no line break, yet the key is still consumed.
        if (!m_textArea->property("readOnly").toBool()) {
            const int start = m_textArea->property("selectionStart").toInt();
            const int end = m_textArea->property("selectionEnd").toInt();
            // The selection is removed first, as typing would do; start remains a valid position
            // for the insertion that follows.
            if (end > start)
                QMetaObject::invokeMethod(m_textArea, "remove", Q_ARG(int, start), Q_ARG(int, end));
            QMetaObject::invokeMethod(m_textArea, "insert", Q_ARG(int, start), Q_ARG(QString, QStringLiteral("\n")));
        }
        return true;
    case KeyAction::FocusNext:
    case KeyAction::FocusPrevious: {
        // Both cases share this body, so the direction is asked for again. The three false
        // arguments don't matter: composing was ruled out to get here, and the Tab branches ignore
        // the other two.
        const bool forward = decide(key->key(), key->modifiers(), false, false, false) == KeyAction::FocusNext;
        // The chain can lead back to the area itself when nothing else takes focus; the focus then
        // stays put and the key is still consumed.
        if (QQuickItem* next = m_textArea->nextItemInFocusChain(forward); next && next != m_textArea)
            next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    }
    return false;
}

} // namespace qm::ui
