#pragma once

// A started scheduling model on the development account (real encrypted stores under a temporary
// root, the service's catalog loaded) and the application's prompt service, for the scheduling
// screens' tests; a task editor opened on it closes into `closed`.
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/ScheduledTasks/TaskEditorController.h"

#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "Scheduling/StoreTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"
#include "common/ServiceFixture.h"

#include <QTemporaryDir>

#include <date/tz.h>
#include <QTest>

namespace qm::test {

inline Agent makeAgent(std::string name, std::string model = "dev/echo")
{
    return Agent{.id = Uuid::random(), .name = std::move(name), .instructions = "Be brief.", .model = std::move(model),
                 .temperature = {}, .projectID = {}};
}

// Stops a scheduler for good, as a failing one would.
inline QCoro::Task<void> shutDown(std::shared_ptr<Scheduler> scheduler)
{
    const Result<void> stopped = co_await scheduler->shutdown();
    Q_UNUSED(stopped);
}

inline TaskDraft newDraft()
{
    return TaskDraft(std::nullopt, "dev/echo");
}

// A draft that passes every rule.
inline TaskDraft validDraft()
{
    TaskDraft draft = newDraft();
    draft.name = "Morning summary";
    draft.prompt = "Summarise the news.";
    draft.model = "dev/echo";
    return draft;
}

// A started scheduling model on the development account, its catalog loaded, and an editor whose
// prompts go through the application's dialog service.
struct SchedulingRig {
    test::ServiceFixture fixture;
    QTemporaryDir root;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.conf"))};
    CatalogStore catalog{*fixture.client, defaults};
    std::shared_ptr<test::ManualSchedulerClock> clock = std::make_shared<test::ManualSchedulerClock>(
        instantNow(), date::current_zone());
    std::unique_ptr<SchedulingModel> model;
    std::optional<LocalAccountData> data;
    ui::DialogService dialogs;
    std::unique_ptr<ui::TaskEditorController> editor;
    int closed = 0;
    std::vector<QString> asked;

    // Without a notification bus, runs are not announced and notifications are never blocked.
    explicit SchedulingRig(bool attach = true, std::optional<QDBusConnection> notificationBus = std::nullopt)
    {
        auto agents = std::make_shared<AgentStore>(rootPath(), std::nullopt, test::keyring());
        model = std::make_unique<SchedulingModel>(*fixture.client, agents,
                                                  SchedulingModel::Environment{clock, notificationBus, {}});
        test::awaitTask(catalog.refresh());
        QObject::connect(&dialogs, &ui::DialogService::currentChanged, &dialogs, [this] {
            if (dialogs.current())
                asked.push_back(dialogs.current()->message());
        });
        if (attach)
            test::awaitTask(attachAccount());
    }
    ~SchedulingRig()
    {
        editor.reset();
        test::awaitTask(model->setAccount(std::nullopt));
        if (data)
            test::awaitTask(data->close());
    }

    std::filesystem::path rootPath() const { return root.path().toStdString(); }
    // The development account's folder, where its stores take the ".storage-lock".
    std::filesystem::path accountFolder() const
    {
        return rootPath() / LocalAccountContext::make(serviceUrl(), accountID())->storageID();
    }
    QUrl serviceUrl() const { return QUrl(QString::fromStdString(fixture.service.baseUrl())); }
    Uuid accountID() const { return *Uuid::parse(*fixture.service.account().id); }

    // Opens the development account's local data and gives it to the scheduling model, whose
    // scheduler then loads its tasks.
    QCoro::Task<void> attachAccount()
    {
        data.emplace(rootPath(), *LocalAccountContext::make(serviceUrl(), accountID()), test::keyring());
        co_await model->setAccount(*data);
    }

    ui::TaskEditorController& open(TaskDraft initial, bool zeroRetention = false)
    {
        editor = std::make_unique<ui::TaskEditorController>(*model, catalog, zeroRetention, std::move(initial),
                                                        [this] { ++closed; }, ui::editorPrompts(dialogs));
        return *editor;
    }
    void addAgent(const Agent& agent)
    {
        QM_VERIFY_OK(*test::awaitTask(model->save(agent)));
    }
    ScheduledTask saveTask(const TaskDraft& draft)
    {
        auto task = draft.validated(catalog.models(), model->agents());
        if (!task)
            qFatal("invalid task draft: %s", task.error().description().c_str());
        const auto saved = test::awaitTask(model->save(*task));
        if (!saved || !saved->ok())
            qFatal("the task was not saved");
        return *task;
    }
    // Answers the prompt on screen with the button of that title.
    bool answer(const QString& title)
    {
        return QTest::qWaitFor([&] { return dialogs.current() != nullptr; }) && dialogs.current()->chooseTitled(title);
    }
};

} // namespace qm::test
