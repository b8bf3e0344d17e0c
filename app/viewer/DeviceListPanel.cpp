/*
 * Keeps the device list in memory, mirrors it to the devices file and shows it as a tree of
 * devices and channels. m_devices is the master copy: Add, Replace, Remove, SetChannelCount and
 * the import change it, then call Save and Refresh, so file and tree follow the list. The tree
 * items carry the device name and channel as data, which activation, dragging and Selected read
 * back. The On... methods put dialogs in front of these operations, and signals tell listeners
 * what changed.
 */
#include "app/viewer/DeviceListPanel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTreeWidget>

#include "app/AppSettings.h"
#include "app/PasswordSealer.h"
#include "app/viewer/DeviceDialog.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewerDeviceStore.h"

namespace {

// Only channel rows have a parent and a stored channel number; a device row stands for channel 1.
int ChannelOf(const QTreeWidgetItem* item) {
    return item->parent() != nullptr ? item->data(0, Qt::UserRole + 1).toInt() : 1;
}

// The device tree: dragging a device or a channel carries the channel (a device: channel 1).
class ChannelDragTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    // The payload is the device name, a newline and the channel, such as "Door" and "3" on two
    // lines. A drop target has to split it the same way. Only the first dragged item counts.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        if (items.isEmpty()) return nullptr;
        const QTreeWidgetItem* item = items.first();
        const QString device = item->data(0, Qt::UserRole).toString();
        auto* mime = new QMimeData();
        mime->setData(QString::fromLatin1(TileWidget::kChannelMime),
                      device.toUtf8() + '\n' + QByteArray::number(ChannelOf(item)));
        return mime;
    }
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(TileWidget::kChannelMime)};
    }
};

}  // namespace

DeviceListPanel::DeviceListPanel(const QString& path, QWidget* parent)
    : QObject(parent), m_parent(parent), m_strPath(path) {
    // The sealer must exist before the store, which is given a reference to it. The members are
    // declared in the same order, so the store is also destroyed first.
    m_sealer = std::make_unique<PasswordSealer>(AppSettings::DataDir());
    m_store = std::make_unique<ViewerDeviceStore>(path, *m_sealer);
    QString why;
    // Nobody can be connected to Message while the constructor runs, so the reason is kept for
    // LoadError() instead of being emitted.
    if (!m_store->Load(m_devices, &why)) m_strLoadError = why;

    m_tree = new ChannelDragTree(parent);
    m_tree->setObjectName(QStringLiteral("devices"));
    m_tree->setHeaderHidden(true);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // The hint row of an empty list has no device name, so activating it does nothing.
        if (item->data(0, Qt::UserRole).toString().isEmpty()) return;
        emit ChannelActivated(item->data(0, Qt::UserRole).toString(), ChannelOf(item));
    });
    Refresh();
}

// Defined here, where PasswordSealer and ViewerDeviceStore are complete types; the header only
// declares them, and unique_ptr needs the full type to delete.
DeviceListPanel::~DeviceListPanel() = default;

// The pointer leads into m_devices, so it should not be held across anything that adds, removes or
// reloads devices. Names are compared exactly, including case.
const ViewerDevice* DeviceListPanel::Find(const QString& name) const {
    for (const ViewerDevice& d : m_devices) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// A channel row gives its device's name too. With an empty list the first row is the hint, which
// has no name, so the result is empty.
QString DeviceListPanel::Selected() const {
    const QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr && m_tree->topLevelItemCount() > 0) item = m_tree->topLevelItem(0);
    return item != nullptr ? item->data(0, Qt::UserRole).toString() : QString();
}

void DeviceListPanel::Refresh() {
    // Rebuilding deletes all items, and with them the current selection and any collapsed rows.
    // Pointers to tree items do not survive this call.
    m_tree->clear();
    for (const ViewerDevice& d : m_devices) {
        auto* item = new QTreeWidgetItem(
            m_tree, {QStringLiteral("%1 (%2:%3)").arg(d.name, d.host).arg(d.port)});
        item->setData(0, Qt::UserRole, d.name);
        // A device whose channel count is not known yet still gets one channel row, so it can be
        // opened.
        const int channels = d.channels > 0 ? d.channels : 1;
        for (int c = 1; c <= channels; ++c) {
            auto* ch = new QTreeWidgetItem(item, {tr("Channel %1").arg(c)});
            ch->setData(0, Qt::UserRole, d.name);
            ch->setData(0, Qt::UserRole + 1, c);
        }
        item->setExpanded(true);
    }
    if (m_devices.empty()) {
        // A first start: where devices come from. Not a device: it cannot be dragged or opened.
        auto* hint =
            new QTreeWidgetItem(m_tree, {tr("No devices yet: File > Add device, or Ctrl+N")});
        // Leaving out the selectable and drag flags keeps the hint from being picked up like a
        // device.
        hint->setFlags(Qt::ItemIsEnabled);
        hint->setForeground(0, m_tree->palette().brush(QPalette::Disabled, QPalette::Text));
    }
}

