#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Storage/LocalPrivacyError.h"

#include <QtTest>

using namespace qm;

namespace {

AttachmentSnapshot file(std::string name, std::string text = "x")
{
    return AttachmentSnapshot{Uuid::random(), std::move(name), std::move(text)};
}

std::vector<AttachmentSnapshot> files(int count)
{
    std::vector<AttachmentSnapshot> list;
    for (int i = 0; i < count; ++i)
        list.push_back(file("f" + std::to_string(i) + ".txt"));
    return list;
}

// "invalidRecord", an AttachmentError case name, or "" for a valid project.
QString failure(const Result<void>& result)
{
    if (result.ok())
        return {};
    if (result.error().is<LocalPrivacyError>())
        return result.error().as<LocalPrivacyError>()->kind == LocalPrivacyError::invalidRecord ? "invalidRecord" : "other";
    if (const auto* attachment = result.error().as<AttachmentError>()) {
        switch (attachment->kind) {
        case AttachmentError::tooMany: return "tooMany";
        case AttachmentError::invalidLabel: return "invalidLabel";
        case AttachmentError::tooLarge: return "tooLarge";
        default: return "attachment";
        }
    }
    return "other";
}

} // namespace

class TestProject : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validate_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("instructionBytes");
        QTest::addColumn<int>("savedChats");
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<QString>("failure");

        QTest::addRow("plain") << QByteArray("Notes") << 0 << 0 << 0 << "";
        QTest::addRow("spaces around a name are kept") << QByteArray("  Notes \n") << 0 << 0 << 0 << "";
        QTest::addRow("only spaces and line feeds") << QByteArray(" \n\t\n ") << 0 << 0 << 0 << "invalidRecord";
        QTest::addRow("only no-break and ideographic spaces")
            << QByteArray("\xC2\xA0\xE3\x80\x80") << 0 << 0 << 0 << "invalidRecord";
        QTest::addRow("empty") << QByteArray() << 0 << 0 << 0 << "invalidRecord";
        QTest::addRow("800-byte name") << QByteArray(800, 'n') << 0 << 0 << 0 << "";
        QByteArray threeByte;
        for (int i = 0; i < 267; ++i)
            threeByte += "\xE2\x82\xAC";
        QTest::addRow("267 three-byte characters (801 bytes)") << threeByte << 0 << 0 << 0 << "invalidRecord";
        QTest::addRow("16,384 instruction bytes") << QByteArray("P") << 16384 << 0 << 0 << "";
        QTest::addRow("16,385 instruction bytes") << QByteArray("P") << 16385 << 0 << 0 << "invalidRecord";
        QTest::addRow("10,000 saved chats") << QByteArray("P") << 0 << 10000 << 0 << "";
        QTest::addRow("10,001 saved chats") << QByteArray("P") << 0 << 10001 << 0 << "invalidRecord";
        QTest::addRow("20 files") << QByteArray("P") << 0 << 0 << 20 << "";
        QTest::addRow("21 files") << QByteArray("P") << 0 << 0 << 21 << "tooMany";
        QTest::addRow("empty name is checked before 21 files") << QByteArray() << 0 << 0 << 21 << "invalidRecord";
    }
    void validate()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, instructionBytes);
        QFETCH(int, savedChats);
        QFETCH(int, fileCount);
        QFETCH(QString, failure);

        Project project{Uuid::random(), name.toStdString(), std::string(std::size_t(instructionBytes), 'i'), files(fileCount), {}, {}};
        for (int i = 0; i < savedChats; ++i)
            project.savedChatIDs.insert(Uuid::random());
        QCOMPARE(::failure(project.validate()), failure);
        QCOMPARE(project.snapshot().ok(), failure.isEmpty());
    }

    void sameNameTwiceIsInvalid()
    {
        const Project project{Uuid::random(), "P", "", {file("a.txt", "one"), file("a.txt", "two")}, {}, {}};
        QCOMPARE(failure(project.validate()), QString("invalidLabel"));
    }

    void snapshotCarriesOnlyWhatATurnNeeds()
    {
        const auto agent = Uuid::random();
        Project project{Uuid::random(), "First", "Be brief.", {file("a.txt")}, {Uuid::random()}, agent};
        auto snapshot = project.snapshot();
        QVERIFY(snapshot.ok());
        QCOMPARE(*snapshot, (ProjectTurnSnapshot{project.id, "Be brief.", project.importedFiles, agent}));

        Project renamed = project;
        renamed.name = "Second";
        renamed.savedChatIDs.clear();
        QCOMPARE(*renamed.snapshot(), *snapshot);
    }
};

QTEST_GUILESS_MAIN(TestProject)
#include "tst_Project.moc"
