#include "CopyFeedback.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUuid>

CopyFeedback::CopyFeedback(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(feedbackMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        copiedId_.clear();
        Q_EMIT copiedIdChanged();
    });
}

void CopyFeedback::setDuration(int milliseconds)
{
    if (milliseconds == timer_.interval())
        return;
    timer_.setInterval(milliseconds);
    Q_EMIT durationChanged();
}

void CopyFeedback::copy(const QString& text)
{
    // setText replaces whatever the clipboard held.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    copiedId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    timer_.start(); // a press while the feedback shows starts the time again
    Q_EMIT copiedIdChanged();
}
