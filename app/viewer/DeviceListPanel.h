#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "app/viewer/ViewerDevice.h"

class PasswordSealer;
class QTreeWidget;
class QWidget;
class ViewerDeviceStore;

// The viewer's devices: the list kept in devices.json, the tree that shows them with their
// channels (channels drag into tiles), and the dialogs that add, edit, remove and import them.
// GUI thread.
class DeviceListPanel : public QObject {
    Q_OBJECT
public:
    // path: the devices file; what cannot be read is said through Message once the window listens.
    DeviceListPanel(const QString& path, QWidget* parent);
    ~DeviceListPanel() override;

    QTreeWidget* Tree() const { return m_tree; }
    const ViewerDeviceList& Devices() const { return m_devices; }
    const QString& Path() const { return m_strPath; }
    // Why the file could not be read at start; empty when it was.
    const QString& LoadError() const { return m_strLoadError; }
    const ViewerDevice* Find(const QString& name) const;
    // The selected device, else the first; empty when there is none.
    QString Selected() const;

    bool Add(const ViewerDevice& device);
    bool Replace(const QString& name, const ViewerDevice& device);
    void Remove(const QString& name);
    // A login told how many channels the device has.
    void SetChannelCount(const QString& name, int count);

    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnImportClassic();

signals:
    // A device or one of its channels was activated in the tree.
    void ChannelActivated(const QString& device, int channel);
    void Replaced(const QString& oldName, const ViewerDevice& device);
    void Removed(const QString& name);
    // For the status bar, shown for timeoutMs (0: until replaced).
    void Message(const QString& text, int timeoutMs);

private:
    void Refresh();
    void Save();

    QWidget* m_parent;
    std::unique_ptr<PasswordSealer> m_sealer;
    std::unique_ptr<ViewerDeviceStore> m_store;
    ViewerDeviceList m_devices;
    QString m_strPath;
    QString m_strLoadError;
    QTreeWidget* m_tree = nullptr;
};
