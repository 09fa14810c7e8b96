#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The four window preferences kept in the standard user defaults, and the transcript scale that
// follows the text size. Every assignment is written to the defaults, changed or not.
// A part of the application model, which owns it and keeps the state it shows.
class WindowPreferences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(double sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY sidebarWidthChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString textSize READ textSize WRITE setTextSize NOTIFY textSizeChanged)
    Q_PROPERTY(bool enterToSend READ enterToSend WRITE setEnterToSend NOTIFY enterToSendChanged)
    Q_PROPERTY(double transcriptScale READ transcriptScale NOTIFY textSizeChanged)

public:
    explicit WindowPreferences(ApplicationModel& model);

    double sidebarWidth() const;
    void setSidebarWidth(double value);
    QString appearance() const;
    void setAppearance(const QString& value);
    QString textSize() const;
    void setTextSize(const QString& value);
    bool enterToSend() const;
    void setEnterToSend(bool value);
    double transcriptScale() const;

    // Gives every top-level window the chosen theme.
    Q_INVOKABLE void applyAppearance();
    // Moves the text size through Small, Default and Large by a signed step, clamped.
    Q_INVOKABLE void adjustTextSize(int step);

Q_SIGNALS:
    void sidebarWidthChanged();
    void appearanceChanged();
    void textSizeChanged();
    void enterToSendChanged();

private:
    ApplicationModel& m_model;
};

} // namespace qm::ui
