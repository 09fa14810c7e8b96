/*
 * Loads a whole fixture as unchanged bytes, without line-break translation, and aborts the test
 * program when it cannot be opened.
 */
#pragma once

#include <QFile>
#include <QString>

#include <string>

namespace qm::test {

// Reads a fixture from tests/data/.
inline std::string readTestData(const QString& name)
{
    QFile file(QStringLiteral(QM_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test fixture %s", qPrintable(name));
    return file.readAll().toStdString();
}

} // namespace qm::test
