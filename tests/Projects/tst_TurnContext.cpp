/*
 * Checks how a turn's instructions and files are joined into one TurnContext, and which limits
 * apply on the way. snapshot() takes the safety text, an optional project, the agent's text and
 * the user's attachments, and its result is compared field by field. validate() is then tried on
 * contexts filled in by hand, which lets a case exceed limits without going through snapshot().
 * Several cases combine two faults to fix which error is reported first.
 */
#include "QuillmereKit/Projects/TurnContext.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/UntrustedFiles.h"

#include <QtTest>

using namespace qm;

namespace {

AttachmentSnapshot file(std::string name, std::string text = "x")
{
    return AttachmentSnapshot{Uuid::random(), std::move(name), std::move(text)};
}

ProjectTurnSnapshot project(std::string instructions, std::vector<AttachmentSnapshot> files = {})
{
    return ProjectTurnSnapshot{Uuid::random(), std::move(instructions), std::move(files), std::nullopt};
}

// Any other kind of error gives nullopt, so a comparison with an expected kind fails cleanly
// instead of reading through a null pointer.
std::optional<AttachmentError::Kind> attachmentFailure(const Error& error)
{
    const auto* attachment = error.as<AttachmentError>();
    return attachment ? std::optional(attachment->kind) : std::nullopt;
}

} // namespace

class TestTurnContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snapshotOrdersInstructionsAndFiles()
    {
        auto empty = TurnContext::snapshot("", std::nullopt, "", {});
        QVERIFY(empty.ok());
        QCOMPARE(*empty, TurnContext{});

        const auto projectFile = file("project.md"), attachment = file("mine.txt");
        const auto withProject = project("", {projectFile});
        // The project's instructions are empty and are left out, while the agent's two spaces are
        // kept. Only an empty text is dropped; a blank one is not trimmed away.
        auto context = TurnContext::snapshot("Be safe.", withProject, "  ", {attachment});
        QVERIFY(context.ok());
        QCOMPARE(context->systemInstructions, (std::vector<std::string>{"Be safe.", "  "}));
        QCOMPARE(context->attachments, (std::vector<AttachmentSnapshot>{projectFile, attachment}));
        QCOMPARE(context->projectID, std::optional(withProject.projectID));
        QCOMPARE(context->userContext, *UntrustedFiles::envelope({projectFile, attachment}));

        auto all = TurnContext::snapshot("safety", project("project"), "agent", {});
        QCOMPARE(all->systemInstructions, (std::vector<std::string>{"safety", "project", "agent"}));
        // Without files the user context is an empty string, not an envelope around nothing.
        QCOMPARE(all->userContext, std::string());
    }

    void snapshotAppliesTheListRuleToAllFilesTogether()
    {
        // The lists add up to 15 + 6 = 21 files. The prefixes p and a keep all names different, so
        // only the combined count can cause the refusal.
        std::vector<AttachmentSnapshot> fifteen, six;
        for (int i = 0; i < 15; ++i)
            fifteen.push_back(file("p" + std::to_string(i)));
        for (int i = 0; i < 6; ++i)
            six.push_back(file("a" + std::to_string(i)));
        auto tooMany = TurnContext::snapshot("", project("", fifteen), "", six);
        QCOMPARE(attachmentFailure(tooMany.error()), std::optional(AttachmentError::tooMany));

        // Each list holds a single file, so the clash of names shows only when both are checked as
        // one.
        auto sameName = TurnContext::snapshot("", project("", {file("notes.txt")}), "", {file("notes.txt")});
        QCOMPARE(attachmentFailure(sameName.error()), std::optional(AttachmentError::invalidLabel));
    }

    void snapshotLimitsTheProjectInstructions_data()
    {
        QTest::addColumn<int>("projectBytes");
        QTest::addColumn<int>("agentBytes");
        QTest::addColumn<bool>("built");
        QTest::addRow("16,384 project bytes") << 16384 << 0 << true;
        QTest::addRow("16,385 project bytes") << 16385 << 0 << false;
        // The agent's text is longer than the project limit and still passes, so snapshot() does
        // not apply that limit to it.
        QTest::addRow("20,000 agent bytes") << 0 << 20000 << true;
    }
    void snapshotLimitsTheProjectInstructions()
    {
        QFETCH(int, projectBytes);
        QFETCH(int, agentBytes);
        QFETCH(bool, built);
        // Checked before the files: a bad file list does not hide an over-long project text.
        const std::vector<AttachmentSnapshot> badFiles = built ? std::vector<AttachmentSnapshot>{} : std::vector{file("../x")};
        auto context = TurnContext::snapshot("", project(std::string(std::size_t(projectBytes), 'p'), badFiles),
                                             std::string(std::size_t(agentBytes), 'a'), {});
        QCOMPARE(context.ok(), built);
        if (!built)
            QCOMPARE(*context.error().as<LocalPrivacyError>(), LocalPrivacyError{LocalPrivacyError::invalidRecord});
    }

    void validateChecksFilesThenInstructionBytes_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("passes");
        QTest::addRow("none") << 0 << true;
        QTest::addRow("65,536 over three texts") << 65536 << true;
        QTest::addRow("65,537") << 65537 << false;
    }
    void validateChecksFilesThenInstructionBytes()
    {
        QFETCH(int, bytes);
        QFETCH(bool, passes);
        TurnContext context;
        if (bytes > 0) {
            // The last text takes the remainder, so the total is exact: 65,536 splits into 21,845
            // + 21,845 + 21,846. The limit thus has to count the sum, as no single text comes near
            // it.
            const int third = bytes / 3;
            context.systemInstructions = {std::string(third, 's'), std::string(third, 'p'), std::string(bytes - 2 * third, 'a')};
        }
        auto result = context.validate();
        QCOMPARE(result.ok(), passes);
        if (!passes)
            QCOMPARE(*result.error().as<HarnessError>(), HarnessError(HarnessError::Code::limit));

        // A bad file list is reported first.
        context.attachments = {file("../x")};
        // In the 65,537 row the instructions are still too long here, yet the label error is the
        // one returned, which proves the order of the checks.
        QCOMPARE(attachmentFailure(context.validate().error()), std::optional(AttachmentError::invalidLabel));
    }
};

QTEST_GUILESS_MAIN(TestTurnContext)
#include "tst_TurnContext.moc"
