// The network's query operations: device states, configuration counters and
// zone states of its controllers.

#include "driver/command/command_builders.h"
#include "driver/model/qm_net.h"

namespace kavrin {
namespace {

// The address every controller of a multimaster line answers.
constexpr uint16_t kMultimasterBroadcast = 32639;

command::CommandString QueryCommand(NetworkQuery query, uint16_t address) {
  switch (query) {
    case NetworkQuery::DeviceStates:
      return command::BuildQueryDeviceStates(address);
    case NetworkQuery::Counters:
      return command::BuildQueryCounters(address);
    case NetworkQuery::ZoneStates:
      break;
  }
  return command::BuildQueryZoneStates(address);
}

}  // namespace

bool TQMNet::SendQuery(NetworkQuery query) {
  const auto link = Link();
  if (!link || !link->IsOnline()) return false;
  std::vector<command::CommandString> commands;
  auto add = [&](uint16_t address) { commands.push_back(QueryCommand(query, address)); };
  if (Properties().Multimaster != com::VARIANT_FALSE) {
    add(kMultimasterBroadcast);
  } else {
    for (const ControllerAddress& c : Controllers()->EnabledControllers())
      add(static_cast<uint16_t>(c.addr));
  }
  if (!commands.empty()) link->AddQMCommands(commands);
  return true;
}

}  // namespace kavrin
