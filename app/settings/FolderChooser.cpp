#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>
#include <string>
#include <vector>

#include "present/L10n.h"
#include "settings/SettingsModel.h"

namespace nuvra::app {

// Qt's directory chooser takes one folder; its own (non-native) dialog takes several once its views
// allow an extended selection. It runs window-modal, so the rest of the application keeps going.
void SettingsModel::chooseFolders(QWidget* window) {
    if (options_.snapshot || !window) return;
    auto* dialog = new QFileDialog(window, QString::fromStdString(L10n::text("settings.addFolder")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setDirectory(QString::fromStdString(home_));
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::filesSelected, [this](const QStringList& chosen) {
        std::vector<std::string> paths;
        for (const QString& path : chosen) paths.push_back(path.toStdString());
        addFolders(paths);
    });
    dialog->open();
}

}  // namespace nuvra::app
