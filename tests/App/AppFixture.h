#pragma once

// The application model as the application builds it, against the development service, the
// private Secret Service of the test session (the test source must carry the marker
// "test-needs: secret-service"), a temporary data folder and the session's own standard user
// defaults file, with a test browser that approves the sign-in page.

#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/Design/AppStorage.h"

#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"
#include "common/TestBrowser.h"

#include <DevService.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace qm::test {

// The second account the development service can be switched to.
inline qmdev::DevAccount secondDevAccount()
{
    qmdev::DevAccount account;
    account.id = "6B1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
    account.email = "second@quillmere.test";
    return account;
}

// A digest of every file under `folder` (names and contents), to show that nothing there changed.
inline QByteArray folderDigest(const QString& folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const auto& path : files) {
        hash.addData(path.toUtf8());
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    return hash.result();
}

// An answer of 500 with the service's error body saying `message`.
inline qmdev::CannedResponse serverFailure(const std::string& message)
{
    qmdev::CannedResponse response;
    response.status = 500;
    response.body = R"({"error":{"message":")" + message + R"(","type":"server_error"}})";
    return response;
}

// Counts the operation as ended once `work` has finished, whatever its outcome.
template <class T>
QCoro::Task<void> follow(QCoro::Task<T> work, int& ended)
{
    (void)co_await std::move(work);
    ++ended;
}

// The folder where the session's gnome-keyring keeps its collections.
inline QString keyringFolder()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share")).filePath("keyrings");
}

struct AppFixture {
    AppFixture()
    {
        startAndWait(service);
        qputenv("QUILLMERE_BASE_URL", QByteArray::fromStdString(service.baseUrl()));
        catalogDefaults = std::make_unique<UserDefaults>(folder.filePath("catalog.conf"));
    }
    ~AppFixture()
    {
        if (model)
            settle();
        model.reset();
        // Work the model cancelled resumes on later turns of the loop (a scheduler's loop only once
        // its follower has let it go); let it end here rather than leave it suspended at exit.
        for (int turn = 0; turn < 8; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        qunsetenv("QUILLMERE_BASE_URL");
        // A write the model started may still be finishing on its store's thread (a store lets its
        // work end after it is gone): removing the folder meanwhile fails, so the folder goes once
        // that write is done.
        catalogDefaults.reset();
        folder.setAutoRemove(false);
        const QString path = folder.path();
        if (!QTest::qWaitFor([&] { return QDir(path).removeRecursively(); }, 10000))
            qWarning().noquote() << "The test's data folder could not be removed:" << path;
    }

    // The standard user defaults of this test session (AppStorage's file).
    static UserDefaults& standardDefaults() { return ui::AppStorage::instance().defaults(); }

    std::filesystem::path dataDirectory() const { return folder.path().toStdString(); }

    ui::ApplicationModel::Options options()
    {
        ui::ApplicationModel::Options options;
        options.dataDirectory = dataDirectory();
        options.localKeys = keys;
        options.defaults = catalogDefaults.get();
        options.schedulingEnvironment = schedulingEnvironment;
        options.chatTimer = chatTimer;
        return options;
    }

    // Builds the model; its sign-in page goes to the test browser.
    ui::ApplicationModel& build()
    {
        auto built = ui::ApplicationModel::make(options());
        if (!built)
            qFatal("the application model could not be built: %s", built.error().description().c_str());
        model = std::move(*built);
        passSteps = std::make_unique<QSignalSpy>(model.get(), &ui::ApplicationModel::signedInPassStep);
        model->auth().setBrowserOpener([this](const QUrl& page) { return browser.open(page); });
        return *model;
    }

    // Signs in through the browser and waits until the signed-in pass has finished.
    bool signIn()
    {
        const qsizetype before = passSteps->size();
        model->signIn();
        if (!QTest::qWaitFor([&] { return finishedSince(before); }, 60000))
            return false;
        return model->auth().isSignedIn();
    }

    // Signs out and waits until the signed-out pass has finished; an unsaved chat's prompt is
    // answered "Discard".
    bool signOut()
    {
        const qsizetype before = passSteps->size();
        model->signOut();
        const auto signedOut = [&] {
            if (auto* prompt = model->dialogs().current())
                prompt->chooseTitled(QStringLiteral("Discard"));
            return finishedSince(before) && !model->auth().isSigningOut();
        };
        if (!QTest::qWaitFor(signedOut, 60000))
            return false;
        return !model->auth().isSignedIn();
    }

    // The pass steps reported since `from`.
    QStringList stepsSince(qsizetype from) const
    {
        QStringList steps;
        for (qsizetype i = from; i < passSteps->size(); ++i)
            steps << passSteps->at(i).at(0).toString();
        return steps;
    }

    bool finishedSince(qsizetype from) const { return stepsSince(from).contains(QStringLiteral("finished")); }

    // Lets queued passes and their store work run to the end.
    void settle()
    {
        QTest::qWait(0);
        if (!QTest::qWaitFor([&] { return !model->activatingLocalAccount() && !model->closingLocalWork(); }, 60000))
            qWarning("the model's account work did not settle");
    }

    // The bearer tokens the service saw, in order, for authenticated requests.
    std::vector<std::string> bearerTokens() const
    {
        std::vector<std::string> tokens;
        for (const auto& request : service.requests()) {
            const auto header = request.header("authorization");
            if (!header.empty())
                tokens.push_back(header);
        }
        return tokens;
    }

    // The application runs in this process: under the sanitizers' full unwinder, laying out a long
    // transcript after a send can hold its event loop for over a second between opening a connection
    // and writing the request into it (patientOptions()).
    qmdev::DevService service{patientOptions()};
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> catalogDefaults;
    // The scheduling model's clock and desktop; the desktop's own when none is set.
    std::optional<SchedulingModel::Environment> schedulingEnvironment;
    // The chats' clock; the system's when none.
    std::shared_ptr<ContinuousTimer> chatTimer;
    std::shared_ptr<LocalKeyStore> keys = std::make_shared<KeychainLocalKeyStore>();
    TestBrowser browser{[this](QString callback) {
        if (model)
            (void)model->auth().handleCallback(callback, "Test computer");
    }};
    std::unique_ptr<ui::ApplicationModel> model;
    std::unique_ptr<QSignalSpy> passSteps;
};

} // namespace qm::test
