#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qm::ui {

// What an answer does to its question, as the roles of the desktop's button boxes say. The keys and
// the look follow from the roles alone (defaultAnswer, cancelAnswer, DialogAnswerRow): Return and
// Enter answer an untouched question with its default and press whichever answer the person moved the
// keyboard to; Escape and closing the window choose the cancel answer. A destructive answer is never
// the default, so Return reaches it only where the person moved the keyboard.
namespace DialogRole {
Q_NAMESPACE
QML_ELEMENT
enum Role {
    Accept,      // goes on and loses nothing ("Save chat", "Enable tools"); drawn filled
    Reject,      // leaves everything as it was ("Cancel")
    Destructive, // loses or risks something ("Discard", "Delete"); drawn in the brand colour
    Action,      // anything else ("Choose legacy data")
};
Q_ENUM_NS(Role)
} // namespace DialogRole

// One answer of a question.
struct DialogAnswer {
    Q_GADGET
    QML_VALUE_TYPE(dialogAnswer)
    Q_PROPERTY(QString title MEMBER title FINAL)
    Q_PROPERTY(qm::ui::DialogRole::Role role MEMBER role FINAL)
    Q_PROPERTY(bool pressedByReturn MEMBER pressedByReturn FINAL)

public:
    QString title;
    DialogRole::Role role = DialogRole::Action;
    // False for an answer that only Space or a click gives, wherever the keyboard is (full access to
    // the computer).
    bool pressedByReturn = true;

    bool operator==(const DialogAnswer&) const = default;
};

// The index of the answer Return and Enter give while the keyboard is where the question put it: the
// first accepting answer; the cancel answer when none accepts; none when the accepting answer takes
// only its button. And the index of the cancel answer, which Escape gives.
std::optional<int> defaultAnswer(std::span<const DialogAnswer> answers);
std::optional<int> cancelAnswer(std::span<const DialogAnswer> answers);

// A modal question to the user: a message, an explanation and its answers in display order.
struct DialogAlert {
    QString message;
    QString informativeText;
    std::vector<DialogAnswer> answers;

    std::optional<int> defaultIndex() const { return defaultAnswer(answers); }
    std::optional<int> cancelIndex() const { return cancelAnswer(answers); }
};

// The answers as QML makes and reads them: a question a view declares itself lists its answers made
// here, and every question's view reads here which answer Return and Escape give.
class DialogAnswers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE qm::ui::DialogAnswer make(const QString& title, qm::ui::DialogRole::Role role,
                                          bool pressedByReturn = true) const;
    // -1 when there is none.
    Q_INVOKABLE int defaultIndex(const QVariantList& answers) const;
    Q_INVOKABLE int cancelIndex(const QVariantList& answers) const;
};

// The prompt being shown, as the dialog view reads it and answers it.
class DialogRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dialog service makes each request.")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    // The answers in display order (DialogAnswer values), as the alert view takes them.
    Q_PROPERTY(QVariantList answers READ answers CONSTANT)
public:
    struct State;
    DialogRequest(std::shared_ptr<State> state, QObject* parent);

    const DialogAlert& alert() const;
    QString message() const { return alert().message; }
    QString informativeText() const { return alert().informativeText; }
    QStringList buttonTitles() const;
    QVariantList answers() const;

    // The user chose the answer at `index`; false for an index out of range or a request already answered.
    Q_INVOKABLE bool choose(int index);
    // Return on the untouched question and Escape: the default or the cancel answer; false when the
    // question has none.
    Q_INVOKABLE bool chooseDefault();
    Q_INVOKABLE bool chooseCancel();
    // The answer titled `title`, as a test script names it.
    bool chooseTitled(const QString& title);

private:
    std::shared_ptr<State> m_state;
};

// Shows the application's prompts one at a time, in the order they are asked, and hands each asker
// the answer the user chose. The dialog view shows `current` and answers it; tests answer it
// themselves. Main thread only.
//
// Every asker is resumed exactly once, from the event loop: with the chosen answer, or with the
// question's cancel answer (-1 when it has none) when the service is destroyed first. What the asker
// holds stays alive by itself; the service may go at any moment.
class DialogService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application model keeps the one dialog service.")
    Q_PROPERTY(qm::ui::DialogRequest* current READ current NOTIFY currentChanged)
public:
    explicit DialogService(QObject* parent = nullptr);
    ~DialogService() override;

    // The index of the chosen answer.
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
