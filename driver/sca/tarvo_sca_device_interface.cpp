// GetDeviceInterface: the model object a host already knows by its numbers,
// looked up through the same interfaces the host would walk itself.

#include "driver/base/guard.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {
namespace {

// A null object gives nullptr. Otherwise the object is queried for IUnknown and detached, so the
// caller receives a reference it owns.
template <class I>
com::IUnknown* AsUnknown(const com::ComPtr<I>& object) {
  return object ? object.template As<com::IUnknown>().Detach() : nullptr;
}

// Door, gate and turnstile types are all looked up in the controller's Doors collection.
bool IsPassage(int16_t dev_type) {
  return dev_type == tpDoor || dev_type == tpGate || dev_type == tpTurnstation;
}

}  // namespace

// Result stays null on any failed lookup. A QMAddr of 0 yields the network itself; tpCU yields the
// controller; the passage types yield a door and tpReader a reader, both found by DevAddr; any
// other type yields null.
com::HRESULT TTarvoSCA::GetDeviceInterface(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                           int16_t DevType, com::IUnknown** Result) {
  return GuardedResult("TTarvoSCA.GetDeviceInterface", Result, static_cast<com::IUnknown*>(nullptr),
                       [&](com::IUnknown*& v) {
                         const com::ComPtr<TQMNet> net = network_list()->ByAddr(QMNetAddr);
                         if (!net) return;
                         if (QMAddr == 0) {
                           v = AsUnknown(net);
                           return;
                         }
                         // Both the collection and the item must come back as S_OK and non-null
                         // before the controller is used.
                         com::ComPtr<IQMDevices> devices;
                         com::ComPtr<IQMDevice> device;
                         if (net->get_QMDevices(devices.put()) != com::S_OK || !devices ||
                             devices->get_ItemByAddr(QMAddr, device.put()) != com::S_OK || !device)
                           return;
                         if (DevType == tpCU) {
                           v = AsUnknown(device);
                         } else if (IsPassage(DevType)) {
                           com::ComPtr<IDoors> doors;
                           com::ComPtr<IDoor> door;
                           if (device->get_Doors(doors.put()) == com::S_OK && doors &&
                               doors->get_ItemByAddr(DevAddr, door.put()) == com::S_OK)
                             v = AsUnknown(door);
                         } else if (DevType == tpReader) {
                           com::ComPtr<IReaders> readers;
                           com::ComPtr<IReader> reader;
                           if (device->get_Readers(readers.put()) == com::S_OK && readers &&
                               readers->get_ItemByAddr(DevAddr, reader.put()) == com::S_OK)
                             v = AsUnknown(reader);
                         }
                       });
}

}  // namespace kavrin
