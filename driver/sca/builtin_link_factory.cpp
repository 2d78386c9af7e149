#include "driver/sca/builtin_link_factory.h"

#include <utility>

#include "driver/qmelink/udp_client.h"
#include "driver/qnlink/tcp_clients.h"

namespace kavrin {
namespace {

// Network-controller lines get their TCP links and Ethernet sub-networks
// their UDP links; serial lines stay without a link until that kind is built.
class BuiltInLinkFactory final : public LinkFactory {
 public:
  explicit BuiltInLinkFactory(const void* owner) : owner_(owner), tcp_(owner) {}
  TcpLinkList* TcpLinks() override { return &tcp_; }
  std::shared_ptr<TBaseQMComm> CreateSerialLink(const SerialLinkParams&, LinkHandlers) override {
    return nullptr;
  }
  // TCP mode (a connection per controller) is not built yet: such
  // sub-networks stay without a link.
  std::shared_ptr<TBaseQMComm> CreateUdpLink(const UdpLinkParams& params,
                                             LinkHandlers handlers) override {
    if (params.tcp_mode) return nullptr;
    return std::make_shared<TTarvoUDPCLient>(params, std::move(handlers), owner_);
  }

 private:
  const void* const owner_;
  TcpLinkPool tcp_;
};

}  // namespace

std::unique_ptr<LinkFactory> MakeBuiltInLinkFactory(const void* owner) {
  return std::make_unique<BuiltInLinkFactory>(owner);
}

}  // namespace kavrin
