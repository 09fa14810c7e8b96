// Writes the application's hicolor icons (the scalable SVG and a PNG per size) into the folder given,
// from the same drawing the windows show; the build runs it and `cmake --install` installs the tree.
#include "Quillmere/Design/ApplicationIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool write(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <hicolor folder>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString file = QString(qm::ui::ApplicationIcon::name);
    if (!write(root + QStringLiteral("/scalable/apps/") + file + QStringLiteral(".svg"), qm::ui::ApplicationIcon::svg())) {
        std::fprintf(stderr, "could not write the scalable icon under %s\n", argv[1]);
        return 1;
    }
    for (const int size : qm::ui::ApplicationIcon::sizes) {
        const QString path = root + QStringLiteral("/%1x%1/apps/").arg(size) + file + QStringLiteral(".png");
        if (!QDir().mkpath(QFileInfo(path).path()) || !qm::ui::ApplicationIcon::image(size).save(path, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