// A failed save is only reported; the change stays in memory and is written with the next save
// that succeeds.
void DeviceListPanel::Save() {
    QString why;
    if (!m_store->Save(m_devices, &why))
        emit Message(tr("The devices could not be saved: %1").arg(why), 8000);
}

// The name is the key by which tiles, tree and list find a device, so a duplicate is refused, as
// are an invalid device and one beyond kMaxDevices.
bool DeviceListPanel::Add(const ViewerDevice& device) {
    if (Find(device.name) != nullptr || !ViewerDeviceStore::Valid(device) ||
        static_cast<int>(m_devices.size()) >= ViewerDeviceStore::kMaxDevices) {
        return false;
    }
    m_devices.push_back(device);
    Save();
    Refresh();
    return true;
}

bool DeviceListPanel::Replace(const QString& name, const ViewerDevice& device) {
    if (!ViewerDeviceStore::Valid(device)) return false;
    // Keeping the old name is fine; only a rename can collide with another device.
    if (device.name != name && Find(device.name) != nullptr) return false;
    for (ViewerDevice& d : m_devices) {
        if (d.name != name) continue;
        d = device;
        // Listeners get the old name to find what they hold under it, and Find already answers
        // with the new entry. The loop is left right after, so it does not go on over a list that
        // a listener may have changed.
        emit Replaced(name, device);
        Save();
        Refresh();
        return true;
    }
    return false;
}

void DeviceListPanel::Remove(const QString& name) {
    // Emitted before the entry is erased, so that listeners can still look the device up while
    // they let go of it.
    emit Removed(name);
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (it->name == name) {
            m_devices.erase(it);
            break;
        }
    }
    Save();
    Refresh();
}

void DeviceListPanel::SetChannelCount(const QString& name, int count) {
    if (count < 1 || count > ViewerDeviceStore::kMaxChannels) return;
    for (ViewerDevice& d : m_devices) {
        // An unchanged count skips the save and the rebuild, so a repeated login does not rewrite
        // the file or reset the tree's selection.
        if (d.name == name && d.channels != count) {
            d.channels = count;
            Save();
            Refresh();
        }
    }
}

void DeviceListPanel::OnAdd() {
    ViewerDevice d;
    d.name = tr("Device %1").arg(m_devices.size() + 1);
    DeviceDialog dialog(d, false, m_parent);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!Add(dialog.Result())) {
        QMessageBox::warning(m_parent, tr("Add device"),
                             tr("A device named %1 exists already.").arg(dialog.Result().name));
    }
}

void DeviceListPanel::OnEdit() {
    const ViewerDevice* d = Find(Selected());
    if (d == nullptr) return;
    // The name is copied before the dialog opens: exec runs an event loop in which the list can
    // change, and d points into that list. Replace also needs the old name when the user enters a
    // new one.
    const QString name = d->name;
    DeviceDialog dialog(*d, true, m_parent);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!Replace(name, dialog.Result())) {
        QMessageBox::warning(m_parent, tr("Edit device"),
                             tr("A device named %1 exists already.").arg(dialog.Result().name));
    }
}

void DeviceListPanel::OnRemove() {
    const QString name = Selected();
    if (name.isEmpty()) return;
    if (QMessageBox::question(m_parent, tr("Remove device"),
                              tr("Remove %1 and close its views?").arg(name)) == QMessageBox::Yes) {
        Remove(name);
    }
}

void DeviceListPanel::OnImportClassic() {
    const QString path = QFileDialog::getOpenFileName(
        m_parent, tr("Import the classic device list"), AppSettings::DeviceListPath(),
        tr("Device lists (*.conf);;All files (*)"));
    // An empty path means that the file dialog was cancelled.
    if (path.isEmpty()) return;
    // The import appends straight to m_devices, so saving and rebuilding are left to the lines
    // below instead of going through Add for each device.
    const int added = ViewerDeviceStore::ImportClassicList(
        path, *m_sealer, AppSettings::DefaultPassword(), m_devices);
    Save();
    Refresh();
    emit Message(tr("%1 devices imported").arg(added), 5000);
}
