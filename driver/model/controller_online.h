#pragma once
// A controller's connection message reaching the driver: the online change
// of the model, its state reports delivered to the host with no lock held,
// and the first queries of a controller that comes online before its first
// device-state answer.

#include <cstdint>

namespace kavrin {

class TTarvoSCA;
class TQMNet;

// Returns whether anything changed.
bool ChangeControllerOnline(TTarvoSCA& driver, TQMNet& net, int16_t qm_addr, bool online);

}  // namespace kavrin
