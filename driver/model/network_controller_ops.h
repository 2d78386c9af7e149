#pragma once
// What a link to a network controller offers beyond the common link
// operations: the network controller's own reset, clear and new line
// parameters. Links of other kinds do not implement it.

#include "driver/model/link_factory.h"

namespace kavrin {

class NetworkControllerOps {
 public:
  // Each returns whether the link took the request.
  virtual bool ResetNetworkController() = 0;
  virtual bool ClearNetworkController() = 0;
  virtual bool ChangeLineParameters(const qnlink::LineParameters& line) = 0;

 protected:
  ~NetworkControllerOps() = default;
};

}  // namespace kavrin
