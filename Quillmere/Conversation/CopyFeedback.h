#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The code block's copy button: puts the code on the clipboard as plain text and says "Copied" until
// the feedback time has passed since the last press.
class CopyFeedback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A fresh identifier for every copy while the feedback shows; empty otherwise.
    Q_PROPERTY(QString copiedId READ copiedId NOTIFY copiedIdChanged FINAL)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)

public:
    static constexpr int feedbackMilliseconds = 2000;

    explicit CopyFeedback(QObject* parent = nullptr);

    QString copiedId() const { return copiedId_; }
    int duration() const { return timer_.interval(); }
    void setDuration(int milliseconds);

    Q_INVOKABLE void copy(const QString& text);

Q_SIGNALS:
    void copiedIdChanged();
    void durationChanged();

private:
    QTimer timer_;
    QString copiedId_;
};
