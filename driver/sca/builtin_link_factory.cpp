#include "driver/sca/builtin_link_factory.h"

#include "driver/qnlink/tcp_clients.h"

namespace kavrin {
namespace {

// Network-controller lines get their TCP links; serial lines and Ethernet
// sub-networks stay without a link until those kinds are built.
class BuiltInLinkFactory final : public LinkFactory {
 public:
  explicit BuiltInLinkFactory(const void* owner) : tcp_(owner) {}
  TcpLinkList* TcpLinks() override { return &tcp_; }
  std::shared_ptr<TBaseQMComm> CreateSerialLink(const SerialLinkParams&, LinkHandlers) override {
    return nullptr;
  }
  std::shared_ptr<TBaseQMComm> CreateUdpLink(const UdpLinkParams&, LinkHandlers) override {
    return nullptr;
  }

 private:
  TcpLinkPool tcp_;
};

}  // namespace

std::unique_ptr<LinkFactory> MakeBuiltInLinkFactory(const void* owner) {
  return std::make_unique<BuiltInLinkFactory>(owner);
}

}  // namespace kavrin
