// The composer's send gate, rule by rule, and what becomes of the editor's text when a turn fails.
#include "Quillmere/Composer/SendGate.h"

#include <QTest>

using namespace qm;
using qm::ui::SendGate;

namespace {

// Files are named by index, so a count of 2 gives "notes-0.txt" and "notes-1.txt", and a count of
// 0 gives a project that can be listed yet brings nothing to send.
Project projectWith(const Uuid& id, int importedFiles)
{
    Project p;
    p.id = id;
    p.name = "Hull";
    for (int i = 0; i < importedFiles; ++i)
        p.importedFiles.push_back(AttachmentSnapshot{Uuid::random(), "notes-" + std::to_string(i) + ".txt", "Notes."});
    return p;
}

} // namespace

class tst_SendGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values are streamed in the order of the columns, so a new column needs a value at the same
    // place in each row. Most refusals differ from a sendable row in one input, which lets a
    // failing row name the broken rule.
    void allows_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("catalogFailed");
        QTest::addColumn<bool>("sessionCanSend");
        QTest::addColumn<bool>("importing");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<int>("attachments");
        // "none", "filed" (a listed project with files), "bare" (listed, no files), "gone" (not listed)
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("expected");

        QTest::addRow("text") << true << false << true << false << "Hello" << 0 << "none" << true;
        QTest::addRow("text with spaces around") << true << false << true << false << "  Hi \n" << 0 << "none" << true;
        // Text, an attachment and a project with files are all present, so being signed out is the
        // only ground for refusal.
        QTest::addRow("signed out") << false << false << true << false << "Hello" << 1 << "filed" << false;
        QTest::addRow("catalog failed") << true << true << true << false << "Hello" << 0 << "none" << false;
        QTest::addRow("session busy") << true << false << false << false << "Hello" << 0 << "none" << false;
        QTest::addRow("importing files") << true << false << true << true << "Hello" << 1 << "none" << false;
        QTest::addRow("empty") << true << false << true << false << "" << 0 << "none" << false;
        QTest::addRow("blank") << true << false << true << false << " \n\t \r\n" << 0 << "none" << false;
        // U+00A0 becomes the two bytes C2 A0 in the std::string, so a check for ASCII white space
        // alone would take this draft for text.
        QTest::addRow("no-break space only") << true << false << true << false << QString(QChar(0x00A0)) << 0 << "none" << false;
        QTest::addRow("blank with a file") << true << false << true << false << "  " << 1 << "none" << true;
        QTest::addRow("blank in a project with files") << true << false << true << false << " " << 0 << "filed" << true;
        QTest::addRow("blank in a project without files") << true << false << true << false << " " << 0 << "bare" << false;
        // The project id is set but matches no entry, so the gate has to look the project up and
        // can't count a chosen project as content.
        QTest::addRow("blank in a project no longer listed") << true << false << true << false << "" << 0 << "gone" << false;
        QTest::addRow("project files but busy") << true << false << false << false << "" << 0 << "filed" << false;
    }

    void allows()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, catalogFailed);
        QFETCH(bool, sessionCanSend);
        QFETCH(bool, importing);
        QFETCH(QString, draft);
        QFETCH(int, attachments);
        QFETCH(QString, project);
        QFETCH(bool, expected);

        const Uuid filedID = Uuid::random();
        const Uuid bareID = Uuid::random();
        // The project with files stands second, so a lookup that stopped at the first entry would
        // fail the "filed" rows. The gate gets a pointer to this vector, which must outlive the
        // call.
        const std::vector<Project> projects{projectWith(bareID, 0), projectWith(filedID, 2)};
        const std::string text = draft.toStdString();
        SendGate::Inputs inputs;
        inputs.signedIn = signedIn;
        inputs.catalogFailed = catalogFailed;
        inputs.sessionCanSend = sessionCanSend;
        inputs.importingFiles = importing;
        inputs.draft = text;
        inputs.attachmentCount = std::size_t(attachments);
        inputs.projects = &projects;
        // "none" matches no branch and leaves projectID as Inputs creates it. "gone" uses a third
        // random id that neither listed project has.
        if (project == QLatin1String("filed"))
            inputs.projectID = filedID;
        else if (project == QLatin1String("bare"))
            inputs.projectID = bareID;
        else if (project == QLatin1String("gone"))
            inputs.projectID = Uuid::random();
        QCOMPARE(SendGate::allows(inputs), expected);
    }

    // "sent" is the text of the failed turn and "current" is what the editor holds when that text
    // comes back.
    void returnedDraft_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::addRow("empty editor") << "What is a hull?" << "" << "What is a hull?";
        QTest::addRow("blank editor") << "What is a hull?" << " \n" << "What is a hull?";
        // The padding must survive: blankness decides whether a text counts, but the text itself
        // is returned untrimmed.
        QTest::addRow("sent as typed") << "  padded \n" << "" << "  padded \n";
        QTest::addRow("typing kept after it") << "What is a hull?" << "And a keel?" << "What is a hull?\n\nAnd a keel?";
        // An empty sent text adds no separator either, so the result is "Later" and not
        // "\n\nLater".
        QTest::addRow("blank sent text, typing kept") << "" << "Later" << "Later";
    }

    void returnedDraft()
    {
        QFETCH(QString, sent);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(SendGate::returnedDraft(sent.toStdString(), current.toStdString())), expected);
    }
};

// Both tests call only static functions on plain values, so a main without an application object
// is enough. A test that needs an event loop would need another macro.
QTEST_APPLESS_MAIN(tst_SendGate)
#include "tst_SendGate.moc"
