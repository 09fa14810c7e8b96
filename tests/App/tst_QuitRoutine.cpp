// test-needs: secret-service
// The application's quit, step by step, through the delegate that owns it and a real model signed in
// against the development service: the order of the steps, the two places a person may cancel, a
// second quit while one runs, a step that never ends, and a signal during a question.

#include "AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/QuitRoutine.h"

#include "QuillmereKit/Async/Wakeup.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace qm;
using namespace qm::test;
using qm::ui::QuitRoutine;

namespace {

// A step the test holds: it ends when the test says so.
struct Gate {
    Wakeup wakeup;
    bool open = false;
    int entered = 0;
    void release()
    {
        open = true;
        wakeup.notify();
    }
};

QCoro::Task<void> waitAt(std::shared_ptr<Gate> gate)
{
    ++gate->entered;
    while (!gate->open)
        co_await gate->wakeup.wait();
}

QCoro::Task<bool> answer(std::shared_ptr<Gate> gate, bool agreed)
{
    co_await waitAt(gate);
    co_return agreed;
}

// The delegate installed over the model, with the quick chat's hooks and the exit recorded.
struct Quit {
    ui::ApplicationDelegate delegate;
    QStringList steps;
    std::vector<int> exits;
    int openedMain = 0;
    std::shared_ptr<Gate> quickChatQuestion = std::make_shared<Gate>();
    bool quickChatAgrees = true;
    std::shared_ptr<Gate> quickChatStop = std::make_shared<Gate>();

    explicit Quit(ui::ApplicationModel* model)
    {
        quickChatQuestion->open = true;
        quickChatStop->open = true;
        if (model)
            delegate.install(model, [this] { ++openedMain; });
        delegate.setQuickChatHooks({}, [this] { return answer(quickChatQuestion, quickChatAgrees); },
                                   [this] { return waitAt(quickChatStop); });
        auto& hooks = delegate.quitRoutine().hooks();
        hooks.stopHotKey = [] {};
        hooks.exit = [this](int code) { exits.push_back(code); };
        QObject::connect(&delegate.quitRoutine(), &QuitRoutine::stepStarted, &delegate,
                         [this](const QString& step) { steps << step; });
    }
    QuitRoutine& routine() { return delegate.quitRoutine(); }
    bool exited() { return QTest::qWaitFor([&] { return !exits.empty(); }, 60000); }
};

// Builds the model and signs in, with the account's local data open and its scheduler started.
bool signedIn(AppFixture& app)
{
    app.build();
    if (!app.signIn())
        return false;
    app.settle();
    return app.model->localData() && app.model->scheduling().isStarted();
}

const QStringList stopping{"stop main chat", "stop quick chat", "stop local work", "detach scheduler",
                           "stop hot key",   "remove tray",     "remove observers", "log",
                           "remove key monitor", "exit"};

} // namespace

