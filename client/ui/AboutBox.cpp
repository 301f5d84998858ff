#include "AboutBox.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

// The program's pictures live in a static library: register them once.
static void InitClientResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(client);
        return true;
    }();
    (void)done;
}

namespace client {

void EnsureClientResources() {
    InitClientResources();
}

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
    EnsureClientResources();
    setWindowTitle(tr("About VemorChat"));
    const QFontMetrics fm(font());
    const int bx = std::max(1, fm.averageCharWidth()), by = std::max(1, fm.height());
    auto du = [bx, by](int x, int y, int w, int h) {
        return QRect(x * bx / 4, y * by / 8, w * bx / 4, h * by / 8);
    };

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const QRect iconRect = du(11, 17, 20, 20);
    icon->setGeometry(iconRect);
    icon->setPixmap(QPixmap(QStringLiteral(":/client/VemorChat.png"))
                        .scaled(iconRect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* name = new QLabel(tr("VemorChat Version 1.0"), this);
    name->setGeometry(du(40, 10, 119, 8));
    auto* second = new QLabel(tr("Video and text chat for your desktop"), this);
    second->setGeometry(du(40, 25, 150, 8));
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setGeometry(du(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(du(0, 0, 235, 55).size());
}

}  // namespace client
