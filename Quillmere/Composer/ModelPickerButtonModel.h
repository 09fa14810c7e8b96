#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace qm::ui {

// The model picker button of a composer: the chat's model by name, its help and accessible texts,
// whether its popover is open and how wide, the catalog load the popover starts, choosing a model
// through the chat session, and opening on the application's model-picker message only in the
// window that has the keyboard.
class ModelPickerButtonModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog WRITE setCatalog NOTIFY inputsChanged FINAL)
    // The button: its window decides the popover's width and whether the shortcut concerns it.
    Q_PROPERTY(QQuickItem* anchor READ anchor WRITE setAnchor NOTIFY inputsChanged FINAL)
    // Whether the surroundings enable the button.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool presented READ presented WRITE setPresented NOTIFY presentedChanged FINAL)
    Q_PROPERTY(bool usable READ usable NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString help READ help NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY stateChanged FINAL)

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    static constexpr qreal maximumWidth = 400;
    static constexpr qreal margin = 24;

    explicit ModelPickerButtonModel(QObject* parent = nullptr);

    // min(400, window content width - 24, screen width - 24), each only when known; no lower bound.
    static qreal popoverWidthFor(std::optional<qreal> windowWidth, std::optional<qreal> screenWidth);

    ChatSession* session() const { return m_session; }
    void setSession(ChatSession* session);
    CatalogStore* catalog() const { return m_catalog; }
    void setCatalog(CatalogStore* catalog);
    QQuickItem* anchor() const { return m_anchor; }
    void setAnchor(QQuickItem* anchor);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool presented() const { return m_presented; }
    void setPresented(bool presented);
    // Enabled and the chat not busy.
    bool usable() const;
    bool loading() const { return m_loading; }
    QString selectedName() const;
    QString selectedID() const;
    QString help() const;
    QString accessibleLabel() const;

    // The popover's width for the button's window, worked out when the popover's content is made.
    Q_INVOKABLE qreal popoverWidth() const;
    // The available height of the button's screen (the list keeps clear of its edges); -1 when unknown.
    Q_INVOKABLE qreal screenHeight() const;
    // The application's model-picker message: opens the popover only when the button can be used and
    // its window is the one with the keyboard. Never closes it.
    Q_INVOKABLE void openFromShortcut();
    // The list chose a model: the session decides (it refuses while busy and for some chats), and the
    // popover closes either way.
    Q_INVOKABLE void commit(const QString& modelID);
    // The popover appeared: loads the catalog when nothing has been loaded yet.
    Q_INVOKABLE void popoverShown();
    // The popover went away: its own load stops.
    Q_INVOKABLE void popoverHidden();
    // The error banner's "Retry": loads the catalog again, also while models are listed; runs to its
    // end even when the popover closes.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void inputsChanged();
    void presentedChanged();
    void stateChanged();
    void loadingChanged();
    // The popover closed: the button takes the keyboard focus back.
    void focusRequested();

private:
    void watch();
    void busyOrEnabledChanged();
    // The catalog's entry for the session's model, if it lists one.
    const CatalogModel* selectedModel() const;
    QCoro::Task<void> load(CancellationToken cancellation);
    void setLoading(bool loading);

    QPointer<ChatSession> m_session;
    QPointer<CatalogStore> m_catalog;
    QPointer<QQuickItem> m_anchor;
    bool m_enabled = true;
    bool m_presented = false;
    bool m_loading = false;
    std::unique_ptr<CancellationSource> m_popoverLoad;
    std::vector<QMetaObject::Connection> m_watches;
};

} // namespace qm::ui
