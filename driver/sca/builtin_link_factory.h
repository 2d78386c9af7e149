#pragma once
// The link factory the driver object uses.

#include <memory>

#include "driver/model/link_factory.h"

namespace kavrin {

// The link kinds this build of the driver has: the TCP link list, UDP links
// and serial links.
// `owner` marks the link threads as the driver object's.
std::unique_ptr<LinkFactory> MakeBuiltInLinkFactory(const void* owner = nullptr);

}  // namespace kavrin
