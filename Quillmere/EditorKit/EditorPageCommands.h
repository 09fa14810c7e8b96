#pragma once

#include "Quillmere/EditorKit/EditorMessages.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Where an editor page's cancel and save gestures go, with the rule that decides whether a save may
// start. The page's owner keeps the draft and runs the save; this only routes: Escape and the window's
// close message always reach cancel (even while saving: the owner ignores a leave during its save),
// while Return and the menu's save message reach save only while the page is shown and enabled, the
// owner allows a save and none runs.
class EditorPageCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The application's message object; null listens to nothing.
    Q_PROPERTY(qm::ui::EditorMessages* notifications READ notifications WRITE setNotifications NOTIFY notificationsChanged FINAL)
    // The page is shown; a hidden page reacts to no message.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY stateChanged FINAL)
    // The page is enabled (false when an enclosing view disables it).
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave WRITE setCanSave NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool saving READ saving WRITE setSaving NOTIFY stateChanged FINAL)
    // Whether a save may start now.
    Q_PROPERTY(bool saveAllowed READ saveAllowed NOTIFY stateChanged FINAL)
public:
    explicit EditorPageCommands(QObject* parent = nullptr);

    EditorMessages* notifications() const { return m_notifications; }
    void setNotifications(EditorMessages* notifications);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool canSave() const { return m_canSave; }
    void setCanSave(bool canSave);
    bool saving() const { return m_saving; }
    void setSaving(bool saving);
    bool saveAllowed() const { return m_active && m_enabled && m_canSave && !m_saving; }

public Q_SLOTS:
    // Back, "Cancel", Escape and the close message: asks the owner to leave (the owner decides
    // whether to ask first, and ignores it during a save).
    void requestCancel();
    // Return, the save button and the save message: asks the owner to save when a save is allowed.
    // True when it asked.
    bool requestSave();

Q_SIGNALS:
    void notificationsChanged();
    void stateChanged();
    void cancel();
    void save();

private:
    template <typename T>
    void assign(T& field, T value);

    QPointer<EditorMessages> m_notifications;
    QMetaObject::Connection m_closeConnection;
    QMetaObject::Connection m_saveConnection;
    bool m_active = true;
    bool m_enabled = true;
    bool m_canSave = false;
    bool m_saving = false;
};

} // namespace qm::ui
