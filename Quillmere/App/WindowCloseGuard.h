#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// Decides whether a request to close the main window may go on. An open editor pane closes instead
// (unless the settings lie over it); a chat with nothing to lose lets the window close at once;
// otherwise the "Keep this chat?" question is asked first, and only its go-ahead empties the chat and
// closes the window. A second request while the question is open is ignored. Closing the window never
// quits the application. Placed by the root view; watches the close events of its `window`.
class WindowCloseGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ui::ApplicationModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged FINAL)
    // The question for closing the window is open.
    Q_PROPERTY(bool checkingClose READ checkingClose NOTIFY checkingCloseChanged FINAL)

public:
    // The question's task ends at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    static constexpr const char* closedMessage = "Main window closed; app remains running";

    using QObject::QObject;
    ~WindowCloseGuard() override;

    ApplicationModel* model() const { return m_model; }
    void setModel(ApplicationModel* model);
    QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);
    bool checkingClose() const { return m_checkingClose; }

    // Whether a close request may go on now; when it may not, what replaces it has started.
    bool shouldClose();

Q_SIGNALS:
    void modelChanged();
    void windowChanged();
    void checkingCloseChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> askThenClose();
    void setCheckingClose(bool checking);

    QPointer<ApplicationModel> m_model;
    QPointer<QWindow> m_window;
    bool m_checkingClose = false;
    // The question said yes: the close that follows is not asked about again.
    bool m_closingAfterQuestion = false;
};

} // namespace qm::ui
