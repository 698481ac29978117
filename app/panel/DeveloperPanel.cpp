#include "panel/DeveloperPanel.h"

#include <QApplication>
#include <memory>

#include "live/IndexManager.h"
#include "panel/PanelIndexListener.h"
#include "panel/SearchPanel.h"
#include "scan/IndexConfig.h"
#include "system/QtExecutor.h"

namespace nuvra::app {

int runDeveloperPanel(const std::string& root) {
    SearchPanel panel;
    IndexConfig config(IndexConfig::normalizedRoot(root), {}, {}, {}, IndexScope::everything(),
                       IndexConfig::homeDirectory());
    IndexManager manager(config, /*dbPath=*/"", IndexManager::Options(), panel.listener(),
                         std::make_shared<QtExecutor>());
    panel.setManager(&manager);
    manager.start();
    panel.showPanel(PanelSource::menu);
    const int status = QApplication::exec();
    manager.stop();
    return status;
}

}  // namespace nuvra::app
