#include "driver/sca/builtin_link_factory.h"

#include <utility>

#include "driver/qmelink/udp_client.h"
#include "driver/qnlink/tcp_clients.h"
#include "driver/serial/tarvo_qm.h"

namespace kavrin {
namespace {

// Network-controller lines get their TCP links, Ethernet sub-networks their
// UDP links and serial lines their serial links.
class BuiltInLinkFactory final : public LinkFactory {
 public:
  explicit BuiltInLinkFactory(const void* owner) : owner_(owner), tcp_(owner) {}
  TcpLinkList* TcpLinks() override { return &tcp_; }
  std::shared_ptr<TBaseQMComm> CreateSerialLink(const SerialLinkParams& params,
                                                LinkHandlers handlers) override {
    return std::make_shared<TTarvoQM>(params, std::move(handlers), owner_);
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
