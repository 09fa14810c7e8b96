#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace qm::ui {

// One button of a prompt. Return picks the default button and Escape the cancel button; one button
// may be both (the lone "Cancel" of a prompt that offers nothing else to keep). A destructive button
// is never Return's: a prompt that marks one as its default answers Return with its cancel button.
struct DialogButton {
    QString title;
    bool isDefault = false;
    bool isCancel = false;
    bool isDestructive = false;
};

// A modal question to the user: a message, an explanation and its buttons in display order.
struct DialogAlert {
    QString message;
    QString informativeText;
    std::vector<DialogButton> buttons;

    // The index of the default or cancel button; none when no button has that role. The default is
    // the cancel button where the one marked default is destructive.
    std::optional<int> defaultIndex() const;
    std::optional<int> cancelIndex() const;
};

// The prompt being shown, as the dialog view reads it and answers it.
class DialogRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dialog service makes each request.")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    Q_PROPERTY(QStringList buttonTitles READ buttonTitles CONSTANT)
    // The buttons in display order, as the alert view takes them: { title, isDefault, isCancel,
    // isDestructive }, the default being the one Return answers.
    Q_PROPERTY(QVariantList buttons READ buttons CONSTANT)
    Q_PROPERTY(int defaultIndex READ defaultIndexValue CONSTANT)
    Q_PROPERTY(int cancelIndex READ cancelIndexValue CONSTANT)
public:
    struct State;
    DialogRequest(std::shared_ptr<State> state, QObject* parent);

    const DialogAlert& alert() const;
    QString message() const { return alert().message; }
    QString informativeText() const { return alert().informativeText; }
    QStringList buttonTitles() const;
    QVariantList buttons() const;
    int defaultIndexValue() const { return alert().defaultIndex().value_or(-1); }
    int cancelIndexValue() const { return alert().cancelIndex().value_or(-1); }

    // The user chose the button at `index`; false for an index out of range or a request already answered.
    Q_INVOKABLE bool choose(int index);
    // Return and Escape: the default or the cancel button; false when the prompt has none.
    Q_INVOKABLE bool chooseDefault();
    Q_INVOKABLE bool chooseCancel();
    // The button titled `title`, as a test script names it.
    bool chooseTitled(const QString& title);

private:
    std::shared_ptr<State> m_state;
};

// Shows the application's prompts one at a time, in the order they are asked, and hands each asker
// the button the user chose. The dialog view shows `current` and answers it; tests answer it
// themselves. Main thread only.
//
// Every asker is resumed exactly once, from the event loop: with the chosen button, or with the
// prompt's cancel button (-1 when it has none) when the service is destroyed first. What the asker
// holds stays alive by itself; the service may go at any moment.
class DialogService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application model keeps the one dialog service.")
    Q_PROPERTY(qm::ui::DialogRequest* current READ current NOTIFY currentChanged)
public:
    explicit DialogService(QObject* parent = nullptr);
    ~DialogService() override;

    // The index of the chosen button.
    QCoro::Task<int> ask(DialogAlert alert);

    DialogRequest* current() const { return m_current; }
    // Prompts asked and not yet shown, the current one excluded.
    std::size_t queued() const { return m_queue.size(); }

Q_SIGNALS:
    void currentChanged();

private:
    void showNext();
    void answered(const std::shared_ptr<DialogRequest::State>& state);

    std::deque<std::shared_ptr<DialogRequest::State>> m_queue;
    QPointer<DialogRequest> m_current;
    std::shared_ptr<DialogRequest::State> m_currentState;
};

} // namespace qm::ui
