#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace qm::ui {

// The application's icon: the product mark in white on a rounded square of the brand red. The one
// drawing of it: the windows show it, and the build writes the installed hicolor files from it.
struct ApplicationIcon {
    static constexpr QLatin1StringView name{"com.quillmere.Quillmere"};
    // The sizes installed as PNG files besides the scalable one.
    static constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

    // The icon drawn at size x size pixels.
    static QImage image(int size);
    // The scalable icon as SVG text, the mark's outline written from the same path.
    static QByteArray svg();
    // The icon theme's icon of that name where one is installed, else the icon drawn at the sizes
    // windows show.
    static QIcon icon();
};

} // namespace qm::ui