class tst_QuitRoutine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stepsRunInOrder_data()
    {
        QTest::addColumn<bool>("withModel");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        const auto mode = [](QuitRoutine::Mode m) { return int(m); };
        QTest::addRow("asked, signed in") << true << mode(QuitRoutine::Mode::Interactive)
                                          << QStringList{"confirm quick chat", "discard prompt"} + stopping;
        QTest::addRow("signal, signed in") << true << mode(QuitRoutine::Mode::Unattended) << stopping;
        QStringList bare = stopping;
        bare.removeAll("stop main chat");
        bare.removeAll("stop local work");
        bare.removeAll("detach scheduler");
        QTest::addRow("before any model") << false << mode(QuitRoutine::Mode::Interactive)
                                          << QStringList{"confirm quick chat"} + bare;
    }
    void stepsRunInOrder()
    {
        QFETCH(bool, withModel);
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        AppFixture app;
        ui::ApplicationModel* model = nullptr;
        if (withModel) {
            QVERIFY(signedIn(app));
            model = app.model.get();
        }
        Quit quit(model);
        quit.routine().request(QuitRoutine::Mode(mode));
        QVERIFY(quit.exited());
        QCOMPARE(quit.steps, expected);
        QCOMPARE(quit.exits, std::vector<int>{0});
        QVERIFY(quit.routine().isTerminating());
        if (model) {
            // The account's stores are closed and its scheduler is gone.
            QVERIFY(!model->localData());
            QVERIFY(!model->scheduling().isStarted());
            QVERIFY(!model->chat().isBusy());
            // The navigation messages no longer reach the window.
            const int opened = quit.openedMain;
            ui::AppNotifications::instance().showChat();
            QCOMPARE(quit.openedMain, opened);
        }
    }

    // "Cancel" in either question keeps the application running, and the next quit asks again.
    void aQuestionCancels_data()
    {
        QTest::addColumn<bool>("quickChatCancels");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("unsaved quick chat") << true << QStringList{"confirm quick chat"};
        QTest::addRow("Keep this chat?") << false << QStringList{"confirm quick chat", "discard prompt"};
    }
    void aQuestionCancels()
    {
        QFETCH(bool, quickChatCancels);
        QFETCH(QStringList, expected);
        AppFixture app;
        QVERIFY(signedIn(app));
        auto& model = *app.model;
        model.setDraft("Unsent words");
        Quit quit(&model);
        quit.quickChatAgrees = !quickChatCancels;
        QSignalSpy cancelled(&quit.routine(), &QuitRoutine::cancelled);
        quit.routine().request();
        if (!quickChatCancels) {
            QVERIFY(QTest::qWaitFor([&] { return model.dialogs().current() != nullptr; }, 20000));
            // The question needs the main window.
            QVERIFY(quit.openedMain > 0);
            QVERIFY(model.dialogs().current()->chooseTitled(QStringLiteral("Cancel")));
        }
        QVERIFY(QTest::qWaitFor([&] { return cancelled.size() == 1; }, 20000));
        QCOMPARE(quit.steps, expected);
        QVERIFY(quit.exits.empty());
        QVERIFY(!quit.routine().isTerminating());
        QVERIFY(model.localData());
        QCOMPARE(model.draft(), std::string("Unsent words"));

        // Asked again, and this time agreed to.
        quit.steps.clear();
        quit.quickChatAgrees = true;
        quit.routine().request();
        QVERIFY(QTest::qWaitFor([&] { return model.dialogs().current() != nullptr; }, 20000));
        QVERIFY(model.dialogs().current()->chooseTitled(QStringLiteral("Discard")));
        QVERIFY(quit.exited());
        QCOMPARE(quit.steps, (QStringList{"confirm quick chat", "discard prompt"} + stopping));
    }

    // A quit asked for while one runs starts nothing, whoever asks.
    void aSecondQuitStartsNothing()
    {
        AppFixture app;
        QVERIFY(signedIn(app));
        auto& model = *app.model;
        Quit quit(&model);
        quit.quickChatStop->open = false;
        quit.routine().request();
        QVERIFY(QTest::qWaitFor([&] { return quit.quickChatStop->entered == 1; }, 20000));
        const QStringList sofar = quit.steps;
        quit.routine().request(QuitRoutine::Mode::Interactive);
        quit.routine().request(QuitRoutine::Mode::Unattended);
        QTest::qWait(50);
        QCOMPARE(quit.steps, sofar);
        QCOMPARE(quit.quickChatStop->entered, 1);
        quit.quickChatStop->release();
        QVERIFY(quit.exited());
        QTest::qWait(50);
        QCOMPARE(quit.exits, std::vector<int>{0});
        QCOMPARE(quit.steps.count("stop quick chat"), 1);
    }

    // A phase that never ends is given up on after the limit, and the process still exits.
    void aStuckPhaseIsLeftBehind()
    {
        AppFixture app;
        QVERIFY(signedIn(app));
        auto& model = *app.model;
        Quit quit(&model);
        quit.quickChatStop->open = false;
        // Long enough for the real phases even under the sanitizers; the held one never ends.
        quit.routine().setPhaseLimit(std::chrono::milliseconds(5000));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stopping the quick chat did not end within 5000 ms"));
        quit.routine().request(QuitRoutine::Mode::Unattended);
        QVERIFY(quit.exited());
        QCOMPARE(quit.steps, stopping);
        QVERIFY(!model.localData());
        quit.quickChatStop->release();
        QTest::qWait(0);
    }

    // The routine may go at any of its waits (its owner, the delegate, goes at the end of the process):
    // the quick chat's question, the main chat's prompt, a stopping phase. Nothing after the wait runs:
    // no further step, no exit.
    void goingAwayAtEachWait_data()
    {
        QTest::addColumn<QString>("wait");
        for (const char* wait : {"quick chat question", "discard prompt", "stopping phase"})
            QTest::newRow(wait) << QString::fromLatin1(wait);
    }
    void goingAwayAtEachWait()
    {
        QFETCH(QString, wait);
        AppFixture app;
        QVERIFY(signedIn(app));
        auto& model = *app.model;
        if (wait == "discard prompt")
            model.setDraft("Unsent words");
        auto question = std::make_shared<Gate>();
        question->open = wait != "quick chat question";
        auto stop = std::make_shared<Gate>();
        stop->open = wait != "stopping phase";
        QStringList steps;
        std::vector<int> exits;
        auto routine = std::make_unique<QuitRoutine>();
        auto& hooks = routine->hooks();
        hooks.model = [&model] { return &model; };
        hooks.confirmQuickChat = [question] { return answer(question, true); };
        hooks.stopQuickChat = [stop] { return waitAt(stop); };
        hooks.exit = [&exits](int code) { exits.push_back(code); };
        QObject::connect(routine.get(), &QuitRoutine::stepStarted, routine.get(),
                         [&steps](const QString& step) { steps << step; });
        routine->request();
        const auto waiting = [&] {
            if (wait == "quick chat question")
                return question->entered == 1;
            if (wait == "discard prompt")
                return model.dialogs().current() != nullptr;
            return stop->entered == 1;
        };
        QVERIFY(QTest::qWaitFor(waiting, 20000));
        const QStringList sofar = steps;
        QCOMPARE(sofar.last(), wait == "quick chat question" ? QStringLiteral("confirm quick chat")
                               : wait == "discard prompt"    ? QStringLiteral("discard prompt")
                                                             : QStringLiteral("stop quick chat"));

        routine.reset();
        question->release();
        stop->release();
        if (auto* prompt = model.dialogs().current())
            QVERIFY(prompt->chooseTitled(QStringLiteral("Discard")));
        QTest::qWait(200);
        QCOMPARE(steps, sofar);
        QVERIFY(exits.empty());
    }

    // A signal while a question is open does not wait for its answer; the late answer changes nothing.
    void aSignalDuringAQuestionQuitsAtOnce()
    {
        AppFixture app;
        QVERIFY(signedIn(app));
        auto& model = *app.model;
        Quit quit(&model);
        quit.quickChatQuestion->open = false;
        quit.quickChatAgrees = false;
        QSignalSpy cancelled(&quit.routine(), &QuitRoutine::cancelled);
        quit.routine().request();
        QVERIFY(QTest::qWaitFor([&] { return quit.quickChatQuestion->entered == 1; }, 20000));
        quit.routine().request(QuitRoutine::Mode::Unattended);
        QVERIFY(quit.exited());
        QCOMPARE(quit.steps, (QStringList{"confirm quick chat"} + stopping));
        quit.quickChatQuestion->release();
        QTest::qWait(50);
        QCOMPARE(cancelled.size(), 0);
        QVERIFY(quit.routine().isTerminating());
        QCOMPARE(quit.exits.size(), std::size_t(1));
    }
};

QTEST_MAIN(tst_QuitRoutine)
#include "tst_QuitRoutine.moc"
