#include "driver/model/link_factory.h"

namespace kavrin {
namespace {

// No link kind is built into the driver yet: every network stays without a
// link, and Connect opens nothing.
class BuiltInLinkFactory final : public LinkFactory {
 public:
  TcpLinkList* TcpLinks() override { return nullptr; }
  std::shared_ptr<TBaseQMComm> CreateSerialLink(const SerialLinkParams&, LinkHandlers) override {
    return nullptr;
  }
  std::shared_ptr<TBaseQMComm> CreateUdpLink(const UdpLinkParams&, LinkHandlers) override {
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<LinkFactory> MakeBuiltInLinkFactory() {
  return std::make_unique<BuiltInLinkFactory>();
}

}  // namespace kavrin
