#pragma once
// The hardware options of a site file beyond controllers, doors and readers:
// the per-controller counts of inputs, outputs, output groups and
// partitions (keys of [Controller N.A]), anti-passback zones
// ([APBZone Z]: Entry and Exit, lists of N.A.D doors), per-controller pin
// codes and output formulas ([Interlocks N.A]: PinS = value,
// OutFormulaO = latency, active, inactive, repeat, unit) and the network
// controllers' partitions and control readers ([QNOPS N]:
// PartI = controller, address, number, identifier;
// ControlReaderI = controller, reader, identifier). They reach the driver
// through its option members; the listing shows what it stored.

#include <cstdint>
#include <string>
#include <vector>

#include "kavrin/interfaces.h"
#include "tarvo/ini_file.h"

namespace kavrinctl {

struct HardwareCounts {
  int16_t net = 0, qm = 0;
  int inputs = 0, outputs = 0, groups = 0, partitions = 0;
};

// True for [APBZone Z], [Interlocks N.A] and [QNOPS N].
bool IsHardwareSection(const std::string& section);

// Hands every kind to the driver (each member once, so each kind is
// replaced whole). Throws std::runtime_error naming the section and key on
// a malformed value.
void LoadHardware(kavrin::ITarvoSCA& driver, const tarvo::IniFile& ini,
                  const std::vector<HardwareCounts>& counts);

// One controller's stored inputs, outputs, groups, partitions and APBErr.
void PrintHardware(kavrin::ITarvoSCA& driver, kavrin::IQMDevice& device, int16_t net_addr,
                   int16_t qm_addr);

}  // namespace kavrinctl
